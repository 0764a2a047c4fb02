/*
 * Writes a run file through RunFile::append on a clock of its own and keeps a RunSheet informed as
 * it grows. The clock and the values are fixed, so two runs of a test give the same records. Which
 * call the sheet gets depends on whether a run has begun, a state that lasts across calls to
 * records() until nextRun() clears it.
 */
#include "SheetFixture.h"

#include "record/RunFile.h"
#include "support/Succeeded.h"

#include <QFile>

#include <gtest/gtest.h>

SheetFixture::SheetFixture() : now_(QDate(2026, 1, 5), QTime(8, 0, 38)) {}

RunSheetStart SheetFixture::start() const {
    RunSheetStart s;
    s.program = QStringLiteral("Tessaline");
    s.release = QStringLiteral("3.4");
    s.buildVersion = QStringLiteral("3.4.0");
    s.buildDate = QStringLiteral("2026-12-14");
    s.station = QStringLiteral("stand-1");
    s.operatorLogin = QStringLiteral("alice");
    s.operatorName = QStringLiteral("Alice Example");
    s.lamp = QStringLiteral("L123");
    s.instrumentNumber = QStringLiteral("071");
    s.targetCurrent = 8.0f;
    s.calShuntVoltage = 0.8f;
    // Quotes, a comma, a semicolon and a character beyond the first 65536, as a name may hold.
    s.shuntName = QStringLiteral("Bench shunt, \"old\"; 2 \U0001F50C");
    s.shuntResistance = QStringLiteral("0.1");
    s.port = 3;
    s.device = QStringLiteral("/var/lib/tessaline/Tessaline/ports/com3");
    s.dvmIdentification = QStringLiteral("SOMEMAKER,MODEL 1,SN12345,2.1-0.3");
    s.adapter = {QStringLiteral("A1B2C3D4"), QStringLiteral("0403"), QStringLiteral("6001"),
                 QStringLiteral("/dev/serial/by-id/usb-Maker_Adapter_A1B2C3D4-if00-port0")};
    s.stableWindowMinutes = 12;
    s.stableDriftPctPerMinute = 0.02;
    s.metricsFolder = QStringLiteral("/var/lib/tessaline/metrics");
    s.eventCommand = QStringLiteral("/usr/local/bin/lamp-alert");
    // Stamps the clock as it stands at the call, so two calls with records between them differ in
    // this field.
    s.start = now_;
    return s;
}

void SheetFixture::records(int count, RunSheet* sheet) {
    for (int i = 0; i < count; ++i) {
        // Moves the clock by 6.6 s without waiting, before the record is made; the first record is
        // therefore stamped 08:00:44.
        now_ = now_.addMSecs(6600);
        RunFile::Values v;
        v.at = now_;
        // Small steps keep neighbouring records from being alike: the lamp voltage runs from
        // 101.2500 to 101.2506 and starts over. `i` begins at 0 in each call.
        v.avgLampVoltage = 101.25f + 0.0001f * static_cast<float>(i % 7);
        v.calShuntVoltage = 0.8f;
        v.avgShuntVoltage = 0.8f + 1e-6f * static_cast<float>(i % 3);
        v.percentDifference = 0.0001f * static_cast<float>(i % 3);
        ASSERT_TRUE(succeeded(RunFile::append(dataFolder(), Name, RunFile::record(v, 4))));
        if (!sheet)
            continue;
        // Comes after the append, so the record is already in the file when the sheet is told of
        // it.
        if (!runBegun_) {
            RunSheetStart s = start();
            s.start = now_;
            EXPECT_TRUE(succeeded(sheet->begin(dataFolder(), Name, s)));
            runBegun_ = true;
        } else {
            EXPECT_TRUE(succeeded(sheet->recordWritten()));
        }
    }
}

// Finds the offset after the given number of line feeds; 0 gives an empty result. The file must
// hold that many lines, since a search that fails sets the offset back to 0.
QByteArray SheetFixture::firstLines(int lines) const {
    const QByteArray all = file();
    qsizetype at = 0;
    for (int i = 0; i < lines; ++i)
        at = all.indexOf('\n', at) + 1;
    return all.left(at);
}

void SheetFixture::writeFile(const QByteArray& content) const {
    folder_.write(QStringLiteral("Data/") + Name, content);
}

Sheet SheetFixture::onDisk() const {
    const Result<Sheet> sheet = Sheet::read(sheetPath());
    EXPECT_TRUE(succeeded(sheet));
    // After a failed read the caller gets an empty sheet, and the failure is already recorded.
    return sheet.valueOr(Sheet());
}
