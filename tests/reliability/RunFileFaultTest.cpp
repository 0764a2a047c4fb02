// The run file and the Data folder going away or filling up while a run writes to them.
#include "BenchWindow.h"
#include "support/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <cerrno>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// The name the run file gets for the lamp L1 and the instrument 071 on 23 January 2012.
const QString RunFileName = QStringLiteral("L10232012071.csv");

// The time, and how the lamp's warm-up stands when nothing is more urgent.
const QRegularExpression Clean(QStringLiteral("^Time Elapsed: \\d{2,}:\\d{2}:\\d{2}( \u2014 lamp "
                                              "(warming up|stable since|drifted out)\\b.*)?$"));
const QRegularExpression NotWritten(
    QStringLiteral("^Time Elapsed: \\d{2,}:\\d{2}:\\d{2} \u2014 run file not written: (.+)$"));

// Runs `action` once, at the start of pass `pass`.
// Once the loop runs: a disk that fills in the ramp-up holds the ramp, which is another story.
std::function<void()> atPass(BenchWindow& b, int pass, std::function<void()> action) {
    return [&b, pass, action, done = false]() mutable {
        if (!done && b.w->cmdQuit()->isEnabled() && b.passOfReadings() == pass) {
            done = true;
            action();
        }
    };
}

std::function<void()> both(std::function<void()> a, std::function<void()> b) {
    return [a, b] {
        a();
        b();
    };
}

// The passes whose record was not written, by the status bar they left (from 1).
QList<int> missedPasses(const BenchWindow& b) {
    QList<int> out;
    for (qsizetype i = 0; i < b.statusByPass().size(); ++i) {
        const QString& s = b.statusByPass()[i];
        EXPECT_TRUE(Clean.match(s).hasMatch() || NotWritten.match(s).hasMatch()) << s.toStdString();
        if (NotWritten.match(s).hasMatch())
            out << int(i + 1);
    }
    return out;
}

TEST(RunFileFaults, RecordsMissedWhileTheFileIsBlockedAreReportedAndTheRestLand) {
    struct Block {
        const char* name;
        std::function<bool(const QString& path)> put;
        QString reason;
    };
    const Block blocks[] = {
        {"a folder of its name", [](const QString& path) { return QDir().mkdir(path); },
         systemError(EISDIR)},
        {"a link to a full disk",
         [](const QString& path) { return QFile::link(QStringLiteral("/dev/full"), path); },
         systemError(ENOSPC)},
    };
    for (const Block& block : blocks) {
        SCOPED_TRACE(block.name);
        BenchWindow b;
        // Passes 6 to 10 find the file blocked; pass 11 finds it back, as it was.
        const auto block6 = atPass(b, 6, [&] {
            const QString path = b.runFilePath();
            ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".held")));
            ASSERT_TRUE(block.put(path));
        });
        const auto free11 = atPass(b, 11, [&] {
            const QString path = b.runFilePath();
            ASSERT_TRUE(QFileInfo(path).isSymLink() ? QFile::remove(path) : QDir().rmdir(path));
            ASSERT_TRUE(QFile::rename(path + QStringLiteral(".held"), path));
        });
        b.duringRun = both(block6, free11);
        b.run(BenchWindow::LoopStartMs + 20 * BenchWindow::PassMs);

        b.expectSafeEnd();
        ASSERT_EQ(b.statusByPass().size(), b.passes());
        EXPECT_EQ(missedPasses(b), (QList<int>{6, 7, 8, 9, 10}));
        const QRegularExpressionMatch why = NotWritten.match(b.statusByPass()[5]);
        EXPECT_TRUE(why.captured(1).contains(block.reason)) << why.captured(1).toStdString();
        // Once the file is back the status bar shows no warning again.
        EXPECT_TRUE(Clean.match(b.statusByPass().last()).hasMatch())
            << b.statusByPass().last().toStdString();
        // One header, then the records of the passes that could be written, in order.
        b.expectRecords(b.passes() - 5);
        // The event log keeps both ends of it, once each.
        const QString events = QString::fromUtf8(b.folder.read(QStringLiteral("Data/Events.log")));
        EXPECT_EQ(events.count(QStringLiteral("record not written: ")), 1) << events.toStdString();
        EXPECT_TRUE(events.contains(block.reason)) << events.toStdString();
        EXPECT_EQ(events.count(QStringLiteral("records written again")), 1) << events.toStdString();
    }
}

TEST(RunFileFaults, ADeletedDataFolderIsMadeAgain) {
    BenchWindow b;
    b.duringRun =
        atPass(b, 6, [&] { ASSERT_TRUE(QDir(b.folder.dataFolder()).removeRecursively()); });
    b.run(BenchWindow::LoopStartMs + 15 * BenchWindow::PassMs);

    b.expectSafeEnd();
    EXPECT_TRUE(missedPasses(b).isEmpty());
    // The records of passes 1 to 5 went with the folder; the file made again has its header
    // and every pass from the 6th on.
    b.expectRecords(b.passes() - 5);
    EXPECT_EQ(b.folder.lines(QStringLiteral("Data/LampInfo.csv")).size(), 2);
}

TEST(RunFileFaults, AFullDiskLosesTheRecordsButNotTheRun) {
    BenchWindow b;
    ASSERT_TRUE(QDir().mkpath(b.folder.dataFolder()));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"),
                            QDir(b.folder.dataFolder()).filePath(RunFileName)));
    b.run(BenchWindow::LoopStartMs + 10 * BenchWindow::PassMs);

    b.expectSafeEnd();
    ASSERT_EQ(b.w->state().OutputFileName, RunFileName);
    ASSERT_GE(b.passes(), 10);
    EXPECT_EQ(missedPasses(b).size(), b.passes());
    EXPECT_TRUE(b.statusByPass().last().endsWith(systemError(ENOSPC)))
        << b.statusByPass().last().toStdString();
}

// The file size limit stands for a disk that fills up in the middle of a record: the
// record is written in part, then the disk refuses the rest.
class FileSizeLimit {
public:
    FileSizeLimit() {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead
    }
    ~FileSizeLimit() {
        lift();
        std::signal(SIGXFSZ, oldHandler_);
    }
    void set(rlim_t bytes) {
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    void lift() { setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST(RunFileFaults, ADiskThatFillsUpInTheMiddleOfARecordLeavesNoTornLine) {
    struct Case {
        const char* name;
        int fullFrom; // the pass that finds the disk full
        int freeFrom; // and the one that finds room again
        qint64 room;  // bytes the disk still takes, beyond what the file holds
    };
    const Case cases[] = {
        {"in a record", 6, 11, 25},
        {"in the header of a new file", 1, 3, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BenchWindow b;
        FileSizeLimit limit;
        b.duringRun = both(atPass(b, c.fullFrom,
                                  [&] {
                                      const QFileInfo file(b.runFilePath());
                                      limit.set((file.exists() ? file.size() : 0) + c.room);
                                  }),
                           atPass(b, c.freeFrom, [&] { limit.lift(); }));
        b.run(BenchWindow::LoopStartMs + 15 * BenchWindow::PassMs);
        limit.lift();

        b.expectSafeEnd();
        QList<int> missed;
        for (int pass = c.fullFrom; pass < c.freeFrom; ++pass)
            missed << pass;
        EXPECT_EQ(missedPasses(b), missed);
        // Every line a whole record: what the full disk refused left nothing behind.
        b.expectRecords(b.passes() - int(missed.size()));
        const QByteArray bytes = b.folder.read(QStringLiteral("Data/") + RunFileName);
        EXPECT_TRUE(bytes.endsWith("\r\n"));
        EXPECT_EQ(bytes.count("\r\n"), b.passes() - missed.size() + 1);
    }
}

} // namespace
