#include "TrustedFolder.h"

#include "station/EventCommand.h"
#include "station/StationSettings.h"
#include "support/QtPrinters.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The station's event command as real processes: the tests' probe (EventCommandProbe.cpp),
// copied into a folder that only this user can change, reports what it was started with.

namespace {

using namespace std::chrono_literals;

// Whole seconds, because the ISO text that the probe hands back carries no milliseconds and must
// still compare equal.
const QDateTime At(QDate(2026, 12, 1), QTime(3, 4, 5));

// One start of the probe, as it reported it.
struct Start {
    // Without the program's own path: args[0] is the event's kind, args[1] its text.
    QStringList args;
    QMap<QString, QString> env;
    QString fds;
    // Signal numbers joined by commas, blocked ones included; empty when all are unblocked and
    // handled the default way.
    QString signalsNotDefault;
    bool ownGroup = false;
    // Microseconds of the monotonic clock, which all processes share, so times of different starts
    // can be compared. The end is stamped just before the report is written, which for the kind
    // "sleep" is before its minute of sleep.
    qint64 startedUs = 0;
    qint64 endedUs = 0;
    pid_t pid = 0;
    // Stays 0 unless the kind was "sleep", the one kind for which the probe forks.
    pid_t child = 0;
};

// A test may install another file at probe_ or rewrite Station.ini, but must do so before it calls
// command(), which reads both afresh.
class EventCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!folder_.isValid())
            GTEST_SKIP() << folder_.why().toStdString();
        program_ = folder_.mkdir(QStringLiteral("program"));
        probe_ = folder_.installProbe(QStringLiteral("bin/lamp-alert"));
        folder_.write(QStringLiteral("program/Station.ini"),
                      "[events]\ncommand=" + QFile::encodeName(probe_) + "\n");
    }

    // The command as the program gets it: through Station.ini and its checks.
    std::unique_ptr<EventCommand> command(std::chrono::milliseconds limit = 30s) const {
        // The second path names a file that no test here creates, so the settings come from the
        // program folder alone.
        const StationSettings s =
            StationSettings::read(program_, folder_.file(QStringLiteral("no-etc/Station.ini")));
        // An ASSERT cannot be used in a function that returns a value, so a refusal is recorded
        // here and null returned; callers must check the pointer before they post.
        EXPECT_TRUE(s.eventCommand) << s.problems.join(QLatin1Char('\n')).toStdString();
        if (!s.eventCommand)
            return nullptr;
        return std::make_unique<EventCommand>(*s.eventCommand, QStringLiteral("Tessaline"),
                                              program_, limit);
    }

    // Polls as the program's loop does, until nothing runs or waits; the notices it gave.
    static std::vector<EventCommand::Notice> pollUntilIdle(EventCommand& c) {
        std::vector<EventCommand::Notice> all;
        // Twice the default limit of a command, so that one stopped at its 30 s still ends within
        // the wait.
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            // Polling comes before the idle check, so the notices of the very poll that ends the
            // last command are collected too.
            for (auto& n : c.poll())
                all.push_back(n);
            if (c.idle())
                return all;
            QThread::msleep(10);
        }
        ADD_FAILURE() << "the commands did not end within 60 s";
        return all;
    }

    // The reports in the order in which they were appended. No file means that no probe has
    // reported yet and gives an empty list; a report without its closing "--" is left out.
    QList<Start> starts() const {
        QFile f(probe_ + QStringLiteral(".out"));
        QList<Start> out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        Start s;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw);
            const QString word = line.section(QLatin1Char(' '), 0, 0);
            // All after the first space, further spaces included: "arg the next" gives "the next".
            // The value of an env line keeps further "=" signs in the same way.
            const QString rest = line.section(QLatin1Char(' '), 1);
            if (word == QLatin1String("arg"))
                s.args << rest;
            else if (word == QLatin1String("env"))
                s.env.insert(rest.section(QLatin1Char('='), 0, 0),
                             rest.section(QLatin1Char('='), 1));
            else if (word == QLatin1String("fds"))
                s.fds = rest;
            else if (word == QLatin1String("signals"))
                s.signalsNotDefault = rest;
            else if (word == QLatin1String("own-group"))
                s.ownGroup = rest == QLatin1String("yes");
            else if (word == QLatin1String("started"))
                s.startedUs = rest.toLongLong();
            else if (word == QLatin1String("ended"))
                s.endedUs = rest.toLongLong();
            else if (word == QLatin1String("pid"))
                s.pid = rest.toInt();
            else if (word == QLatin1String("child"))
                s.child = rest.toInt();
            else if (line == QLatin1String("--")) {
                out << s;
                // A fresh record, or the next start would inherit these arguments and this child.
                s = Start();
            }
        }
        return out;
    }

    TrustedFolder folder_;
    QString program_;
    // The probe's `.out` and `.release` files are named after this path.
    QString probe_;
};

QStringList texts(const std::vector<EventCommand::Notice>& notices) {
    QStringList out;
    for (const auto& n : notices)
        out << eventKindName(n.kind) + QStringLiteral(": ") + n.text;
    return out;
}

// Whether a process runs no more within a few seconds (a SIGKILL takes a moment to land): it
// has gone, or waits only to be reaped.
bool goesSoon(pid_t pid) {
    const QDeadlineTimer deadline(5000);
    do {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        // The line reads like "4242 (lamp-alert) Z 1 ...". The name in parentheses may itself hold
        // spaces or a ")", so the state is looked for two characters after the last one.
        if (line.mid(line.lastIndexOf(')') + 2, 1) == "Z")
            return true;
        QThread::msleep(10);
    } while (!deadline.hasExpired());
    return false;
}

TEST_F(EventCommandTest, GetsTheEventAsArgumentsAndNothingOfTheProgram) {
    // What the program may hold when an event comes: a descriptor open without
    // close-on-exec, a signal it ignores, a signal it blocks.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // Ignored and blocked signals survive an exec, whereas handlers are reset by it. Unless they
    // are put back for the child, the probe would list SIGINT and SIGUSR1.
    const auto previous = std::signal(SIGINT, SIG_IGN);
    sigset_t usr1, oldMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &oldMask);
    ::setenv("TESSALINE_LAMP", "left over from elsewhere", 1);

    auto c = command();
    ASSERT_TRUE(c);
    // Text an operator typed, which no shell may ever read.
    const QString text =
        QStringLiteral("serial line failed: lamp \"UV 17\" $(touch gotcha); `id` \\ ü");
    // The last argument is the lamp, which must replace the stale TESSALINE_LAMP set above.
    c->post(QStringLiteral("line-failed"), text, At, QStringLiteral("UV 17; rm -rf ~"));
    const auto notices = pollUntilIdle(*c);

    ::close(stray);
    // Put back before the results are checked, since a failed ASSERT there leaves the test at once
    // and later tests share this process.
    std::signal(SIGINT, previous);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::unsetenv("TESSALINE_LAMP");

    EXPECT_TRUE(notices.empty()) << texts(notices).join(QLatin1Char('\n')).toStdString();
    const QList<Start> s = starts();
    ASSERT_EQ(s.size(), 1);
    EXPECT_EQ(s[0].args, QStringList({QStringLiteral("line-failed"), text}));
    EXPECT_EQ(s[0].env.value(QStringLiteral("TESSALINE_PROGRAM")), QStringLiteral("Tessaline"));
    EXPECT_EQ(s[0].env.value(QStringLiteral("TESSALINE_LAMP")), QStringLiteral("UV 17; rm -rf ~"));
    EXPECT_EQ(s[0].env.value(QStringLiteral("TESSALINE_FOLDER")), program_);
    // The local time of the event with its offset from UTC.
    const QDateTime time =
        QDateTime::fromString(s[0].env.value(QStringLiteral("TESSALINE_TIME")), Qt::ISODate);
    // A time without an offset would be read as local time and pass here too; the pattern below is
    // what demands the offset.
    EXPECT_EQ(time, At) << s[0].env.value(QStringLiteral("TESSALINE_TIME")).toStdString();
    EXPECT_TRUE(s[0].env.value(QStringLiteral("TESSALINE_TIME"))
                    .contains(QRegularExpression(
                        QStringLiteral("^2026-12-01T03:04:05(Z|[+-]\\d\\d:\\d\\d)$"))));
    // The stray descriptor would show up as a fourth number. The probe leaves out the one it lists
    // the folder with.
    EXPECT_EQ(s[0].fds, QStringLiteral("0,1,2"));
    EXPECT_EQ(s[0].signalsNotDefault, QString());
    EXPECT_TRUE(s[0].ownGroup);
    // A shell would have run the touch in its working folder, so both likely places are looked at.
    EXPECT_FALSE(QFileInfo::exists(folder_.file(QStringLiteral("bin/gotcha"))));
    EXPECT_FALSE(QFileInfo::exists(program_ + QStringLiteral("/gotcha")));
}

// A script works as well as a program: the common case, a few lines of shell that mail.
TEST_F(EventCommandTest, AScriptRunsAsWell) {
    // Written over the installed probe, so the Station.ini from SetUp names the script without a
    // change.
    const QString script = folder_.write(
        QStringLiteral("bin/lamp-alert"),
        "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$1\" \"$2\" \"$TESSALINE_PROGRAM\" >> \"$0.out\"\n",
        0755);
    auto c = command();
    ASSERT_TRUE(c);
    c->post(QStringLiteral("signal"), QStringLiteral("SIGTERM received"), At, {});
    EXPECT_TRUE(pollUntilIdle(*c).empty());
    QFile out(script + QStringLiteral(".out"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), "signal|SIGTERM received|Tessaline\n");
}

TEST_F(EventCommandTest, RunsOneAtATimeInOrderWithoutHoldingUpThePass) {
    auto c = command();
    ASSERT_TRUE(c);
    // The first holds until released: the passes go on meanwhile.
    c->post(QStringLiteral("hold"), QStringLiteral("0"), At, {});
    for (int i = 1; i <= 4; ++i)
        c->post(QStringLiteral("line-back"), QString::number(i), At, {});
    // Twenty passes take at least 100 ms, time enough for a second command to start if one wrongly
    // could.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(c->poll().empty());
        QThread::msleep(5);
    }
    EXPECT_FALSE(c->idle());
    // The running command is not counted among the waiting: five were posted, four wait.
    EXPECT_EQ(c->waiting(), 4);
    // A held probe reports only after its release, so a report at this point would come from one
    // that overtook it.
    EXPECT_TRUE(starts().isEmpty());

    folder_.write(QStringLiteral("bin/lamp-alert.release"), "");
    EXPECT_TRUE(pollUntilIdle(*c).empty());
    const QList<Start> s = starts();
    ASSERT_EQ(s.size(), 5);
    for (int i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].args.value(1), QString::number(i));
        if (i > 0) {
            // Each probe must have started no earlier than the one before it stamped its end.
            EXPECT_GE(s[i].startedUs, s[i - 1].endedUs) << "two ran at once";
        }
    }
}

// A burst beyond twenty waiting events drops the oldest ordinary ones, counted in one notice:
// the newest say most of what the stand is in now.
TEST_F(EventCommandTest, BeyondTwentyWaitingTheOldestOrdinaryEventsAreDroppedAndCountedOnce) {
    auto c = command();
    ASSERT_TRUE(c);
    c->post(QStringLiteral("hold"), QStringLiteral("running"), At, {});
    EXPECT_TRUE(c->poll().empty()); // it runs: twenty more may wait
    for (int i = 0; i < 27; ++i)
        c->post(i < 26 ? QStringLiteral("line-failed") : QStringLiteral("record-failed"),
                QString::number(i), At, {});
    EXPECT_EQ(c->waiting(), EventCommand::MaxWaiting);

    folder_.write(QStringLiteral("bin/lamp-alert.release"), "");
    const auto notices = c->drain();
    EXPECT_EQ(texts(notices),
              QStringList{QStringLiteral("event-commands-dropped: event commands dropped: 7 events "
                                         "when 20 waited already, the oldest first (the last "
                                         "dropped: line-failed)")});
    const QList<Start> s = starts();
    ASSERT_EQ(s.size(), 21);
    EXPECT_EQ(s[1].args.value(1), QStringLiteral("7"));
    EXPECT_EQ(s.last().args, QStringList({QStringLiteral("record-failed"), QStringLiteral("26")}));
}

// How a run ended, and a lamp that may still burn, are never dropped, however many events
// come: a thousand lines of a failing serial line with the run's end among them.
TEST_F(EventCommandTest, ABurstNeverDropsHowARunEndedNorALampThatMayStillBurn) {
    auto c = command();
    ASSERT_TRUE(c);
    c->post(QStringLiteral("hold"), QStringLiteral("running"), At, {});
    EXPECT_TRUE(c->poll().empty());
    QStringList kept;
    for (int i = 0; i < 1000; ++i) {
        QString kind = QStringLiteral("line-failed");
        if (i == 3)
            kind = QStringLiteral("run-ended");
        else if (i == 500)
            kind = QStringLiteral("guard-ramp-down");
        else if (i == 998)
            kind = QStringLiteral("ramp-down-failed");
        else if (i == 999)
            kind = QStringLiteral("not-confirmed-off");
        if (kind != QLatin1String("line-failed"))
            kept << kind;
        c->post(kind, QString::number(i), At, {});
    }
    EXPECT_EQ(c->waiting(), EventCommand::MaxWaiting);
    folder_.write(QStringLiteral("bin/lamp-alert.release"), "");
    const auto notices = c->drain();
    ASSERT_EQ(notices.size(), 1u) << texts(notices).join('\n').toStdString();
    EXPECT_TRUE(notices[0].text.startsWith(QStringLiteral("event commands dropped: 980 events")))
        << notices[0].text.toStdString();
    QStringList ran;
    for (const Start& s : starts())
        if (s.args.value(0) != QLatin1String("line-failed") &&
            s.args.value(0) != QLatin1String("hold"))
            ran << s.args.value(0);
    EXPECT_EQ(ran, kept);
    // In the order they came.
    EXPECT_EQ(starts().last().args.value(1), QStringLiteral("999"));
}

// More than the system takes as one argument (128 KiB) would keep the command from starting
// at all: the text is cut, at a character, and says so with its last one.
TEST_F(EventCommandTest, ATextBeyondItsLengthIsCutWithAnEllipsis) {
    auto c = command();
    ASSERT_TRUE(c);
    const QString text = QStringLiteral("ü").repeated(100 * 1024);
    c->post(QStringLiteral("line-failed"), text, At, {});
    const auto notices = pollUntilIdle(*c);
    EXPECT_TRUE(notices.empty()) << texts(notices).join('\n').toStdString();
    const QList<Start> s = starts();
    ASSERT_EQ(s.size(), 1);
    const QByteArray got = s[0].args.value(1).toUtf8();
    EXPECT_LE(got.size(), EventCommand::MaxTextBytes);
    EXPECT_GE(got.size(), EventCommand::MaxTextBytes - 4);
    EXPECT_TRUE(s[0].args.value(1).endsWith(QStringLiteral("ü…")));
    EXPECT_EQ(EventCommand::argument(QStringLiteral("short")), "short");
}

// Nothing the command started outlives its time: not its children, not one that left for a
// session of its own, not one it left behind when it ended itself.
TEST_F(EventCommandTest, ACommandThatOutlivesItsTimeIsStoppedWithAllItStarted) {
    const struct {
        const char* kind;
        QString notice;
    } cases[] = {
        {"sleep",
         QStringLiteral("event command <P> (sleep) ran longer than 0.3 s and was stopped")},
        {"escape",
         QStringLiteral("event command <P> (escape) ran longer than 0.3 s and was stopped")},
        {"leave", QStringLiteral("event command <P> (leave) left processes that ran longer than "
                                 "0.3 s; they were stopped")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.kind);
        QFile::remove(probe_ + QStringLiteral(".out"));
        auto c = command(300ms);
        ASSERT_TRUE(c);
        c->post(QString::fromLatin1(k.kind), QStringLiteral("a mail server that does not answer"),
                At, {});
        c->post(QStringLiteral("line-back"), QStringLiteral("the next"), At, {});
        const auto notices = pollUntilIdle(*c);
        EXPECT_EQ(texts(notices),
                  QStringList{QStringLiteral("event-command-failed: ") +
                              QString(k.notice).replace(QStringLiteral("<P>"), probe_)});
        const QList<Start> s = starts();
        ASSERT_EQ(s.size(), 2);
        EXPECT_TRUE(goesSoon(s[0].pid));
        EXPECT_TRUE(goesSoon(s[0].child)) << "its child lives on";
        EXPECT_EQ(s[1].args.value(1), QStringLiteral("the next"));
    }
}

TEST_F(EventCommandTest, AFailedCommandIsANoticeWithWhatItSaid) {
    // No "#!" and no program: the system cannot start it.
    folder_.write(QStringLiteral("bin/no-program"), "echo hi\n", 0755);
    const struct {
        const char* kind;
        QString notice;
    } cases[] = {
        {"fail", QStringLiteral("event command <P> (fail) ended with status 3: mail: cannot send "
                                "message")},
        {"abort", QStringLiteral("event command <P> (abort) ended by signal %1 (%2)")
                      .arg(SIGABRT)
                      .arg(QString::fromLocal8Bit(::strsignal(SIGABRT)))},
        // What it wrote is shown as it was, NULs and all, not as a row of blanks.
        {"nul", QStringLiteral("event command <P> (nul) ended with status 3: ") +
                    QStringLiteral("\\0").repeated(100) + QStringLiteral("…")},
    };
    auto c = command();
    ASSERT_TRUE(c);
    for (const auto& k : cases) {
        c->post(QString::fromLatin1(k.kind), QStringLiteral("text"), At, {});
        const auto notices = pollUntilIdle(*c);
        ASSERT_EQ(notices.size(), 1u) << k.kind;
        EXPECT_EQ(eventKindName(notices[0].kind), QStringLiteral("event-command-failed"));
        EXPECT_EQ(notices[0].text, QString(k.notice).replace(QStringLiteral("<P>"), probe_));
    }

    // A command that cannot be started at all.
    folder_.write(QStringLiteral("program/Station.ini"),
                  "[events]\ncommand=" +
                      QFile::encodeName(folder_.file(QStringLiteral("bin/no-program"))) + "\n");
    auto broken = command();
    ASSERT_TRUE(broken);
    broken->post(QStringLiteral("signal"), QStringLiteral("text"), At, {});
    EXPECT_EQ(texts(pollUntilIdle(*broken)),
              QStringList{QStringLiteral("event-command-failed: event command %1 (signal) could "
                                         "not be started: %2")
                              .arg(folder_.file(QStringLiteral("bin/no-program")),
                                   QString::fromLocal8Bit(std::strerror(ENOEXEC)))});
}

// Station.ini is read at start-up; the command starts hours later. It is checked again then:
// while its file fails the check nothing runs, and it runs again once the file passes.
TEST_F(EventCommandTest, ACommandThatNoLongerPassesItsCheckIsNotRunUntilItDoes) {
    const struct {
        const char* what;
        std::function<void()> change;
        std::function<void()> undo;
        QString why;
    } cases[] = {
        {"made writable by its group",
         [&] { ::chmod(QFile::encodeName(probe_).constData(), 0775); },
         [&] { ::chmod(QFile::encodeName(probe_).constData(), 0755); },
         QStringLiteral("<P> is writable by its group")},
        {"its folder opened to everyone",
         [&] { ::chmod(QFile::encodeName(folder_.file(QStringLiteral("bin"))).constData(), 0777); },
         [&] { ::chmod(QFile::encodeName(folder_.file(QStringLiteral("bin"))).constData(), 0755); },
         QStringLiteral("%1 is writable by every user").arg(folder_.file(QStringLiteral("bin")))},
        {"another file put in its place, open to everyone",
         [&] {
             const QString other = folder_.installProbe(QStringLiteral("bin/other"));
             ::chmod(QFile::encodeName(other).constData(), 0777);
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(),
                                QFile::encodeName(probe_).constData()),
                       0);
         },
         [&] { ::chmod(QFile::encodeName(probe_).constData(), 0755); },
         QStringLiteral("<P> is writable by every user")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        QFile::remove(probe_ + QStringLiteral(".out"));
        auto c = command();
        ASSERT_TRUE(c);
        k.change();
        c->post(QStringLiteral("line-failed"), QStringLiteral("1"), At, {});
        c->post(QStringLiteral("line-back"), QStringLiteral("2"), At, {});
        // Said once, however many events find it so.
        EXPECT_EQ(
            texts(pollUntilIdle(*c)),
            QStringList{QStringLiteral("event-command-refused: event command %1 is not run: "
                                       "%2; it runs again once its file passes the check")
                            .arg(probe_, QString(k.why).replace(QStringLiteral("<P>"), probe_))});
        EXPECT_TRUE(starts().isEmpty());

        k.undo();
        c->post(QStringLiteral("line-failed"), QStringLiteral("3"), At, {});
        EXPECT_TRUE(pollUntilIdle(*c).empty());
        const QList<Start> s = starts();
        ASSERT_EQ(s.size(), 1);
        EXPECT_EQ(s[0].args.value(1), QStringLiteral("3"));
    }
}

// Redeploying the command the usual ways (a copy renamed into place, install(1), a package
// upgrade) puts another file under its name: one that passes the check runs as the first did.
TEST_F(EventCommandTest, ARedeployedCommandThatPassesItsCheckRuns) {
    auto c = command();
    ASSERT_TRUE(c);
    c->post(QStringLiteral("line-failed"), QStringLiteral("before"), At, {});
    EXPECT_TRUE(pollUntilIdle(*c).empty());

    const QString fresh = folder_.installProbe(QStringLiteral("bin/lamp-alert.new"));
    ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(probe_).constData()),
              0);
    c->post(QStringLiteral("line-back"), QStringLiteral("after"), At, {});
    const auto notices = pollUntilIdle(*c);
    EXPECT_TRUE(notices.empty()) << texts(notices).join('\n').toStdString();
    const QList<Start> s = starts();
    ASSERT_EQ(s.size(), 2);
    EXPECT_EQ(s[1].args, QStringList({QStringLiteral("line-back"), QStringLiteral("after")}));
}

// A script is only as trusted as the program that runs it: its "#!" interpreter is checked
// by the same rule, when it starts too.
TEST_F(EventCommandTest, AScriptWhoseInterpreterOthersCouldChangeIsNotRun) {
    const QString shell = folder_.installProbe(QStringLiteral("tools/sh"));
    const QString script = folder_.write(QStringLiteral("bin/lamp-alert"),
                                         "#!" + QFile::encodeName(shell) + " -e\n", 0755);
    auto c = command();
    ASSERT_TRUE(c);
    ::chmod(QFile::encodeName(shell).constData(), 0777);
    c->post(QStringLiteral("line-failed"), QStringLiteral("1"), At, {});
    EXPECT_EQ(texts(pollUntilIdle(*c)),
              QStringList{QStringLiteral("event-command-refused: event command %1 is not run: %1: "
                                         "its interpreter %2: %2 is writable by every user; it "
                                         "runs again once its file passes the check")
                              .arg(script, shell)});
    EXPECT_FALSE(QFileInfo::exists(shell + QStringLiteral(".out")));
}

} // namespace
