#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

// How a test starts its program.
struct TestProcessSetup {
    // Its environment; the test's own when not given.
    std::optional<QProcessEnvironment> environment;
    // Where its standard output goes instead of a pipe, which a long test that does not
    // drain it would fill up until the program stands still.
    QString outputFile;
    // Its standard error in the same channel as its output.
    bool mergedChannels = false;

    static TestProcessSetup inEnvironment(QProcessEnvironment environment);
    static TestProcessSetup outputTo(QString file);
    static TestProcessSetup merged();
};

// A program a test starts — a built program or tool, a helper of the tests, python3,
// promtool — as a QProcess without an event loop, started at once. It is never left behind:
// one that still runs when it goes out of scope is killed (SIGKILL) and waited for.
class TestProcess : public QProcess {
public:
    using Setup = TestProcessSetup;

    TestProcess(const QString& program, const QStringList& arguments, const Setup& setup = {});
    ~TestProcess() override;

    pid_t pid() const { return static_cast<pid_t>(processId()); }
    // Sends `sig` while it runs.
    void signal(int sig);
    // Whether it runs still (and has not just ended unseen).
    bool running();
    // Waits up to `ms` for its end: its exit code, or -1 when it ended by a signal or still
    // runs.
    int finish(int ms = 30000);

    // What a program that ran to its end left.
    struct Ran {
        int status = -1; // its exit code; -1 when it did not end normally within the time
        QByteArray out;
        QByteArray err;
    };
    // Runs `program` to its end; one that takes longer than `timeoutMs` is killed.
    static Ran run(const QString& program, const QStringList& arguments, int timeoutMs = 60000,
                   const Setup& setup = {});
};

// Another process that takes the kernel lock (flock) of `file`, says "locked" on its standard
// output once it holds it, and keeps it for five minutes.
TestProcess lockHolder(const QString& file);
