#pragma once

#include "app/Module1.h"
#include "app/SignalWatch.h"
#include "app/frmMain.h"
#include "bench/BenchConfig.h"
#include "bench/BenchLine.h"
#include "bench/BenchModel.h"
#include "support/ProgramFolder.h"
#include "support/RecordingGuard.h"
#include "support/ScriptedLine.h"
#include "virtual/VirtualPlatform.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class ReleaseDescription;

// The real main window of either release, off-screen in virtual time, in a fresh program
// folder, on a scripted line or on the simulated bench: the one rig of the window tests.
class WindowRig {
public:
    // The program folder's files as a test wants them; a null text writes nothing.
    struct Files {
        QByteArray shuntRegister; // Resistor.txt
        QByteArray settings;      // LampCal.ini
    };
    // A register of one system "A" at `current` amperes, and settings on Comm 1 for
    // `calShuntVoltage`: the system's resistance is the one that gives that voltage at that
    // current (0.1 ohm for 8 A and 0.8 V), as a program that set them together leaves them.
    static Files oneSystem(const QByteArray& current, const QByteArray& calShuntVoltage);
    static QByteArray resistanceFor(const QByteArray& current, const QByteArray& calShuntVoltage);
    // LampCal.ini on `port` with a bare calibrated shunt voltage.
    static QByteArray settings(const QByteArray& calShuntVoltage, int port = 1);

    static QDateTime defaultStart() { return QDateTime(QDate(2012, 1, 23), QTime(10, 0, 0)); }

    explicit WindowRig(const ReleaseDescription& release, const Files& files = {},
                       const QDateTime& start = defaultStart());
    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;

    // The line the window is given, made on first use and moving with the virtual clock:
    // one that records every write and answers from a script, or the simulated bench.
    ScriptedLine& scripted();
    BenchLine& bench(const BenchConfig& config = {});
    BenchModel& model() { return *model_; }

    // Real handlers of SIGTERM, SIGINT and SIGHUP for the window to heed (call before
    // open()): a test raises a signal and the window reads it where the program would. The
    // window reads them inside every event processing and every box, as Qt's event loop
    // would run the watch's notifier there.
    SignalWatch& watchSignals();

    // Builds the window on `line` (one of the above, or one that stands for it) and runs
    // its first activation.
    frmMain& open(SerialLine& line);
    // ... watched by `guard` (a real one) instead of the recording guard.
    frmMain& open(SerialLine& line, RunGuard& guard);
    frmMain& open() { return open(line_ ? static_cast<SerialLine&>(*line_) : bench()); }

    // Runs `hook` inside every event processing, after those added before.
    void onEvents(std::function<void()> hook) { hooks_.push_back(std::move(hook)); }
    void clearEvents() { hooks_.clear(); }
    // Confirms "Turn Lamp Off" at the first event processing where the button can be
    // clicked and `when` holds; replaces the condition set before.
    void stopWhen(std::function<bool()> when);
    // ... at or after virtual time `ms`.
    void stopAt(qint64 ms);
    bool stopped() const { return stopped_; }
    // Answers the run-start questions of either release when no answer is scripted.
    void answerNames(const QString& lamp = QStringLiteral("L1"),
                     const QString& number = QStringLiteral("071"),
                     const QString& file = QStringLiteral("LampCal.CSV"));

    const ReleaseDescription& release;
    ProgramFolder folder;
    VirtualPlatform platform;
    Module1 module;
    RecordingGuard guard;
    std::unique_ptr<frmMain> w;

private:
    void duringEvents();

    std::unique_ptr<ScriptedLine> line_;
    std::unique_ptr<BenchModel> model_;
    std::unique_ptr<BenchLine> bench_;
    std::unique_ptr<SignalWatch> signals_;
    std::vector<std::function<void()>> hooks_;
    std::function<bool()> stopWhen_;
    bool stopped_ = false;
};
