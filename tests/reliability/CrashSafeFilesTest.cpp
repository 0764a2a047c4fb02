// The settings file and the register are replaced whole: a process killed at any moment of
// a rewrite leaves the old file or the new one, whole and readable.
#include "common/RecordStyle.h"
#include "settings/SettingsFile.h"
#include "settings/ShuntRegister.h"
#include "support/ProgramFolder.h"
#include "support/TestProcess.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

namespace {

QByteArray registerWith(const char* current) {
    // Long enough that writing it takes a while: many moments to be killed in.
    QByteArray content = QByteArray("\"Current\",") + current + "\r\n";
    for (int i = 1; i <= 3000; ++i)
        content += "\"Shunt " + QByteArray::number(i) + " \xc3\xa4\",\"0." + QByteArray::number(i) +
                   "\"\r\n";
    return content;
}

TEST(CrashSafeFiles, AKilledRewriteLeavesTheOldOrTheNewFileWhole) {
    struct Case {
        const char* mode;
        const char* file;
        const char* temp;  // what a rewrite writes before it renames
        QByteArray before; // what the helper's rewrites take turns with
        QByteArray after;
        bool (*rewriteBefore)(const QString& folder); // one rewrite, as the helper makes it
    };
    const Case cases[] = {
        {"settings", "LampCal.ini", "LampCal.ini.tmp",
         "\"Comm\",\"3\"\r\n\"CalShuntVoltage\",0.8\r\n",
         "\"Comm\",\"3\"\r\n\"CalShuntVoltage\",0.830527\r\n",
         [](const QString& folder) {
             return SettingsFile::StoreCalShuntVoltage(folder, 0.8).ok();
         }},
        {"register", "Resistor.txt", "Resistor2.txt", registerWith("7.9"), registerWith("8.2"),
         [](const QString& folder) {
             return ShuntRegister::RewriteRegisterHeader(folder, 7.9f).ok();
         }},
    };
    std::mt19937 random(20240307);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ProgramFolder folder;
        folder.write(QStringLiteral("LampCal.ini"), cases[0].before);
        folder.write(QStringLiteral("Resistor.txt"), cases[1].before);
        int seenBefore = 0;
        int seenAfter = 0;
        int midWrite = 0; // kills that left a temporary file: they fell inside a rewrite
        // Kills fall anywhere in the first few rewrites, however long one takes here.
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(c.rewriteBefore(folder.path()));
        const int spanUs = int(timer.nsecsElapsed() / 1000) + 2000;
        for (int round = 0; round < 50; ++round) {
            TestProcess helper(QStringLiteral(TESS_REWRITE_LOOP),
                               {QString::fromLatin1(c.mode), folder.path()});
            ASSERT_TRUE(helper.waitForReadyRead(30000))
                << helper.readAllStandardError().toStdString();
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, spanUs)(random)));
            helper.kill(); // SIGKILL: no handler, no clean-up
            ASSERT_TRUE(helper.waitForFinished(30000));
            ASSERT_EQ(helper.exitStatus(), QProcess::CrashExit)
                << helper.readAllStandardError().toStdString();

            const QByteArray now = folder.read(QString::fromLatin1(c.file));
            ASSERT_TRUE(now == c.before || now == c.after)
                << "round " << round << ": " << now.size() << " bytes\n"
                << now.left(200).toStdString();
            seenBefore += now == c.before;
            seenAfter += now == c.after;
            midWrite += folder.exists(QString::fromLatin1(c.temp));
        }
        RecordProperty(std::string(c.mode) + "_killed_mid_write", midWrite);
        // The kills fell at different moments of the loop.
        EXPECT_GT(seenBefore, 0);
        EXPECT_GT(seenAfter, 0);

        // What a killed rewrite left behind stands in nobody's way.
        const Result<void> stored = SettingsFile::StoreCalShuntVoltage(folder.path(), 0.82);
        ASSERT_TRUE(stored) << stored.why().toStdString();
        const Result<void> rewritten = ShuntRegister::RewriteRegisterHeader(folder.path(), 8.0f);
        ASSERT_TRUE(rewritten) << rewritten.why().toStdString();
        EXPECT_EQ(SettingsFile::startupRead(folder.path()).voltage, 0.82);
        const ShuntRegister::Contents reg = ShuntRegister::read(folder.path());
        EXPECT_EQ(reg.headerCurrent(), 8.0f);
        EXPECT_EQ(ShuntRegister::systemsOf(reg).systems.size(), 3000);
        EXPECT_TRUE(ShuntRegister::systemsOf(reg).problems.isEmpty());
    }
}

} // namespace
