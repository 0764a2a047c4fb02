/*
 * Runs the bench as a child process and follows it through two files in its folder, one for
 * printed output and one for the log. The constructor blocks until a complete ready line names the
 * device; on failure device_ stays empty, so callers test ready() first. The readers reopen their
 * file on every call, so they still work after stop(), and the waiting methods poll them against a
 * deadline.
 */
#include "BenchProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

BenchProcess::BenchProcess(const QString& folder, const QStringList& extraArgs, int port)
    : linkPath_(QDir(folder).filePath(QStringLiteral("ports/com%1").arg(port))),
      logPath_(QDir(folder).filePath(QStringLiteral("bench%1.log").arg(port))),
      outputPath_(QDir(folder).filePath(QStringLiteral("bench%1.out").arg(port))),
      // Its output goes to a file: a pipe that nobody drains while a long test runs would fill
      // up and stop the bench in the middle of a reply.
      process_(program(),
               QStringList{QStringLiteral("--folder"), folder, QStringLiteral("--port"),
                           QString::number(port), QStringLiteral("--log"), logPath_} +
                   extraArgs,
               TestProcess::Setup::outputTo(outputPath_)) {
    if (!process_.waitForStarted(10000))
        return;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
        const QStringList lines = output().split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            // The last piece may be half written. "ready /dev/pts/5\n" splits into that line and
            // an empty last piece, so it counts; a lone "ready /dev/pt" is itself the last piece
            // and waits for the next round.
            if (line.startsWith(QLatin1String("ready ")) && lines.last() != line) {
                device_ = line.mid(6).trimmed();
                return;
            }
        }
        QThread::msleep(10);
    }
}

BenchProcess::~BenchProcess() {
    if (process_.state() != QProcess::NotRunning)
        stop();
}

int BenchProcess::stop() {
    process_.terminate();
    // A bench that outlasts the wait is killed and reported as -1; the second wait lets Qt collect
    // the ended child.
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
        return -1;
    }
    // exitCode() means nothing after a crash, so that becomes -1 too.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QStringList BenchProcess::logLines() const {
    QFile f(logPath_);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList BenchProcess::waitForLogLines(int count, int ms) const {
    QDeadlineTimer deadline(ms);
    QStringList lines = logLines();
    // At the deadline the caller gets what is there, possibly fewer than count lines.
    while (lines.size() < count && !deadline.hasExpired()) {
        QThread::msleep(20);
        lines = logLines();
    }
    return lines;
}

QString BenchProcess::output() const {
    QFile f(outputPath_);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll());
}

QString BenchProcess::waitForOutputLine(const QString& text, int ms) const {
    QDeadlineTimer deadline(ms);
    for (;;) {
        // The last piece has no line end yet: it may still be half written.
        QStringList lines = output().split(QLatin1Char('\n'));
        lines.removeLast();
        for (const QString& line : lines) {
            if (line.contains(text))
                return line;
        }
        // Tested after the search, so the output is looked at once even with ms = 0.
        if (deadline.hasExpired())
            return {};
        QThread::msleep(20);
    }
}

QString BenchProcess::program() {
    return QStringLiteral(TESSALINE_BENCH_PATH);
}

int BenchProcess::runToEnd(const QStringList& args, QString* stderrText, QString* stdoutText) {
    const TestProcess::Ran ran = TestProcess::run(program(), args, 10000);
    if (stderrText)
        *stderrText = QString::fromLocal8Bit(ran.err);
    if (stdoutText)
        *stdoutText = QString::fromLocal8Bit(ran.out);
    return ran.status;
}
