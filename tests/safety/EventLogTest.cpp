#include "safety/EventLog.h"
#include "support/ProgramFolder.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// A line the Data folder cannot take is not lost: it goes to standard error (and to the
// system log, which a test cannot read back).
TEST(EventLog, ALineThatCannotBeWrittenGoesToStandardError) {
    ProgramFolder folder;
    // Events.log stands as a folder, which no append can write into, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(QDir(folder.dataFolder()).filePath(QStringLiteral("Events.log"))));
    const QDateTime at(QDate(2024, 3, 7), QTime(10, 0, 0));
    testing::internal::CaptureStderr();
    const Result<void> appended = EventLog::append(folder.dataFolder(), at, EventKind::LineFailed,
                                                   QStringLiteral("the serial line failed"));
    const QString said = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_FALSE(appended);
    EXPECT_TRUE(said.contains(QStringLiteral("Events.log cannot be written")))
        << said.toStdString();
    EXPECT_TRUE(
        said.contains(QStringLiteral("line-failed: 2024/03/07 10:00:00 the serial line failed")))
        << said.toStdString();
}

} // namespace
