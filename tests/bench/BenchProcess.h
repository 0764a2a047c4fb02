#pragma once

#include "support/TestProcess.h"

#include <QString>
#include <QStringList>

// The built tessaline-bench as a child process serving a pseudo-terminal, linked as
// ports/com<port> in `folder`. Stopped with SIGTERM when it goes out of scope.
class BenchProcess {
public:
    BenchProcess(const QString& folder, const QStringList& extraArgs = {}, int port = 1);
    ~BenchProcess();

    // Whether the bench printed its "ready" line.
    bool ready() const { return !device_.isEmpty(); }
    QString device() const { return device_; }
    QString linkPath() const { return linkPath_; }
    // SIGTERM, then waits; the exit code, or -1 when it did not end normally.
    int stop();
    // The lines of its --log file so far.
    QStringList logLines() const;
    // Waits up to `ms` until the log holds at least `count` lines.
    QStringList waitForLogLines(int count, int ms = 3000) const;
    // Everything it has printed so far.
    QString output() const;
    // Waits up to `ms` for a whole line of its output that holds `text`; the line without
    // its end, or an empty text.
    QString waitForOutputLine(const QString& text, int ms = 10000) const;

    // The built tessaline-bench.
    static QString program();
    // Runs the bench with `args` to its end (for --help and arguments it refuses).
    static int runToEnd(const QStringList& args, QString* stderrText,
                        QString* stdoutText = nullptr);

private:
    QString linkPath_;
    QString logPath_;
    QString outputPath_;
    TestProcess process_;
    QString device_;
};
