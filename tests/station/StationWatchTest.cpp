#include "SampleFigures.h"
#include "TrustedFolder.h"

#include "station/FiguresFile.h"
#include "station/StationWatch.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The figures file as the program, its guard and the next start's recovery leave it: written
// from what each of them knows, never read back from the folder, and written between runs too.

namespace {

using namespace std::chrono_literals;

class StationWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        settings_.metricsFolder = dir_.path();
    }
    QString file() const { return dir_.filePath(QStringLiteral("tessaline.prom")); }
    QByteArray read() const {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The value of the sample of `name` whose labels hold `with`; nothing when there is none.
    std::optional<QByteArray> figure(const QByteArray& name, const QByteArray& with = {}) const {
        for (const QByteArray& line : read().split('\n'))
            if (line.startsWith(name + '{') && line.contains(with))
                return line.mid(line.lastIndexOf(' ') + 1);
        return std::nullopt;
    }
    QTemporaryDir dir_;
    StationSettings settings_;
};

// A program that dies mid-run leaves its figures behind; another operator of the stand may
// have put a link in their place to a file of the operator whose guard now rewrites them.
// What the link leads to is never read, so never published to everyone.
TEST_F(StationWatchTest, TheGuardNeverReadsWhatALinkInPlaceOfTheFileLeadsTo) {
    const QString secret = dir_.filePath(QStringLiteral("private.txt"));
    writeFile(secret, "tessaline_private_notes 1\n", 0600);
    ASSERT_EQ(
        ::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(file()).constData()), 0);

    StationWatch guard(QStringLiteral("Tessaline"), dir_.path(), settings_);
    ASSERT_TRUE(guard.markRunEnded());
    EXPECT_FALSE(read().contains("private")) << read().toStdString();
    EXPECT_EQ(figure("tessaline_run_active"), "0");
    EXPECT_FALSE(QFileInfo(file()).isSymLink());
}

// A FIFO in place of the figures file must not hold the guard up after its ramp-down (nor the
// next start's recovery): tried in a child process, which must be done within seconds.
TEST_F(StationWatchTest, AFifoInPlaceOfTheFileNeverHoldsTheGuardUp) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(file()).constData(), 0644), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        StationWatch guard(QStringLiteral("Tessaline"), dir_.path(), settings_);
        ::_exit(guard.markRunEnded() ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    const QDeadlineTimer deadline(10000);
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && !deadline.hasExpired())
        QThread::msleep(10);
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the guard's rewrite of the figures waited on the FIFO for 10 s";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(figure("tessaline_run_active"), "0");
}

// Between runs the program writes its figures as well, so that a file that stopped changing
// says the program no longer writes it: no call of the program's own is needed for it.
TEST_F(StationWatchTest, TheFiguresAreWrittenWhileTheProgramIdlesToo) {
    StationWatch watch(QStringLiteral("Tessaline"), dir_.path(), settings_, 300ms);
    const auto written = [&] { return figure("tessaline_figures_written_timestamp_seconds"); };
    const QDeadlineTimer first(5000);
    while (!written() && !first.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(written()) << "no figures before the first run";
    EXPECT_EQ(figure("tessaline_run_active"), "0");
    const double at = written()->toDouble();
    EXPECT_NEAR(at, QDateTime::currentMSecsSinceEpoch() / 1000.0, 5.0);

    const QDeadlineTimer next(5000);
    while (written()->toDouble() == at && !next.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_GT(written()->toDouble(), at) << "not written again while idle";
}

// Without a metrics folder nothing is written, by the timer either.
TEST_F(StationWatchTest, WithoutAMetricsFolderNothingIsWritten) {
    StationWatch watch(QStringLiteral("Tessaline"), dir_.path(), StationSettings{}, 50ms);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
    EXPECT_TRUE(watch.writeFigures());
    EXPECT_TRUE(QDir(dir_.path()).isEmpty());
}

// The guard knows the run from its journal, and its own events: that is what the file says,
// the run over, ended by the guard, the guard's events counted; the dead program's passes are
// not invented.
TEST_F(StationWatchTest, TheGuardsFiguresAreBuiltFromWhatItKnows) {
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1796198400);
    const QDateTime end = QDateTime::fromSecsSinceEpoch(1796203620);
    StationWatch guard(QStringLiteral("Tessaline"), dir_.path(), settings_);
    guard.event(EventKind::RunEnded, QStringLiteral("Guard: run ended"), end,
                QStringLiteral("UV-17"));
    guard.event(EventKind::GuardRampDown, QStringLiteral("Guard: ramped down"), end,
                QStringLiteral("UV-17"));
    StationWatch::EndedRun run;
    run.lamp = QStringLiteral("UV-17");
    run.start = start;
    run.targetCurrent = 7.9f;
    run.calShuntVoltage = 0.830527f;
    run.how = RunEnd::Guard;
    run.at = end;
    ASSERT_TRUE(guard.runEndedBy(run));

    const QByteArray lamp = R"(lamp="UV-17")";
    EXPECT_EQ(figure("tessaline_run_active", lamp), "0");
    EXPECT_EQ(figure("tessaline_supply_current_amperes", lamp), "0");
    EXPECT_EQ(figure("tessaline_target_current_amperes", lamp), "7.9");
    EXPECT_EQ(figure("tessaline_shunt_calibrated_volts", lamp), "0.830527");
    EXPECT_EQ(figure("tessaline_run_start_timestamp_seconds", lamp), "1796198400");
    EXPECT_EQ(figure("tessaline_passes_total", lamp), "0");
    EXPECT_EQ(figure("tessaline_guard_up", lamp), "0");
    EXPECT_EQ(figure("tessaline_events_total", R"(kind="guard-ramp-down")"), "1");
    EXPECT_EQ(figure("tessaline_events_total", R"(kind="run-ended")"), "1");
    EXPECT_EQ(figure("tessaline_events_total", R"(kind="run-begins")"), "0");
    EXPECT_EQ(figure("tessaline_last_run_end_reason", R"(reason="guard")"), "1");
    EXPECT_EQ(figure("tessaline_last_run_end_reason", R"(reason="lamp-off")"), "0");
    EXPECT_EQ(figure("tessaline_last_run_end_timestamp_seconds"), "1796203620");
}

// The guard writes the figures after its ramp-down and then counts its own events for the
// command: before it ends, they are in the figures too.
TEST_F(StationWatchTest, TheGuardsEventsCountedAfterItsWriteAreWrittenBeforeItEnds) {
    StationWatch guard(QStringLiteral("Tessaline"), dir_.path(), settings_);
    ASSERT_TRUE(guard.markRunEnded());
    EXPECT_EQ(figure("tessaline_events_total", R"(kind="guard-ramp-down")"), "0");
    guard.event(EventKind::GuardRampDown, QStringLiteral("Guard: ramped down"),
                QDateTime::currentDateTime(), QStringLiteral("UV-17"));
    EXPECT_TRUE(guard.drain().empty());
    EXPECT_EQ(figure("tessaline_events_total", R"(kind="guard-ramp-down")"), "1");
    EXPECT_EQ(figure("tessaline_run_active"), "0");

    // A guard that wrote nothing (its ramp-down did not confirm the lamp off) writes nothing.
    QFile::remove(file());
    StationWatch unsure(QStringLiteral("Tessaline"), dir_.path(), settings_);
    unsure.event(EventKind::NotConfirmedOff, QStringLiteral("Guard: not off"),
                 QDateTime::currentDateTime(), QStringLiteral("UV-17"));
    EXPECT_TRUE(unsure.drain().empty());
    EXPECT_FALSE(QFileInfo::exists(file()));
}

// However a run ends, the file says how; a lamp that may still burn keeps its run active with
// the current the supply may still have.
TEST_F(StationWatchTest, EveryEndSaysHowAndALampThatMayBurnKeepsItsRunActive) {
    const struct {
        RunEnd how;
        bool byGuard;
        const char* active;
        const char* supply;
    } cases[] = {
        {RunEnd::LampOff, false, "0", "0"},
        {RunEnd::Exit, false, "0", "0"},
        {RunEnd::Signal, false, "0", "0"},
        {RunEnd::LeftOn, false, "1", "7.984512"},
        {RunEnd::Guard, true, "0", "0"},
        {RunEnd::Recovery, true, "0", "0"},
        {RunEnd::NotConfirmedOff, true, "1", "7.984512"},
        {RunEnd::LeftOn, true, "1", "7.984512"},
    };
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1796203620);
    for (const auto& c : cases) {
        const QString name = Figures::runEndName(c.how);
        SCOPED_TRACE(name.toStdString() + (c.byGuard ? " by the guard" : " by the program"));
        StationWatch watch(QStringLiteral("Tessaline"), dir_.path(), settings_);
        if (c.byGuard) {
            StationWatch::EndedRun run;
            run.lamp = QStringLiteral("UV 17");
            run.how = c.how;
            run.at = at;
            run.supplyCurrent = c.active == QLatin1String("1") ? 7.984512f : 0.0f;
            ASSERT_TRUE(watch.runEndedBy(run));
        } else {
            watch.figures() = sampleFigures(QStringLiteral("Tessaline"), QStringLiteral("UV 17"));
            ASSERT_TRUE(watch.runEnded(c.how, at));
        }
        EXPECT_EQ(figure("tessaline_run_active"), c.active);
        EXPECT_EQ(figure("tessaline_supply_current_amperes"), c.supply);
        for (const RunEnd other : Figures::runEnds())
            EXPECT_EQ(figure("tessaline_last_run_end_reason",
                             "reason=\"" + Figures::runEndName(other).toUtf8() + '"'),
                      other == c.how ? "1" : "0");
        EXPECT_EQ(figure("tessaline_last_run_end_timestamp_seconds"), "1796203620");
    }
}

// A command the station names but the program does not run leaves nobody told of any event:
// the figures say so for as long as it lasts, refused at the start (where the event log's
// line, of the kind station-settings, is counted once) or at a start of the command whose file
// failed its check again, until the file passes.
TEST_F(StationWatchTest, TheFiguresSayWhileTheEventCommandIsRefused) {
    TrustedFolder folder;
    if (!folder.isValid())
        GTEST_SKIP() << folder.why().toStdString();
    const QString command = folder.installProbe(QStringLiteral("bin/lamp-alert"));
    folder.write(QStringLiteral("Station.ini"),
                 "[events]\ncommand=" + QFile::encodeName(command) + "\n");
    const QString noSystemFile = folder.file(QStringLiteral("no-system/Station.ini"));
    const auto settings = [&] {
        StationSettings s = StationSettings::read(folder.path(), noSystemFile);
        s.metricsFolder = dir_.path();
        return s;
    };
    const auto refused = [&] { return figure("tessaline_event_command_refused"); };

    // Refused at the start: the command's file is open to its group.
    ASSERT_EQ(::chmod(QFile::encodeName(command).constData(), 0775), 0);
    {
        const StationSettings atStart = settings();
        ASSERT_FALSE(atStart.eventCommand);
        StationWatch watch(QStringLiteral("Tessaline"), folder.path(), atStart);
        ASSERT_TRUE(watch.writeFigures());
        EXPECT_EQ(refused(), "1");
        watch.event(EventKind::LineFailed, QStringLiteral("line failed"),
                    QDateTime::currentDateTime(), QStringLiteral("UV-17"));
        EXPECT_TRUE(watch.drain().empty());
        ASSERT_TRUE(watch.writeFigures());
        EXPECT_EQ(refused(), "1") << "the refusal forgotten at a later write";
    }

    // Accepted at the start, refused at a start of the command, accepted again.
    ASSERT_EQ(::chmod(QFile::encodeName(command).constData(), 0755), 0);
    StationWatch watch(QStringLiteral("Tessaline"), folder.path(), settings());
    ASSERT_TRUE(watch.writeFigures());
    EXPECT_EQ(refused(), "0");
    const auto eventAndWrite = [&](const char* text) {
        watch.event(EventKind::LineFailed, QString::fromLatin1(text), QDateTime::currentDateTime(),
                    QStringLiteral("UV-17"));
        const std::vector<EventCommand::Notice> notices = watch.drain();
        EXPECT_TRUE(watch.writeFigures());
        return notices;
    };
    ASSERT_EQ(::chmod(QFile::encodeName(command).constData(), 0775), 0);
    const std::vector<EventCommand::Notice> notices = eventAndWrite("1");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, EventKind::EventCommandRefused);
    EXPECT_EQ(refused(), "1");
    eventAndWrite("2");
    EXPECT_EQ(refused(), "1") << "said once, and refused still";
    ASSERT_EQ(::chmod(QFile::encodeName(command).constData(), 0755), 0);
    eventAndWrite("3");
    EXPECT_EQ(refused(), "0");
}

} // namespace
