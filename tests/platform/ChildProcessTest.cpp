// The one way the program starts a process, with real processes: a probe (ChildProbe.cpp)
// reports what it was started with.
#include "platform/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QByteArray Probe = QByteArrayLiteral(CHILD_PROBE_PATH);

// What the probe wrote of itself.
struct Report {
    QStringList args;
    QString env;
    QMap<int, QString> fds; // each open descriptor and what it leads to
    QString blocked;
    QString handled;
    bool group = false;
    bool session = false;
};

Report readReport(const QString& path) {
    Report r;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return r;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QString word = line.section(QLatin1Char(' '), 0, 0);
        const QString rest = line.section(QLatin1Char(' '), 1);
        if (word == QLatin1String("arg"))
            r.args << rest;
        else if (word == QLatin1String("env"))
            r.env = rest;
        else if (word == QLatin1String("fd"))
            r.fds.insert(rest.section(QLatin1Char(' '), 0, 0).toInt(),
                         rest.section(QLatin1Char(' '), 1));
        else if (word == QLatin1String("blocked"))
            r.blocked = rest;
        else if (word == QLatin1String("handled"))
            r.handled = rest;
        else if (word == QLatin1String("group"))
            r.group = rest == QLatin1String("yes");
        else if (word == QLatin1String("session"))
            r.session = rest == QLatin1String("yes");
    }
    return r;
}

class ChildProcessTest : public ::testing::Test {
protected:
    // A file of the test's folder, open for writing; closed with the test.
    int openFile(const QString& name) {
        const int fd =
            ::open(QFile::encodeName(file(name)).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        opened_.push_back(fd);
        return fd;
    }
    QString file(const QString& name) const { return dir_.filePath(name); }
    void TearDown() override {
        for (const int fd : opened_)
            ::close(fd);
    }

    QTemporaryDir dir_;
    std::vector<int> opened_;
};

// Whatever the program holds — a descriptor without close-on-exec, a signal it ignores, one it
// handles, one it blocks — the child gets only what its setup gives it.
TEST_F(ChildProcessTest, AProgramGetsItsArgumentsAndDescriptorsAndNothingElseOfThisProcess) {
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    const auto ignored = std::signal(SIGINT, SIG_IGN);
    const auto handled = std::signal(SIGUSR2, [](int) {});
    sigset_t usr1, previous;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &previous);

    const struct {
        const char* what;
        ChildSetup::Leads leads;
        std::vector<int> blocking;
        QString blocked;
    } cases[] = {
        {"a process group of its own", ChildSetup::Leads::ProcessGroup, {}, QString()},
        {"a session of its own, two signals blocked",
         ChildSetup::Leads::Session,
         {SIGTERM, SIGHUP},
         QStringLiteral("%1,%2").arg(SIGHUP).arg(SIGTERM)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString report = file(QStringLiteral("report"));
        const int output = openFile(QStringLiteral("output"));
        const int error = openFile(QStringLiteral("error"));
        const int passed = openFile(QStringLiteral("passed"));
        ChildSetup setup(Probe, {"shown name", QFile::encodeName(report), "0"},
                         ChildSetup::inheritedEnvironment({{"TESSALINE_TEST", "a b; $(c)"}}));
        setup.standard(ChildSetup::DevNull, output, error).pass(passed).leads(c.leads);
        for (const int sig : c.blocking)
            setup.blocking({sig});
        Result<ChildProcess> child = ChildProcess::start(setup);
        ASSERT_TRUE(child) << child.why().toStdString();
        EXPECT_TRUE(child->handle().valid());
        const pid_t pid = child->pid();
        const std::optional<ChildProcess::Exit> end = child->ended(10000);
        ASSERT_TRUE(end);
        ASSERT_TRUE(end->status);
        EXPECT_TRUE(WIFEXITED(*end->status) && WEXITSTATUS(*end->status) == 0) << *end->status;
        EXPECT_EQ(child->pid(), 0);

        const Report r = readReport(report);
        EXPECT_EQ(r.args, QStringList({QStringLiteral("shown name"), report, QStringLiteral("0")}));
        EXPECT_EQ(r.env, QStringLiteral("a b; $(c)"));
        EXPECT_EQ(r.fds, (QMap<int, QString>{{0, QStringLiteral("/dev/null")},
                                             {1, file(QStringLiteral("output"))},
                                             {2, file(QStringLiteral("error"))},
                                             {3, file(QStringLiteral("passed"))}}));
        EXPECT_EQ(r.blocked, c.blocked);
        EXPECT_EQ(r.handled, QString());
        EXPECT_TRUE(r.group);
        EXPECT_EQ(r.session, c.leads == ChildSetup::Leads::Session);
        EXPECT_NE(::getpgid(pid), ::getpgrp()) << "still in the program's group";
    }
    ::close(stray);
    std::signal(SIGINT, ignored);
    std::signal(SIGUSR2, handled);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// A descriptor may stand where another of the child's goes (a pipe end made while the
// program's own standard input was closed is 0): each still lands in its own place. Here a
// forked copy holds four files as its 0 to 3 and starts the probe with 0 and 1 swapped, the
// way the event command's watcher starts the command.
TEST_F(ChildProcessTest, DescriptorsThatStandWhereTheChildsOwnGoEachLandInTheirPlace) {
    const QString report = file(QStringLiteral("report"));
    ChildSetup inner(Probe, {Probe, QFile::encodeName(report)});
    inner.standard(1, 0, 2).pass(3);
    ChildSetup copy;
    copy.standard(openFile(QStringLiteral("a")), openFile(QStringLiteral("b")),
                  openFile(QStringLiteral("c")))
        .pass(openFile(QStringLiteral("d")));
    Result<ChildProcess> child = ChildProcess::fork(copy, [&inner] {
        const pid_t probe = ChildProcess::startFromCopy(inner);
        int status = 0;
        if (probe < 0 || ::waitpid(probe, &status, 0) != probe)
            ::_exit(100);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 101);
    });
    ASSERT_TRUE(child) << child.why().toStdString();
    const std::optional<ChildProcess::Exit> end = child->ended(10000);
    ASSERT_TRUE(end && end->status);
    EXPECT_EQ(*end->status, 0);
    EXPECT_EQ(readReport(report).fds, (QMap<int, QString>{{0, file(QStringLiteral("b"))},
                                                          {1, file(QStringLiteral("a"))},
                                                          {2, file(QStringLiteral("c"))},
                                                          {3, file(QStringLiteral("d"))}}));
}

// A program that cannot be started says why when start() returns, and leaves no child.
TEST_F(ChildProcessTest, AProgramThatCannotStartSaysWhyAtOnce) {
    QFile text(file(QStringLiteral("text")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("echo no interpreter named\n");
    text.close();
    ASSERT_TRUE(text.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    const struct {
        QString program;
        int err;
    } cases[] = {
        {file(QStringLiteral("missing")), ENOENT},
        {file(QStringLiteral("text")), ENOEXEC},
        {dir_.path(), EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        const QByteArray path = QFile::encodeName(c.program);
        const ChildSetup setup(path, {path});
        const Result<ChildProcess> child = ChildProcess::start(setup);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.why(), QString::fromLocal8Bit(std::strerror(c.err)));
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD) << "a child was left behind";
    }
}

// A copy runs its body; its end is collected once, however it ended, and one that does not
// end is ended through its handle.
TEST_F(ChildProcessTest, ACopysEndIsCollectedHoweverItEnds) {
    const ChildSetup setup;
    Result<ChildProcess> quick = ChildProcess::fork(setup, [] { ::_exit(7); });
    ASSERT_TRUE(quick);
    const std::optional<ChildProcess::Exit> ended = quick->ended(10000);
    ASSERT_TRUE(ended && ended->status);
    EXPECT_TRUE(WIFEXITED(*ended->status));
    EXPECT_EQ(WEXITSTATUS(*ended->status), 7);
    const std::optional<ChildProcess::Exit> again = quick->ended();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->status) << "collected twice";

    Result<ChildProcess> waiting = ChildProcess::fork(setup, [] {
        for (;;)
            ::pause();
    });
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(waiting->ended(100));
    EXPECT_GT(waiting->pid(), 0);
    ASSERT_TRUE(waiting->handle().kill());
    const std::optional<ChildProcess::Exit> killed = waiting->ended(-1);
    ASSERT_TRUE(killed && killed->status);
    EXPECT_TRUE(WIFSIGNALED(*killed->status) && WTERMSIG(*killed->status) == SIGKILL);
}

} // namespace
