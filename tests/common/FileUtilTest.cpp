/*
 * Tests whole-file replacement, appending, reading and name lookup on real files in temporary
 * folders. Failures are real too: a link to /dev/full makes writes fail for lack of space, and a
 * directory stands where a file is needed. After each failed replacement the target is read back,
 * since the old content must survive.
 */
#include "common/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives empty bytes. The tests compare with text that is not empty,
// so such a failure cannot pass.
QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(FileUtil, ReplacesWholeAndLeavesNoTemporaryFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LampCal.ini"));
    // The first round creates the file, the second replaces one that exists.
    for (const QByteArray content : {"old\r\n", "new\r\n"}) {
        const Result<void> r = FileUtil::replaceWhole(path, content);
        ASSERT_TRUE(r) << r.why().toStdString();
    }
    EXPECT_EQ(contentOf(path), "new\r\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"LampCal.ini"});
}

TEST(FileUtil, AFailedReplaceLeavesTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LampCal.ini"));
    ASSERT_TRUE(FileUtil::replaceWhole(path, "old\r\n"));

    // The disk is full while the new content is written.
    const QString full = dir.filePath(QStringLiteral("full.tmp"));
    // The optional third argument names the temporary file. Through this link it can be opened,
    // but its bytes cannot be stored, so the failure comes after the opening.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), full));
    const Result<void> r = FileUtil::replaceWhole(path, "new\r\n", full);
    EXPECT_FALSE(r);
    EXPECT_FALSE(r.why().isEmpty());
    EXPECT_EQ(contentOf(path), "old\r\n");

    // The temporary file cannot even be made.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("LampCal.ini.tmp")));
    // Without a third argument the temporary name is the target's plus ".tmp". A directory there
    // cannot be opened for writing, even by root.
    EXPECT_FALSE(FileUtil::replaceWhole(path, "new\r\n"));
    EXPECT_EQ(contentOf(path), "old\r\n");
}

TEST(FileUtil, FindsANameWhateverItsCase) {
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("lampcal.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The result carries the spelling found on disk, not the one asked for.
    EXPECT_EQ(FileUtil::findNoCase(dir.path(), QStringLiteral("LampCal.ini")),
              dir.filePath(QStringLiteral("lampcal.ini")));
    // With no match the requested name comes back in the folder's path, not an empty string.
    EXPECT_EQ(FileUtil::findNoCase(dir.path(), QStringLiteral("Resistor.txt")),
              dir.filePath(QStringLiteral("Resistor.txt")));
}

TEST(FileUtil, AppendReportsAFullDisk) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), path));
    const Result<void> r = FileUtil::appendDurably(path, "x\r\n");
    EXPECT_FALSE(r);
    EXPECT_FALSE(r.why().isEmpty());
    // A full disk must not look like a missing file, which callers can tell apart through
    // missing().
    EXPECT_FALSE(r.missing());
}

TEST(FileUtil, AReadTellsAMissingFileFromOtherFailures) {
    QTemporaryDir dir;
    const Result<QByteArray> missing = FileUtil::readAll(dir.filePath(QStringLiteral("none")));
    EXPECT_FALSE(missing);
    EXPECT_TRUE(missing.missing());
    // A directory exists but cannot be read as a file, so this is a failure with a reason and not
    // a missing file.
    const Result<QByteArray> folder = FileUtil::readAll(dir.path());
    EXPECT_FALSE(folder);
    EXPECT_FALSE(folder.missing());
    EXPECT_FALSE(folder.why().isEmpty());
    QFile f(dir.filePath(QStringLiteral("some")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("a\r\n");
    f.close();
    const Result<QByteArray> read = FileUtil::readAll(f.fileName());
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value(), "a\r\n");
    EXPECT_TRUE(read.why().isEmpty());
}

} // namespace
