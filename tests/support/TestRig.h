#pragma once

#include "bench/BenchConfig.h"
#include "bench/BenchLine.h"
#include "bench/BenchModel.h"
#include "support/ProgramFolder.h"
#include "support/RecordingGuard.h"
#include "support/ScriptedLine.h"
#include "virtual/VirtualPlatform.h"

#include <QByteArray>
#include <QDateTime>

#include <functional>
#include <memory>
#include <vector>

// The one shape of the tests that run the program's parts in virtual time: a fresh program
// folder, the virtual platform, the line (scripted or the simulated bench), the guard
// stand-in, and what runs inside every event processing. A test without a window uses it as
// it is; WindowRig derives from it and adds the window, only when a test opens one.
class TestRig {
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

    explicit TestRig(const Files& files = {}, const QDateTime& start = defaultStart());
    TestRig(const TestRig&) = delete;
    TestRig& operator=(const TestRig&) = delete;
    virtual ~TestRig();

    // The line, made on first use and moving with the virtual clock: one that records every
    // write and answers from a script, or the simulated bench.
    ScriptedLine& scripted();
    BenchLine& bench(const BenchConfig& config = {});
    BenchModel& model() { return *model_; }
    // The scripted line when a test has made it, the simulated bench otherwise.
    SerialLine& defaultLine();

    // Runs `hook` inside every event processing, after those added before.
    void onEvents(std::function<void()> hook) { hooks_.push_back(std::move(hook)); }
    void clearEvents() { hooks_.clear(); }

    ProgramFolder folder;
    VirtualPlatform platform;
    RecordingGuard guard;

protected:
    // What every event processing runs; a rig with a window adds the window's part.
    virtual void duringEvents();

private:
    std::unique_ptr<ScriptedLine> line_;
    std::unique_ptr<BenchModel> model_;
    std::unique_ptr<BenchLine> bench_;
    std::vector<std::function<void()>> hooks_;
};
