// The run sheet's reader on any text, and the run file checked against what it accepted: a
// sheet lies in a Data folder every operator can write, and the report reads it.
#include "FuzzCheck.h"
#include "record/SheetCheck.h"
#include "record/SheetFile.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Result<Sheet> sheet = Sheet::decode(text);
    if (!sheet)
        return 0;
    // Whatever it accepted, the verdict on any file is one of the known ones, and a file
    // said to have changed names a first block that begins where a line can.
    const SheetVerdict v = SheetCheck::compare(*sheet, text);
    FUZZ_CHECK(v.exitStatus() >= 0 && v.exitStatus() <= 2, "a verdict without its status");
    if (v.kind == SheetVerdict::Kind::Changed)
        FUZZ_CHECK(v.fromLine >= 1 && v.toLine >= v.fromLine, "a changed block of no lines");

    // Written again, it reads back with the same runs, hashes and notes.
    const Result<Sheet> again = Sheet::decode(sheet->encode());
    FUZZ_CHECK(again.ok(), "a sheet that was read does not read back once written");
    FUZZ_CHECK(again->runs.size() == sheet->runs.size(), "runs lost in writing a sheet again");
    FUZZ_CHECK(again->milestones == sheet->milestones, "hashes changed in writing a sheet again");
    FUZZ_CHECK(again->notes == sheet->notes, "notes changed in writing a sheet again");
    FUZZ_CHECK(again->runFile == sheet->runFile, "the run file's name changed");
    for (qsizetype i = 0; i < sheet->runs.size(); ++i) {
        const SheetRun& a = sheet->runs[i];
        const SheetRun& b = again->runs[i];
        FUZZ_CHECK(a.atStart == b.atStart && a.atEnd == b.atEnd && a.firstLine == b.firstLine,
                   "a run's hashes changed in writing a sheet again");
        FUZZ_CHECK(a.start.lamp == b.start.lamp &&
                       a.start.dvmIdentification == b.start.dvmIdentification &&
                       a.start.shuntName == b.start.shuntName &&
                       a.start.operatorLogin == b.start.operatorLogin,
                   "a run's texts changed in writing a sheet again");
        FUZZ_CHECK(
            a.end.has_value() == b.end.has_value() &&
                (!a.end || (a.end->how == b.end->how &&
                            a.end->lampTestLogRecordWritten == b.end->lampTestLogRecordWritten)),
            "a run's end changed in writing a sheet again");
    }
    return 0;
}
