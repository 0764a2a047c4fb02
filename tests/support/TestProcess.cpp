/*
 * Runs helper programs for tests by blocking waits instead of an event loop. The constructor
 * applies the setup and starts the program, the waiting methods let QProcess notice its end, and
 * the destructor kills what still runs. run() joins these steps into one call.
 */
#include "support/TestProcess.h"

#include <csignal>

TestProcessSetup TestProcessSetup::inEnvironment(QProcessEnvironment environment) {
    TestProcessSetup s;
    s.environment = std::move(environment);
    return s;
}

TestProcessSetup TestProcessSetup::outputTo(QString file) {
    TestProcessSetup s;
    s.outputFile = std::move(file);
    return s;
}

TestProcessSetup TestProcessSetup::merged() {
    TestProcessSetup s;
    s.mergedChannels = true;
    return s;
}

TestProcess::TestProcess(const QString& program, const QStringList& arguments, const Setup& setup) {
    if (setup.environment)
        setProcessEnvironment(*setup.environment);
    if (!setup.outputFile.isEmpty())
        setStandardOutputFile(setup.outputFile);
    if (setup.mergedChannels)
        setProcessChannelMode(QProcess::MergedChannels);
    // Comes last because environment, output file and channel mode only affect a program started
    // after they are set.
    start(program, arguments);
}

TestProcess::~TestProcess() {
    if (state() != QProcess::NotRunning) {
        kill();
        waitForFinished(5000);
    }
}

void TestProcess::signal(int sig) {
    // processId() is 0 when nothing runs, and kill(0, sig) would signal the test's own process
    // group.
    if (state() == QProcess::Running)
        ::kill(pid(), sig);
}

bool TestProcess::running() {
    // Without an event loop state() can be out of date; the zero wait takes in an end that has
    // already happened. It also returns false for a process that ended earlier, hence the second
    // condition.
    return !waitForFinished(0) && state() == QProcess::Running;
}

int TestProcess::finish(int ms) {
    // waitForFinished() returns false for a process that has already ended, so the state is asked
    // first.
    if (state() != QProcess::NotRunning && !waitForFinished(ms))
        return -1;
    return exitStatus() == QProcess::NormalExit ? exitCode() : -1;
}

// The file must exist, as 'r+' does not create it. Wait for "locked" before relying on the lock;
// destroying the returned object kills the holder and so frees it.
TestProcess lockHolder(const QString& file) {
    return TestProcess(QStringLiteral("python3"), {QStringLiteral("-c"),
                                                   QStringLiteral("import fcntl, sys, time\n"
                                                                  "f = open(sys.argv[1], 'r+')\n"
                                                                  "fcntl.flock(f, fcntl.LOCK_EX)\n"
                                                                  "print('locked', flush=True)\n"
                                                                  "time.sleep(300)\n"),
                                                   file});
}

TestProcess::Ran TestProcess::run(const QString& program, const QStringList& arguments,
                                  int timeoutMs, const Setup& setup) {
    TestProcess p(program, arguments, setup);
    Ran r;
    // On a timeout the status stays -1 and both outputs empty, and the destructor of p kills the
    // program.
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.status = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}
