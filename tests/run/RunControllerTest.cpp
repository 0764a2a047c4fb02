// The run without a window: the controller on a scripted line in virtual time, heard by an
// observer that writes down what it is told, and refuses what a test asks it to.
#include "run/RunController.h"
#include "common/RunState.h"
#include "instruments/Link.h"
#include "instruments/SupplyCommandSet.h"
#include "support/ForwardingLine.h"
#include "support/ProgramFolder.h"
#include "support/ScriptedDvm.h"
#include "support/ScriptedLine.h"
#include "support/TestRig.h"
#include "virtual/VirtualPlatform.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

const char* phaseName(RunPhase p) {
    switch (p) {
    case RunPhase::Idle:
        return "idle";
    case RunPhase::Starting:
        return "starting";
    case RunPhase::RampingUp:
        return "ramping-up";
    case RunPhase::Monitoring:
        return "monitoring";
    case RunPhase::RampingDown:
        return "ramping-down";
    case RunPhase::LeftOn:
        return "left-on";
    }
    return "?";
}

// Writes down the calls that matter to the tests, in order.
struct Heard : RunObserver {
    QStringList calls;
    std::vector<RunPhase> phases;
    std::optional<RampDownEnd> end;
    std::optional<EndRequest> rampedDownBy;
    QStringList records;                           // the lamp test log records asked for
    std::function<Result<void>(float)> refuse;     // refuses a current when it fails
    std::function<void(const PassReport&)> onPass; // after each pass
    std::function<void(float)> onSent;             // after each current that went out
    int alives = 0;                                // signs of life told
    std::optional<int> alivesAtRampDown;           // how many of them before the ramp-down

    void phaseChanged(RunPhase, RunPhase to) override {
        phases.push_back(to);
        calls << QStringLiteral("phase %1").arg(QString::fromLatin1(phaseName(to)));
    }
    Result<void> sending(float current) override {
        calls << QStringLiteral("sending %1").arg(current);
        return refuse ? refuse(current) : Result<void>::done();
    }
    void sent(float current, bool written) override {
        calls << QStringLiteral("sent %1 %2").arg(current).arg(written ? "ok" : "failed");
        if (onSent && written)
            onSent(current);
    }
    void alive() override { ++alives; }
    void rampHeld(float at, const QString&) override { calls << QStringLiteral("held %1").arg(at); }
    void passDone(const PassReport& pass) override {
        calls << QStringLiteral("pass %1").arg(pass.pass);
        if (onPass)
            onPass(pass);
    }
    void endRequested(const EndRequest&, const std::optional<QString>& record) override {
        if (record)
            records << *record;
    }
    void rampDownBegins(const EndRequest& how, bool inRun) override {
        alivesAtRampDown = alives;
        if (inRun)
            rampedDownBy = how;
    }
    void rampDownEnded(const RampDownEnd& e) override { end = e; }

    QStringList only(const QString& prefix) const {
        return calls.filter(QRegularExpression(u'^' + prefix));
    }
};

// A register for 7.9 A on a 0.1 ohm shunt, and a DVM whose shunt reads what the supply was
// last sent through 0.1 ohm: a lamp that follows every command.
// The scripted line behind a USB adapter whose identity a test may change: another adapter
// in the run's port, with a DVM that answers as the run's.
struct AdapterLine : ForwardingLine {
    using ForwardingLine::ForwardingLine;
    AdapterIdentity id;
    AdapterIdentity adapterIdentity() const override { return id; }
};

struct Rig : TestRig {
    ScriptedLine& line = scripted();
    AdapterLine adapter{line};
    ScriptedDvm dvm;
    Link link{adapter, platform};
    RunState state;
    CurrentSupplyCommands supply;
    RunStream stream;
    Heard heard;
    RunController run{platform, link, state, stream, folder.path(), supply, {}};
    double gCal = 0.79;

    Rig() {
        folder.write(QStringLiteral("Resistor.txt"), "\"Current\",7.9\r\n\"A\",\"0.1\"\r\n");
        state.LampName = QStringLiteral("L1");
        state.OutputFileName = QStringLiteral("L1.csv");
        state.CalShuntVoltage = 0.79f;
        dvm.shunt = [this](int) { return 0.1 * lastCurrent(); };
        dvm.serve(line);
        stream.add(heard);
        EXPECT_TRUE(line.open().ok());
    }
    double lastCurrent() const {
        const QStringList sent = line.writtenTexts();
        for (qsizetype i = sent.size() - 1; i >= 0; --i)
            if (sent[i].startsWith(QStringLiteral("PC ")))
                return sent[i].mid(3).chopped(4).toDouble(); // "PC 7.9<CR>"
        return 0;
    }
    // A run as the run start leaves it, ended by "Turn Lamp Off" in pass `stopAt`.
    void runTo(int stopAt) {
        heard.onPass = [this, stopAt](const PassReport& p) {
            if (p.pass == stopAt)
                run.requestEnd({EndRequest::Reason::LampOff, {}});
        };
        ASSERT_TRUE(run.begin().ok());
        state.SupplyCurrent = 0;
        run.shuntBaseline(0.0f);
        run.monitor(gCal);
    }
};

} // namespace

TEST(RunController, TheStreamHearsTheRunStepByStepAndEveryCurrentBeforeItGoes) {
    Rig r;
    r.runTo(3);
    using P = RunPhase;
    EXPECT_EQ(r.heard.phases,
              (std::vector<P>{P::Starting, P::RampingUp, P::Monitoring, P::RampingDown, P::Idle}));
    EXPECT_EQ(r.heard.only(QStringLiteral("pass")), (QStringList{"pass 1", "pass 2", "pass 3"}));
    EXPECT_EQ(r.run.phase(), RunPhase::Idle);
    // Up the ramp every current is announced, then sent; down it, each is told once it went.
    const QStringList up =
        r.heard.calls.mid(0, r.heard.calls.indexOf(QStringLiteral("phase monitoring")));
    const QStringList steps = up.filter(QRegularExpression(QStringLiteral("^(sending|sent)")));
    ASSERT_EQ(steps.size() % 2, 0);
    for (qsizetype i = 0; i < steps.size(); i += 2) {
        const QString current = steps[i].mid(8);
        EXPECT_EQ(steps[i + 1], QStringLiteral("sent %1 ok").arg(current)) << i;
    }
    EXPECT_EQ(steps.last(), QStringLiteral("sent 7.9 ok"));
    ASSERT_TRUE(r.heard.end);
    EXPECT_TRUE(r.heard.end->inRun);
    EXPECT_TRUE(r.heard.end->reached);
    ASSERT_TRUE(r.heard.end->off);
    EXPECT_TRUE(r.heard.end->off->confirmed) << r.heard.end->off->reading.toStdString();
    EXPECT_EQ(r.state.SupplyCurrent, 0.0f);
    EXPECT_EQ(r.folder.lines(QStringLiteral("Data/L1.csv")).size(), 3 + 1);
}

// A step the observer refuses does not go out: the ramp holds where it is and tries again.
TEST(RunController, ARefusedStepHoldsTheRampUntilItIsTaken) {
    Rig r;
    int refusals = 2;
    r.heard.refuse = [&](float current) -> Result<void> {
        if (current > 1.0f && current < 1.1f && refusals > 0) {
            --refusals;
            return Failure(QStringLiteral("the journal cannot be written"));
        }
        return Result<void>::done();
    };
    r.runTo(1);
    EXPECT_EQ(r.heard.only(QStringLiteral("held")), (QStringList{"held 0.9", "held 0.9"}));
    // It went out once, after both refusals, and the ramp went on from there.
    EXPECT_EQ(r.line.writtenTexts().filter(QStringLiteral("PC 1.05")).size(), 1);
    EXPECT_GT(r.heard.calls.indexOf(QStringLiteral("sent 1.05 ok")),
              r.heard.calls.lastIndexOf(QStringLiteral("held 0.9")));
    EXPECT_TRUE(r.heard.calls.contains(QStringLiteral("sent 7.9 ok")));
}

// Every ending asks the same way; its first word counts, and the ending writes the lamp test
// log record where the run's lamp has burnt.
TEST(RunController, EveryEndingAsksTheSameWayAndTheFirstWordCounts) {
    struct Case {
        const char* name;
        std::vector<EndRequest> requests; // in pass 2
        EndRequest::Reason rampedDownBy;
        int records;
    };
    const std::vector<Case> cases = {
        {"lamp off", {{EndRequest::Reason::LampOff, {}}}, EndRequest::Reason::LampOff, 1},
        {"exit", {{EndRequest::Reason::Exit, {}}}, EndRequest::Reason::Exit, 1},
        {"signal, then the button",
         {{EndRequest::Reason::Signal, QStringLiteral("SIGTERM")},
          {EndRequest::Reason::LampOff, {}}},
         EndRequest::Reason::Signal,
         2},
    };
    for (const Case& c : cases) {
        Rig r;
        r.heard.onPass = [&](const PassReport& p) {
            if (p.pass != 2)
                return;
            for (const EndRequest& e : c.requests)
                r.run.requestEnd(e);
            // The exit's confirmation ramps down itself, as the window does.
            if (c.requests.front().reason == EndRequest::Reason::Exit)
                r.run.LampOff();
        };
        ASSERT_TRUE(r.run.begin().ok());
        r.run.monitor(r.gCal);
        ASSERT_TRUE(r.heard.rampedDownBy) << c.name;
        EXPECT_EQ(r.heard.rampedDownBy->reason, c.rampedDownBy) << c.name;
        EXPECT_EQ(r.heard.records.size(), c.records) << c.name;
        EXPECT_EQ(r.heard.only(QStringLiteral("pass")).size(), 2) << c.name;
        EXPECT_EQ(r.run.signalled(), c.rampedDownBy == EndRequest::Reason::Signal) << c.name;
    }
}

// The loop driven on its own (no run begun) has no phases, and its ramp-down no reading.
TEST(RunController, TheLoopOnItsOwnDrivesNoPhaseAndReadsNoOffCheck) {
    Rig r;
    r.heard.onPass = [&](const PassReport& p) {
        if (p.pass == 1)
            r.run.requestEnd({EndRequest::Reason::LampOff, {}});
    };
    r.run.monitor(r.gCal);
    EXPECT_TRUE(r.heard.phases.empty());
    ASSERT_TRUE(r.heard.end);
    EXPECT_FALSE(r.heard.end->inRun);
    EXPECT_FALSE(r.heard.end->off);
    const QStringList texts = r.line.writtenTexts();
    EXPECT_EQ(texts.last(), QStringLiteral("PV 0<CR>"));
}

// A run ended in its ramp-up has no reading of its lamp lit. Its off-check must not make one
// up from the settings: with a register and a calibrated voltage wrong together (100 ohm typed
// for 0.1 ohm) a supply that keeps its current would pass for off.
TEST(RunController, ARampDownBeforeTheFirstPassJudgesOffByTheBaselineNotTheSettings) {
    struct Case {
        const char* name;
        bool supplyFollows;
        bool confirmed;
    };
    for (const Case& c : {Case{"a supply that follows", true, true},
                          Case{"a supply that keeps its current", false, false}}) {
        Rig r;
        r.folder.write(QStringLiteral("Resistor.txt"), "\"Current\",7.9\r\n\"A\",\"100\"\r\n");
        r.state.CalShuntVoltage = 790.0f;
        r.gCal = 790.0;
        // A supply that keeps its current stays at the highest it was sent.
        r.dvm.shunt = [&](int) {
            double highest = 0;
            for (const QString& sent : r.line.writtenTexts())
                if (sent.startsWith(QStringLiteral("PC ")))
                    highest = std::max(highest, sent.mid(3).chopped(4).toDouble());
            return 0.1 * (c.supplyFollows ? r.lastCurrent() : highest);
        };
        r.platform.setMessageResponder([](const QString&) { return Platform::Button::Ok; });
        r.heard.onSent = [&](float current) {
            if (current > 1.4f)
                r.run.requestEnd({EndRequest::Reason::Signal, QStringLiteral("SIGTERM")});
        };
        ASSERT_TRUE(r.run.begin().ok()) << c.name;
        r.state.SupplyCurrent = 0;
        r.run.shuntBaseline(0.0f);
        r.run.monitor(r.gCal);
        EXPECT_TRUE(r.heard.only(QStringLiteral("pass")).isEmpty()) << c.name;
        ASSERT_TRUE(r.heard.end) << c.name;
        EXPECT_TRUE(r.heard.end->reached) << c.name;
        ASSERT_TRUE(r.heard.end->off) << c.name;
        EXPECT_EQ(r.heard.end->off->confirmed, c.confirmed)
            << c.name << ": " << r.heard.end->off->reading.toStdString();
        EXPECT_EQ(r.run.phase(), c.confirmed ? RunPhase::Idle : RunPhase::LeftOn) << c.name;
    }
}

// A ramp-down whose writes fail still says the program is alive at every try: each may wait out
// the port's timeout, and a guard that hears nothing for its limit ends the program.
TEST(RunController, ARampDownThatReachesNobodyStillGivesSignsOfLife) {
    Rig r;
    r.platform.setMessageResponder([](const QString&) { return Platform::Button::Ok; });
    r.heard.onPass = [&](const PassReport& p) {
        if (p.pass == 2) {
            r.run.requestEnd({EndRequest::Reason::LampOff, {}});
            r.line.dead = true;
        }
    };
    ASSERT_TRUE(r.run.begin().ok());
    r.run.monitor(r.gCal);
    ASSERT_TRUE(r.heard.end);
    EXPECT_FALSE(r.heard.end->reached);
    ASSERT_TRUE(r.heard.alivesAtRampDown);
    // Every step of 7.9 A tried, and tried again: each try a sign of life.
    qsizetype refused = 0;
    for (const ScriptedLine::Written& w : r.line.refused())
        refused += w.bytes.startsWith("PC ") ? 1 : 0;
    ASSERT_GT(refused, 10);
    EXPECT_GE(r.heard.alives - *r.heard.alivesAtRampDown, refused);
}

// Another adapter in the run's port, its DVM answering as the run's did: the run's instruments
// are not there, so nothing more goes to that supply, neither from the loop nor from the
// ramp-down.
TEST(RunController, AnotherAdapterBehindThePortGetsNoSupplyCommand) {
    Rig r;
    r.platform.setMessageResponder([](const QString&) { return Platform::Button::Ok; });
    r.adapter.id.serialNumber = QStringLiteral("A1B2C3D4");
    r.run.identified(QString::fromLatin1(ScriptedDvm::Identification).trimmed(),
                     r.adapter.id.text());
    qsizetype writtenBeforeTheSwap = -1;
    r.heard.onPass = [&](const PassReport& p) {
        if (p.pass == 2)
            r.line.dead = true; // the adapter drops out
        if (p.pass == 3) {
            r.line.dead = false; // and another comes back in its place
            r.adapter.id.serialNumber = QStringLiteral("FFEE0011");
            writtenBeforeTheSwap = r.line.writtenTexts().size();
        }
        if (p.pass == 5)
            r.run.requestEnd({EndRequest::Reason::LampOff, {}});
    };
    ASSERT_TRUE(r.run.begin().ok());
    r.run.monitor(r.gCal);
    ASSERT_GE(writtenBeforeTheSwap, 0);
    const QStringList after = r.line.writtenTexts().mid(writtenBeforeTheSwap);
    EXPECT_TRUE(after.filter(QRegularExpression(QStringLiteral("^P[CV] "))).isEmpty())
        << after.join(u' ').toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("*IDN?<CR><LF>"))) << after.join(u' ').toStdString();
    ASSERT_TRUE(r.heard.end);
    EXPECT_FALSE(r.heard.end->reached);
    EXPECT_TRUE(r.heard.end->notReachedWhy.contains(QStringLiteral("other instruments")))
        << r.heard.end->notReachedWhy.toStdString();
    EXPECT_EQ(r.run.phase(), RunPhase::LeftOn);
}
