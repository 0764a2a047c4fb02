#include "monitor/Monitor.h"

#include "common/FileUtil.h"
#include "common/NumberFormat.h"
#include "common/RunState.h"
#include "instruments/DvmIdentity.h"
#include "instruments/DvmReading.h"
#include "instruments/Link.h"
#include "instruments/SerialLine.h"
#include "instruments/SupplyCommandSet.h"
#include "monitor/ElapsedTime.h"
#include "monitor/MonitorHost.h"
#include "monitor/RunSupervision.h"
#include "monitor/TextPanel.h"
#include "monitor/TrendPlot.h"
#include "platform/Platform.h"
#include "record/RunFile.h"
#include "regulation/Regulation.h"
#include "settings/ShuntRegister.h"

#include <QDir>

#include <cmath>

#include <optional>

namespace {

constexpr int ReadingsPerChannel = 5;
constexpr int PanelRowsPerPage = 11;
constexpr int VoltageOnWaitMs = 200;
constexpr int RampStepWaitMs = 400;
constexpr int AfterRampClearWaitMs = 400;
constexpr int CorrectionWaitMs = 200;
constexpr int PassClearWaitMs = 200;

const Command ClearStatus{"*CLS", Ending::CrLf};

// One lamp run from the ramp-up to the closed port. Until the first record is written a
// failure abandons the run (the lamp is ramped down and the operator told why); from then on
// the loop rides out every failure until "Turn Lamp Off".
class Run {
public:
    Run(MonitorHost& host, float& calShuntVoltage)
        : host_(host), supervision_(host.supervision()), s_(host.state()), link_(host.link()),
          platform_(host.platform()), supply_(host.supply()), options_(host.monitorOptions()),
          cal_(calShuntVoltage), panel_(host.Picture1(), options_.lampVoltageDecimals),
          plot_(host.Picture2(), options_.recentreVoltScale) {}

    void execute() {
        if (const Result<void> rampedUp = rampUp(); !rampedUp)
            return abandon(rampedUp.why());
        // Asked to end during the ramp-up: the ramp turns into the ramp-down from where it is.
        if (stoppedInRamp_) {
            host_.LampOff();
            link_.line().close();
            return;
        }
        startLoop();
        while (!s_.StopRequested) {
            if (const Result<void> passed = pass(); !passed)
                return abandon(passed.why());
        }
        host_.LampOff();
        link_.line().close();
    }

private:
    Result<void> rampUp() {
        s_.RampStep = Regulation::RampStep;
        RegulationBand_ = Regulation::band(cal_);
        if (!link_.sendAndWait(supply_.voltageOn(), VoltageOnWaitMs))
            return lineFailed(QStringLiteral("as the supply voltage was set"));

        const Result<float> target = ShuntRegister::readTargetCurrent(host_.programFolder());
        if (!target)
            return notTurnedOn(target.why());
        if (!Regulation::isAllowedTarget(*target)) {
            return notTurnedOn(
                QStringLiteral("The target current in the register %1 is %2 A; the lamp takes "
                               "more than 0 A and at most %3 A.\r\n"
                               "Please choose the current again with System, Set System.")
                    .arg(QDir::toNativeSeparators(ShuntRegister::path(host_.programFolder())),
                         NumberText::plainSingle(*target),
                         NumberText::plainSingle(ShuntRegister::MaxCurrent)));
        }
        TargetCurrent_ = *target;
        supervision_.targetRead(TargetCurrent_);

        supervision_.rampUpBegins();
        host_.setRunMenusEnabled(false);
        while (s_.SupplyCurrent < TargetCurrent_) {
            if (host_.endRequested()) {
                stoppedInRamp_ = true;
                return {};
            }
            const float next =
                Regulation::nextRampCurrent(s_.SupplyCurrent, s_.RampStep, TargetCurrent_);
            // A step the journal cannot take first does not go out: the ramp holds where it
            // is, says why, and tries again after the step's wait, the window answering.
            if (const Result<void> journalled = supervision_.sending(next); !journalled) {
                host_.setStatusText(
                    QStringLiteral("Ramp held at %1 A: %2")
                        .arg(NumberText::plainSingle(s_.SupplyCurrent), journalled.why()));
                platform_.processEvents();
                supervision_.alive();
                link_.wait(RampStepWaitMs);
                continue;
            }
            s_.SupplyCurrent = next;
            const bool sent = link_.sendAndWait(supply_.current(next), RampStepWaitMs);
            supervision_.sent(next, sent);
            if (!sent)
                return lineFailed(QStringLiteral("as the current was raised to %1 A")
                                      .arg(NumberText::plainSingle(s_.SupplyCurrent)));
        }
        if (!link_.sendAndWait(ClearStatus, AfterRampClearWaitMs))
            return lineFailed(QStringLiteral("right after the ramp-up"));
        return {};
    }

    void startLoop() {
        supervision_.monitoringBegins();
        panel_.clearWithHeader();
        plot_.clear();
        // A request to end that came before the loop is not lost here.
        s_.StopRequested = host_.endRequested();
        s_.FirstRecord = true;
        host_.setQuitEnabled(true);
        host_.setStartEnabled(false);
    }

    // One pass. Fails with why the run must be abandoned, which can only happen before its
    // first record.
    Result<void> pass() {
        plot_.DrawPlotGrid();
        platform_.processEvents();
        supervision_.alive();
        // After a pass whose line failed, each pass opens the port afresh: an adapter that
        // dropped out usually comes back a moment later, perhaps as another device.
        if (lineFailed_)
            reopenPort();
        // A reading that fails keeps its channel's last value: the record repeats what was
        // last measured, never the other channel's figure.
        const DvmReading::Outcome lamp = read(1);
        if (lamp.completed)
            AvgLampVoltage_ = s_.DvmMean;
        const DvmReading::Outcome shunt = read(2);
        if (shunt.completed)
            AvgShuntVoltage_ = s_.DvmMean;
        const bool failedBefore = lineFailed_;
        lineFailed_ = !(lamp.completed && shunt.completed);
        lineBack_ = failedBefore && !lineFailed_;
        if (!recording_ && lineFailed_)
            return lineFailed(QStringLiteral("during the first readings"));

        correction_ = PassReport::Correction::None;
        if (!regulate(shunt) && !recording_)
            return lineFailed(QStringLiteral("as the first correction was sent"));
        if (!link_.sendAndWait(ClearStatus, PassClearWaitMs) && !recording_)
            return lineFailed(QStringLiteral("during the first pass"));

        recording_ = true;
        WriteRunRecord();
        ++PanelRows_;
        ++PassCount_;
        if (s_.FirstRecord) {
            RunStartTime_ = platform_.now();
            RunStartMs_ = platform_.monotonicMs();
            s_.FirstRecord = false;
            supervision_.firstRecordWritten(RunStartTime_);
        }
        panel_.PrintPanelRow(PassCount_, platform_.now().time(), cal_, AvgShuntVoltage_,
                             AvgLampVoltage_, PercentDifference_);
        plot_.PlotPass(PassCount_, AvgLampVoltage_, PercentDifference_);
        UpdateElapsedTime(report());
        if (PanelRows_ == PanelRowsPerPage) {
            PanelRows_ = 0;
            panel_.clearWithHeader();
        }
        return {};
    }

    // A reading that a serial failure ended early still takes its time: a dead line must not
    // turn the loop into a race of passes that record the last good readings every 200 ms.
    // And the window answers as often as in a healthy pass: its events are processed where
    // the readings that did not happen would have been.
    DvmReading::Outcome read(int channel) {
        const DvmReading::Outcome outcome = host_.ReadDvmAverage(channel, ReadingsPerChannel);
        supervision_.alive();
        if (outcome.completed)
            return outcome;
        int at = outcome.waitedMs;
        for (int reading = 0; reading < ReadingsPerChannel; ++reading) {
            const int point = DvmReading::SelectWaitMs +
                              reading * (DvmReading::ReadWaitMs + DvmReading::AfterReadWaitMs);
            if (point <= outcome.waitedMs)
                continue; // that reading's events were processed before it failed
            link_.wait(point - at);
            platform_.processEvents();
            supervision_.alive();
            at = point;
        }
        link_.wait(DvmReading::fullDurationMs(channel, ReadingsPerChannel) - at);
        return outcome;
    }

    // The port opened again counts only once the DVM identifies itself as the run's (its
    // whole reply, and the adapter where it has an identity): the device behind the run's
    // port may be another stand's now. Until then the port stays closed, and the pass's
    // readings fail as on a line that is gone.
    void reopenPort() {
        SerialLine& line = link_.line();
        line.close();
        otherInstruments_.clear();
        // A port still gone shows as this pass's failed readings.
        if (!line.open())
            return;
        const std::optional<QString> reply = DvmIdentity::ask(link_);
        if (!reply) {
            line.close();
            return;
        }
        const QString adapter = line.adapterIdentity().text();
        if (!supervision_.sameInstruments(*reply, adapter)) {
            otherInstruments_ = reply->isEmpty() ? QStringLiteral("no DVM answers")
                                                 : QStringLiteral("\"%1\" answers").arg(*reply);
            line.close();
        }
    }

    // False only when a correction was due and the line refused it.
    bool regulate(const DvmReading::Outcome& shunt) {
        Regulation::Inputs in;
        in.supplyCurrent = s_.SupplyCurrent;
        in.avgShuntVoltage = AvgShuntVoltage_;
        in.calShuntVoltage = cal_;
        in.band = RegulationBand_;
        in.targetCurrent = TargetCurrent_;
        in.gCalShuntVoltage = host_.globalCalShuntVoltage();
        in.readingTrustworthy = shunt.trustworthy();
        in.step = s_.RampStep;
        const Regulation::Decision d = Regulation::decide(in);
        noteRefusal(d, shunt);
        if (d.kind != Regulation::Decision::Kind::Correct) {
            if (d.kind != Regulation::Decision::Kind::InBand)
                correction_ = PassReport::Correction::Refused;
            return true;
        }
        if (const Result<void> journalled = supervision_.sending(d.current); !journalled) {
            // Nothing goes above what the journal holds: the run keeps its current.
            noCorrection_ = journalled.why();
            correction_ = PassReport::Correction::Refused;
            return true;
        }
        const bool sent = link_.sendAndWait(supply_.current(d.current), CorrectionWaitMs);
        supervision_.sent(d.current, sent);
        // A write that failed leaves the current at what the supply last received.
        if (sent)
            s_.SupplyCurrent = d.current;
        correction_ = sent ? PassReport::Correction::Sent : PassReport::Correction::Failed;
        return sent;
    }

    // A correction that is needed and not made is never silent: the status bar says why
    // until a pass corrects or lies in the band again, and the supervision hears of it.
    void noteRefusal(const Regulation::Decision& d, const DvmReading::Outcome& shunt) {
        using Kind = Regulation::Decision::Kind;
        // A failed line says so itself, and ends no refusal.
        if (!shunt.completed)
            return;
        const float percent = Regulation::percentDifference(AvgShuntVoltage_, cal_);
        QString why;
        if (d.kind == Kind::Implausible) {
            why = std::isfinite(percent)
                      ? QStringLiteral("shunt reading %1 % %2 its calibrated value")
                            .arg(NumberText::fixed(std::fabs(percent), 1),
                                 percent < 0 ? QStringLiteral("below") : QStringLiteral("above"))
                      : QStringLiteral("shunt reading beyond any plausible value");
        } else if (d.kind == Kind::Untrusted || d.kind == Kind::NotFinite) {
            why = QStringLiteral("the DVM gave no usable shunt reading");
        }
        noCorrection_ = why;
    }

    void WriteRunRecord() {
        PercentDifference_ = Regulation::percentDifference(AvgShuntVoltage_, cal_);
        const RunFile::Values values{platform_.now(), AvgLampVoltage_, cal_, AvgShuntVoltage_,
                                     PercentDifference_};
        RecordTime_ = values.at;
        runFileProblem_ =
            RunFile::append(FileUtil::dataFolder(host_.programFolder()), s_.OutputFileName,
                            RunFile::record(values, options_.lampVoltageDecimals))
                .why();
    }

    PassReport report() const {
        PassReport r;
        r.pass = PassCount_;
        r.at = RecordTime_;
        r.lampVoltage = AvgLampVoltage_;
        r.shuntVoltage = AvgShuntVoltage_;
        r.percentDifference = PercentDifference_;
        r.supplyCurrent = s_.SupplyCurrent;
        r.correction = correction_;
        r.refusedWhy = noCorrection_;
        r.lineFailed = lineFailed_;
        r.lineBack = lineBack_;
        r.recordProblem = runFileProblem_;
        r.otherInstruments = otherInstruments_;
        r.elapsedMs = platform_.monotonicMs() - RunStartMs_;
        return r;
    }

    void UpdateElapsedTime(const PassReport& pass) {
        const SupervisionNote note = supervision_.passDone(pass);
        // On the clock that does not jump: a wall clock set back shows no 00:00:00.
        s_.ElapsedText = ElapsedTime::between(RunStartMs_, platform_.monotonicMs());
        ElapsedTime::Conditions c;
        c.runFileProblem = runFileProblem_;
        c.lineFailed = lineFailed_;
        c.lineBack = lineBack_;
        // While the line is down its own message says why nothing is corrected.
        c.noCorrection = lineFailed_ ? QString() : noCorrection_;
        c.noGuard = note.noGuard;
        c.guardBack = note.guardBack;
        c.lamp = note.lamp;
        c.otherInstruments = otherInstruments_;
        host_.setStatusText(ElapsedTime::statusText(s_.ElapsedText, c));
    }

    // The lamp is ramped down first; only then may a box stand in the way.
    void abandon(const QString& why) {
        host_.LampOff();
        link_.line().close();
        platform_.messageBox(why, Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
    }

    static Failure notTurnedOn(const QString& why) {
        return Failure(QStringLiteral("The lamp was not turned on.\r\n") + why);
    }

    static Failure lineFailed(const QString& when) {
        return Failure(QStringLiteral("The serial line to the instruments failed %1; the run has "
                                      "been stopped.\r\n"
                                      "The ramp-down to 0 A may not have reached the supply: "
                                      "please check the lamp and switch the supply off by hand if "
                                      "it is still on.")
                           .arg(when));
    }

    MonitorHost& host_;
    RunSupervision& supervision_;
    RunState& s_;
    Link& link_;
    Platform& platform_;
    const SupplyCommandSet& supply_;
    const MonitorOptions options_;
    float& cal_; // the window's CalShuntVoltage, read at every use
    TextPanel panel_;
    TrendPlot plot_;

    float TargetCurrent_ = 0;
    double RegulationBand_ = 0;
    float AvgLampVoltage_ = 0;
    float AvgShuntVoltage_ = 0;
    float PercentDifference_ = 0;
    int PassCount_ = 0;
    int PanelRows_ = 0;
    QDateTime RunStartTime_;
    qint64 RunStartMs_ = 0;    // the first record, on the clock that does not jump
    bool recording_ = false;   // the first record has been attempted
    QString runFileProblem_;   // why the last record could not be written
    bool lineFailed_ = false;  // this pass's readings ended early
    bool lineBack_ = false;    // this pass's readings came after a pass whose line failed
    QString noCorrection_;     // why corrections are refused, while they are
    QString otherInstruments_; // what answers on the port instead of the run's instruments
    PassReport::Correction correction_ = PassReport::Correction::None; // this pass's
    QDateTime RecordTime_; // when this pass's record was written
    bool stoppedInRamp_ = false;
};

} // namespace

void Monitor(MonitorHost& host, float& CalShuntVoltage) {
    Run(host, CalShuntVoltage).execute();
}
