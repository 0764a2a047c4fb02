// The run journal's reader on any text: what the guard and the next start trust after a
// crash. Whatever it accepts must make sense to act on, and read back as itself once written.
#include "FuzzCheck.h"
#include "safety/GuardProtocol.h"
#include "safety/RunJournal.h"

#include <QByteArray>

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Result<RunJournal> j = RunJournal::decode(text);
    if (!j)
        return 0;
    FUZZ_CHECK(j->start.isValid(), "a journal without a valid start was accepted");
    FUZZ_CHECK(j->port >= 1 && j->port <= 255, "a port outside 1..255 was accepted");
    FUZZ_CHECK(std::isfinite(j->calShuntVoltage) && j->calShuntVoltage >= 0,
               "a calibrated shunt voltage that is no voltage was accepted");
    FUZZ_CHECK(j->sequence >= 0, "a negative sequence was accepted");

    // Written again, and sent down the guard's pipe, it reads back as the same journal (a
    // missing last current stays missing).
    const Result<RunJournal> again = RunJournal::decode(j->encode());
    FUZZ_CHECK(again.ok(), "a journal that was read does not read back once written");
    RunJournal a = *again;
    RunJournal b = *j;
    if (std::isnan(a.lastCurrent) && std::isnan(b.lastCurrent))
        a.lastCurrent = b.lastCurrent = 0;
    FUZZ_CHECK(a == b, "a journal written again reads back as another one");
    const GuardProtocol::Message m =
        GuardProtocol::parse(GuardProtocol::journalLine(*j).chopped(1));
    FUZZ_CHECK(m.kind == GuardProtocol::Message::Kind::Journal,
               "a journal sent to the guard does not arrive as one");
    return 0;
}
