#include "common/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(FileUtil, ReplacesWholeAndLeavesNoTemporaryFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LampCal.ini"));
    QString error;
    ASSERT_TRUE(FileUtil::replaceWhole(path, "old\r\n", &error)) << error.toStdString();
    ASSERT_TRUE(FileUtil::replaceWhole(path, "new\r\n", &error)) << error.toStdString();
    EXPECT_EQ(contentOf(path), "new\r\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"LampCal.ini"});
}

TEST(FileUtil, AFailedReplaceLeavesTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LampCal.ini"));
    ASSERT_TRUE(FileUtil::replaceWhole(path, "old\r\n", nullptr));

    // The disk is full while the new content is written.
    const QString full = dir.filePath(QStringLiteral("full.tmp"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), full));
    QString error;
    EXPECT_FALSE(FileUtil::replaceWhole(path, "new\r\n", &error, full));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(contentOf(path), "old\r\n");

    // The temporary file cannot even be made.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("LampCal.ini.tmp")));
    EXPECT_FALSE(FileUtil::replaceWhole(path, "new\r\n", &error));
    EXPECT_EQ(contentOf(path), "old\r\n");
}

TEST(FileUtil, FindsANameWhateverItsCase) {
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("lampcal.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(FileUtil::findNoCase(dir.path(), QStringLiteral("LampCal.ini")),
              dir.filePath(QStringLiteral("lampcal.ini")));
    EXPECT_EQ(FileUtil::findNoCase(dir.path(), QStringLiteral("Resistor.txt")),
              dir.filePath(QStringLiteral("Resistor.txt")));
}

TEST(FileUtil, AppendReportsAFullDisk) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), path));
    QString error;
    EXPECT_FALSE(FileUtil::appendDurably(path, "x\r\n", &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
