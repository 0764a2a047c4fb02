#pragma once

#include "instruments/DvmReading.h"
#include "run/MonitorOptions.h"
#include "run/RunObserver.h"
#include "run/RunPhase.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class Link;
class Platform;
class SupplyCommandSet;
struct RunState;

// One lamp run, headless: its phase, the ramp-up, the monitoring loop pass by pass, the
// ramp-down and the reading that confirms it, and the one way every ending asks for the run to
// end. It talks to the instruments through the Link only and knows no widget: whatever else
// a run touches — its journal and guard, the station, the lamp's judge, the window — observes
// it through the RunStream, in the order the stream holds them.
class RunController {
public:
    RunController(Platform& platform, Link& link, RunState& state, RunStream& stream,
                  QString programFolder, const SupplyCommandSet& supply, MonitorOptions options);

    RunPhase phase() const { return phase_; }
    // Between the supply's initialisation and the end of its ramp-down.
    bool drivesTheSupply() const { return ::drivesTheSupply(phase_); }
    // Looks for the program's signals first (set by the window): whether it has been asked to
    // end, so that a run stops at its next step.
    void setSignalCheck(std::function<void()> check) { signalCheck_ = std::move(check); }
    bool endRequested();
    // A signal has asked the program to end.
    bool signalled() const { return signalled_; }

    // --- the run start ---
    // The averaged reading of the run start and the loop: what it read goes into DvmMean,
    // DvmStd and LastAnswer of the run state (nobody else writes them); a figure the reading
    // has nothing to say about keeps its value.
    DvmReading::Outcome ReadDvmAverage(int channel, int count);
    void identified(const QString& dvmReply, const QString& adapter);
    // The run begins to drive the supply, on the port that is open now; fails, with why,
    // when no run can begin here (nothing has been sent then).
    Result<void> begin();
    void shuntBaseline(float volts);
    // The run start stopped short of the lamp: the port closed, the run over.
    void stopBeforeTheLamp();
    // A run left on has been settled (ended) before a new one.
    void leftOnSettled();
    void alive() {
        stream_.tell([](RunObserver& o) { o.alive(); });
    }

    // --- the run proper (Monitor) ---
    // Ramps the lamp up to the register's target current and holds it there, pass after pass,
    // until it is asked to end; then ramps it down and closes the port. A run that fails
    // before its first record is ramped down at once, and the operator is told why. The
    // program's calibrated voltage is read at every pass, as the run state's is.
    void monitor(const double& gCalShuntVoltage);

    // --- the ramp-down (LampOff) ---
    // Ramps the supply down from SupplyCurrent (in a run, a line that failed is opened again
    // once, and only to the run's own instruments), then reads channel 2 once to confirm it.
    void LampOff();

    // --- every ending ---
    // The button's confirmed "Turn Lamp Off", the exit's Yes, a signal, a line lost before the
    // first record: how the run ends is kept (its first word counts), the loop stops at its
    // next step, and the run's lamp test log record goes to the observers as the ending writes
    // it.
    void requestEnd(const EndRequest& request);

private:
    void setPhase(RunPhase phase);
    Result<void> rampUp();
    void startLoop();
    Result<void> pass();
    DvmReading::Outcome read(int channel);
    void reopenPort();
    bool regulate(const DvmReading::Outcome& shunt);
    void noteRefusal(int decision, const DvmReading::Outcome& shunt);
    void writeRunRecord();
    PassReport report() const;
    void abandon(const QString& why);
    bool sameInstruments(const QString& dvmReply, const QString& adapter) const;
    OffCheck::Reference offReference() const;
    static Failure notTurnedOn(const QString& why);
    static Failure lineFailed(const QString& when);

    Platform& platform_;
    Link& link_;
    RunState& s_;
    RunStream& stream_;
    QString programFolder_;
    const SupplyCommandSet& supply_;
    const MonitorOptions options_;
    std::function<void()> signalCheck_;

    RunPhase phase_ = RunPhase::Idle;
    std::optional<EndRequest> ending_; // how the run is being ended
    bool signalled_ = false;           // a signal asked the program to end
    // The run's own instruments and readings, for the ramp-down's checks.
    QString dvmIdentity_;
    QString adapterIdentity_;
    std::optional<float> baselineShunt_;
    std::optional<float> lastShunt_;

    // The loop's.
    const double* gCal_ = nullptr; // the program's global
    float TargetCurrent_ = 0;
    double RegulationBand_ = 0;
    float AvgLampVoltage_ = 0;
    float AvgShuntVoltage_ = 0;
    float PercentDifference_ = 0;
    int PassCount_ = 0;
    QDateTime RunStartTime_;
    qint64 RunStartMs_ = 0;    // the first record, on the clock that does not jump
    bool recording_ = false;   // the first record has been attempted
    QString runFileProblem_;   // why the last record could not be written
    bool lineFailed_ = false;  // this pass's readings ended early
    bool lineLost_ = false;    // ... and the pass before had them all
    bool lineBack_ = false;    // this pass's readings came after a pass whose readings failed
    QString noCorrection_;     // why corrections are refused, while they are
    QString otherInstruments_; // what answers on the port instead of the run's instruments
    PassReport::Correction correction_ = PassReport::Correction::None; // this pass's
    QDateTime RecordTime_; // when this pass's record was written
    bool stoppedInRamp_ = false;
};
