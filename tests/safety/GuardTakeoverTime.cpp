// How long after the program's pipe closes its guard's first ramp-down command arrives, in
// real time: at the bench (its log, looked at every millisecond; the bench itself looks at a
// port nobody has open only every 50 ms) and at a bare pseudo-terminal (the guard's own time),
// with the dead program's lock left behind as a killed program leaves it.
//
//   build/tests/safety/guard_takeover_time [--trials N]

#include "BenchProcess.h"
#include "safety/GuardProtocol.h"
#include "safety/RunJournal.h"
#include "support/StandingRun.h"
#include "support/TestProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

RunJournal journal() {
    return StandingRun::journal(QStringLiteral("T1"), QDateTime::currentDateTime(), 8.0f, 0.3f);
}

bool ignoresTerm(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigIgn:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ULL << (SIGTERM - 1));
    return false;
}

// The run's lock as a program that has died leaves it: its file, naming a process that is
// gone, which the guard must find stale and remove.
bool leaveStaleLock(const QString& folder) {
    const Result<pid_t> gone = StandingRun::deadProcessId();
    return gone && StandingRun::leaveStaleLock(folder, *gone);
}

// The guard started and told of a run; the pipe still open. Nothing when it did not start.
std::unique_ptr<TestProcess> startGuard(const QString& folder) {
    const RunJournal j = journal();
    if (!j.write(folder) || !leaveStaleLock(folder))
        return nullptr;
    auto guard = std::make_unique<TestProcess>(
        QStringLiteral(TESSALINE_PATH),
        QStringList{QString::fromLatin1(GuardProtocol::Option), folder});
    if (!guard->waitForStarted(10000))
        return nullptr;
    for (int i = 0; i < 1000 && !ignoresTerm(guard->processId()); ++i)
        QThread::msleep(10);
    guard->write(GuardProtocol::journalLine(j));
    guard->waitForBytesWritten(5000);
    QThread::msleep(100);
    return guard;
}

// Milliseconds from the pipe's close to the first command in the bench's log; -1 on failure.
double atBench() {
    QTemporaryDir dir;
    BenchProcess bench(dir.path());
    if (!bench.ready())
        return -1;
    const std::unique_ptr<TestProcess> guard = startGuard(dir.path());
    if (!guard)
        return -1;
    QElapsedTimer clock;
    clock.start();
    guard->closeWriteChannel();
    double ms = -1;
    while (clock.elapsed() < 20000) {
        if (!bench.logLines().isEmpty()) {
            ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            break;
        }
        QThread::usleep(1000);
    }
    guard->waitForFinished(20000);
    return ms;
}

// Milliseconds from the pipe's close to the first byte on a pseudo-terminal; -1 on failure.
double atPty() {
    QTemporaryDir dir;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return -1;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    QDir(dir.path()).mkpath(QStringLiteral("ports"));
    QFile::link(QString::fromLocal8Bit(ptsname(master)),
                QDir(dir.path()).filePath(QStringLiteral("ports/com1")));
    double ms = -1;
    if (const std::unique_ptr<TestProcess> guard = startGuard(dir.path())) {
        QElapsedTimer clock;
        clock.start();
        guard->closeWriteChannel();
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 20000) == 1 && (p.revents & POLLIN))
            ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        // Drain the rest of the ramp-down until the guard has gone.
        char buffer[256];
        while (guard->state() != QProcess::NotRunning && !guard->waitForFinished(50))
            while (::read(master, buffer, sizeof buffer) > 0) {
            }
    }
    ::close(slave);
    ::close(master);
    return ms;
}

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty() || ms.front() < 0) {
        std::printf("%s: failed\n", what);
        return;
    }
    std::printf("%s: %zu trials, median %.1f ms, min %.1f ms, max %.1f ms\n", what, ms.size(),
                ms[ms.size() / 2], ms.front(), ms.back());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int trials = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--trials") == 0)
            trials = std::max(1, std::atoi(argv[i + 1]));
    std::vector<double> bench;
    std::vector<double> pty;
    for (int i = 0; i < trials; ++i) {
        bench.push_back(atBench());
        pty.push_back(atPty());
    }
    report("pipe closed -> first command in the bench's log", bench);
    report("pipe closed -> first byte on a pseudo-terminal", pty);
    return 0;
}
