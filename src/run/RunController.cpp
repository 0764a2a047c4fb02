#include "run/RunController.h"

#include "common/FileUtil.h"
#include "common/NumberFormat.h"
#include "common/RunState.h"
#include "instruments/DvmIdentity.h"
#include "instruments/Link.h"
#include "instruments/SerialLine.h"
#include "instruments/SupplyCommandSet.h"
#include "instruments/SupplyRamp.h"
#include "platform/Platform.h"
#include "record/RunFile.h"
#include "regulation/Regulation.h"
#include "run/ElapsedTime.h"
#include "settings/ShuntRegister.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace {

constexpr int ReadingsPerChannel = 5;
constexpr int VoltageOnWaitMs = 200;
constexpr int RampStepWaitMs = 400;
constexpr int AfterRampClearWaitMs = 400;
constexpr int CorrectionWaitMs = 200;
constexpr int PassClearWaitMs = 200;

const Command ClearStatus{"*CLS", Ending::CrLf};

} // namespace

RunController::RunController(Platform& platform, Link& link, RunState& state, RunStream& stream,
                             QString programFolder, const SupplyCommandSet& supply,
                             MonitorOptions options)
    : platform_(platform), link_(link), s_(state), stream_(stream),
      programFolder_(std::move(programFolder)), supply_(supply), options_(options) {}

void RunController::setPhase(RunPhase phase) {
    if (phase == phase_)
        return;
    const RunPhase from = phase_;
    phase_ = phase;
    stream_.tell([from, phase](RunObserver& o) { o.phaseChanged(from, phase); });
}

bool RunController::endRequested() {
    if (signalCheck_)
        signalCheck_();
    return signalled_;
}

// --- the run start ---

DvmReading::Outcome RunController::ReadDvmAverage(int channel, int count) {
    const DvmReading::Outcome read = DvmReading::ReadDvmAverage(link_, channel, count);
    if (read.mean)
        s_.DvmMean = *read.mean;
    if (read.deviation)
        s_.DvmStd = *read.deviation;
    if (read.lastReply)
        s_.LastAnswer = *read.lastReply;
    return read;
}

void RunController::identified(const QString& dvmReply, const QString& adapter) {
    dvmIdentity_ = dvmReply;
    adapterIdentity_ = adapter;
    stream_.tell([&](RunObserver& o) { o.identified(dvmReply, adapter); });
}

Result<void> RunController::begin() {
    ending_.reset();
    baselineShunt_.reset();
    lastShunt_.reset();
    TargetCurrent_ = 0;
    const QDateTime start = platform_.now();
    if (const Result<void> begun =
            stream_.ask([&start](RunObserver& o) { return o.runBegins(start); });
        !begun)
        return begun;
    setPhase(RunPhase::Starting);
    return Result<void>::done();
}

void RunController::shuntBaseline(float volts) {
    baselineShunt_ = volts;
    stream_.tell([volts](RunObserver& o) { o.shuntBaseline(volts); });
}

void RunController::stopBeforeTheLamp() {
    link_.line().close();
    if (phase_ != RunPhase::Starting)
        return;
    setPhase(RunPhase::Idle);
    stream_.tell([](RunObserver& o) { o.runEndedBeforeTheLamp(); });
}

void RunController::leftOnSettled() {
    if (phase_ == RunPhase::LeftOn)
        setPhase(RunPhase::Idle);
}

bool RunController::sameInstruments(const QString& dvmReply, const QString& adapter) const {
    return DvmIdentity::sameDvm(dvmIdentity_, dvmReply) &&
           (adapterIdentity_.isEmpty() || adapter == adapterIdentity_);
}

// --- every ending ---

void RunController::requestEnd(const EndRequest& request) {
    // The first word of a run counts; a second signal changes nothing.
    if (drivesTheSupply() && !ending_)
        ending_ = request;
    std::optional<QString> record;
    switch (request.reason) {
    case EndRequest::Reason::LampOff:
        s_.StopRequested = true;
        record = s_.ElapsedText;
        break;
    case EndRequest::Reason::Exit:
        // A run ended here still gets its record, as "Turn Lamp Off" would give it: otherwise
        // its burning hours are lost from the lamp test log.
        if (phase_ == RunPhase::Monitoring)
            record = s_.ElapsedText;
        break;
    case EndRequest::Reason::Signal:
        signalled_ = true;
        if (phase_ == RunPhase::Monitoring) {
            // In the loop: what a confirmed "Turn Lamp Off" does.
            s_.StopRequested = true;
            record = s_.ElapsedText;
        } else if (phase_ == RunPhase::RampingUp && s_.SupplyCurrent > 0.0f) {
            // In the ramp-up the lamp burns, though no pass has shown a time yet.
            record = ElapsedTime::text(0);
        }
        break;
    case EndRequest::Reason::LostLine:
        break;
    }
    stream_.tell([&](RunObserver& o) { o.endRequested(request, record); });
}

// --- the run proper ---

void RunController::monitor(const double& gCalShuntVoltage) {
    gCal_ = &gCalShuntVoltage;
    PassCount_ = 0;
    recording_ = false;
    runFileProblem_.clear();
    lineFailed_ = lineLost_ = lineBack_ = false;
    noCorrection_.clear();
    otherInstruments_.clear();
    stoppedInRamp_ = false;
    // Until its first pass shows a time, a run has burned for no time of its own: a stop
    // before then must not record the session's previous run's duration (or none at all).
    s_.ElapsedText = ElapsedTime::text(0);

    if (const Result<void> rampedUp = rampUp(); !rampedUp)
        return abandon(rampedUp.why());
    // Asked to end during the ramp-up: the ramp turns into the ramp-down from where it is.
    if (stoppedInRamp_) {
        LampOff();
        link_.line().close();
        return;
    }
    startLoop();
    while (!s_.StopRequested) {
        if (const Result<void> passed = pass(); !passed)
            return abandon(passed.why());
    }
    LampOff();
    link_.line().close();
}

Result<void> RunController::rampUp() {
    s_.RampStep = Regulation::RampStep;
    RegulationBand_ = Regulation::band(s_.CalShuntVoltage);
    if (!link_.sendAndWait(supply_.voltageOn(), VoltageOnWaitMs))
        return lineFailed(QStringLiteral("as the supply voltage was set"));

    const Result<float> target = ShuntRegister::readTargetCurrent(programFolder_);
    if (!target)
        return notTurnedOn(target.why());
    if (!Regulation::isAllowedTarget(*target)) {
        return notTurnedOn(
            QStringLiteral("The target current in the register %1 is %2 A; the lamp takes "
                           "more than 0 A and at most %3 A.\r\n"
                           "Please choose the current again with System, Set System.")
                .arg(QDir::toNativeSeparators(ShuntRegister::path(programFolder_)),
                     NumberText::plainSingle(*target),
                     NumberText::plainSingle(ShuntRegister::MaxCurrent)));
    }
    TargetCurrent_ = *target;
    stream_.tell([this](RunObserver& o) { o.targetRead(TargetCurrent_); });

    // Only a run that began has phases: the loop driven on its own drives no journal.
    if (phase_ == RunPhase::Starting)
        setPhase(RunPhase::RampingUp);
    stream_.tell([](RunObserver& o) { o.rampUpBegins(); });
    while (s_.SupplyCurrent < TargetCurrent_) {
        if (endRequested()) {
            stoppedInRamp_ = true;
            return {};
        }
        const float next =
            Regulation::nextRampCurrent(s_.SupplyCurrent, s_.RampStep, TargetCurrent_);
        // A step the journal cannot take first does not go out: the ramp holds where it is,
        // says why, and tries again after the step's wait, the window answering.
        if (const Result<void> journalled =
                stream_.ask([next](RunObserver& o) { return o.sending(next); });
            !journalled) {
            stream_.tell([&](RunObserver& o) { o.rampHeld(s_.SupplyCurrent, journalled.why()); });
            platform_.processEvents();
            alive();
            link_.wait(RampStepWaitMs);
            continue;
        }
        s_.SupplyCurrent = next;
        const bool sent = link_.sendAndWait(supply_.current(next), RampStepWaitMs);
        stream_.tell([next, sent](RunObserver& o) { o.sent(next, sent); });
        if (!sent)
            return lineFailed(QStringLiteral("as the current was raised to %1 A")
                                  .arg(NumberText::plainSingle(s_.SupplyCurrent)));
    }
    if (!link_.sendAndWait(ClearStatus, AfterRampClearWaitMs))
        return lineFailed(QStringLiteral("right after the ramp-up"));
    return {};
}

void RunController::startLoop() {
    if (phase_ == RunPhase::RampingUp)
        setPhase(RunPhase::Monitoring);
    stream_.tell([](RunObserver& o) { o.loopBegins(); });
    // A request to end that came before the loop is not lost here.
    s_.StopRequested = endRequested();
    s_.FirstRecord = true;
}

// One pass. Fails with why the run must be abandoned, which can only happen before its first
// record.
Result<void> RunController::pass() {
    stream_.tell([this](RunObserver& o) { o.passBegins(PassCount_ + 1); });
    platform_.processEvents();
    alive();
    // After a pass whose line failed, each pass opens the port afresh: an adapter that
    // dropped out usually comes back a moment later, perhaps as another device.
    if (lineFailed_)
        reopenPort();
    // A reading that fails keeps its channel's last value: the record repeats what was last
    // measured, never the other channel's figure.
    const DvmReading::Outcome lamp = read(1);
    if (lamp.completed && lamp.mean)
        AvgLampVoltage_ = *lamp.mean;
    const DvmReading::Outcome shunt = read(2);
    if (shunt.completed && shunt.mean)
        AvgShuntVoltage_ = *shunt.mean;
    const bool failedBefore = lineFailed_;
    lineFailed_ = !(lamp.completed && shunt.completed);
    lineLost_ = lineFailed_ && !failedBefore;
    lineBack_ = failedBefore && !lineFailed_;
    if (!recording_ && lineFailed_)
        return lineFailed(QStringLiteral("during the first readings"));

    correction_ = PassReport::Correction::None;
    if (!regulate(shunt) && !recording_)
        return lineFailed(QStringLiteral("as the first correction was sent"));
    if (!link_.sendAndWait(ClearStatus, PassClearWaitMs) && !recording_)
        return lineFailed(QStringLiteral("during the first pass"));

    recording_ = true;
    writeRunRecord();
    ++PassCount_;
    if (s_.FirstRecord) {
        RunStartTime_ = platform_.now();
        RunStartMs_ = platform_.monotonicMs();
        s_.FirstRecord = false;
        stream_.tell([this](RunObserver& o) { o.firstRecordWritten(RunStartTime_); });
    }
    // The ramp-down is judged against what the run read with its lamp lit.
    if (!lineFailed_ && std::isfinite(AvgShuntVoltage_))
        lastShunt_ = AvgShuntVoltage_;
    // On the clock that does not jump: a wall clock set back shows no 00:00:00.
    s_.ElapsedText = ElapsedTime::between(RunStartMs_, platform_.monotonicMs());
    const PassReport r = report();
    stream_.tell([&r](RunObserver& o) { o.passDone(r); });
    return {};
}

// A reading that a serial failure ended early still takes its time: a dead line must not turn
// the loop into a race of passes that record the last good readings every 200 ms. And the
// window answers as often as in a healthy pass: its events are processed where the readings
// that did not happen would have been.
DvmReading::Outcome RunController::read(int channel) {
    const DvmReading::Outcome outcome = ReadDvmAverage(channel, ReadingsPerChannel);
    alive();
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
        alive();
        at = point;
    }
    link_.wait(DvmReading::fullDurationMs(channel, ReadingsPerChannel) - at);
    return outcome;
}

// The port opened again counts only once the DVM identifies itself as the run's (its whole
// reply, and the adapter where it has an identity): the device behind the run's port may be
// another stand's now. Until then the port stays closed, and the pass's readings fail as on a
// line that is gone.
void RunController::reopenPort() {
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
    if (!sameInstruments(*reply, line.adapterIdentity().text())) {
        otherInstruments_ = reply->isEmpty() ? QStringLiteral("no DVM answers")
                                             : QStringLiteral("\"%1\" answers").arg(*reply);
        line.close();
    }
}

// False only when a correction was due and the line refused it.
bool RunController::regulate(const DvmReading::Outcome& shunt) {
    Regulation::Inputs in;
    in.supplyCurrent = s_.SupplyCurrent;
    in.avgShuntVoltage = AvgShuntVoltage_;
    in.calShuntVoltage = s_.CalShuntVoltage;
    in.band = RegulationBand_;
    in.targetCurrent = TargetCurrent_;
    in.gCalShuntVoltage = *gCal_;
    in.readingTrustworthy = shunt.trustworthy();
    in.step = s_.RampStep;
    const Regulation::Decision d = Regulation::decide(in);
    noteRefusal(static_cast<int>(d.kind), shunt);
    if (d.kind != Regulation::Decision::Kind::Correct) {
        if (d.kind != Regulation::Decision::Kind::InBand)
            correction_ = PassReport::Correction::Refused;
        return true;
    }
    if (const Result<void> journalled =
            stream_.ask([&d](RunObserver& o) { return o.sending(d.current); });
        !journalled) {
        // Nothing goes above what the journal holds: the run keeps its current.
        noCorrection_ = journalled.why();
        correction_ = PassReport::Correction::Refused;
        return true;
    }
    const bool sent = link_.sendAndWait(supply_.current(d.current), CorrectionWaitMs);
    stream_.tell([&d, sent](RunObserver& o) { o.sent(d.current, sent); });
    // A write that failed leaves the current at what the supply last received.
    if (sent)
        s_.SupplyCurrent = d.current;
    correction_ = sent ? PassReport::Correction::Sent : PassReport::Correction::Failed;
    return sent;
}

// A correction that is needed and not made is never silent: the status bar says why until a
// pass corrects or lies in the band again, and the observers hear of it.
void RunController::noteRefusal(int decision, const DvmReading::Outcome& shunt) {
    using Kind = Regulation::Decision::Kind;
    const Kind kind = static_cast<Kind>(decision);
    // A failed line says so itself, and ends no refusal.
    if (!shunt.completed)
        return;
    const float percent = Regulation::percentDifference(AvgShuntVoltage_, s_.CalShuntVoltage);
    QString why;
    if (kind == Kind::Implausible) {
        why = std::isfinite(percent)
                  ? QStringLiteral("shunt reading %1 % %2 its calibrated value")
                        .arg(NumberText::fixed(std::fabs(percent), 1),
                             percent < 0 ? QStringLiteral("below") : QStringLiteral("above"))
                  : QStringLiteral("shunt reading beyond any plausible value");
    } else if (kind == Kind::Untrusted || kind == Kind::NotFinite) {
        why = QStringLiteral("the DVM gave no usable shunt reading");
    }
    noCorrection_ = why;
}

void RunController::writeRunRecord() {
    PercentDifference_ = Regulation::percentDifference(AvgShuntVoltage_, s_.CalShuntVoltage);
    const RunFile::Values values{platform_.now(), AvgLampVoltage_, s_.CalShuntVoltage,
                                 AvgShuntVoltage_, PercentDifference_};
    RecordTime_ = values.at;
    runFileProblem_ = RunFile::append(FileUtil::dataFolder(programFolder_), s_.OutputFileName,
                                      RunFile::record(values, options_.lampVoltageDecimals))
                          .why();
}

PassReport RunController::report() const {
    PassReport r;
    r.pass = PassCount_;
    r.at = RecordTime_;
    r.lampVoltage = AvgLampVoltage_;
    r.shuntVoltage = AvgShuntVoltage_;
    r.percentDifference = PercentDifference_;
    r.calShuntVoltage = s_.CalShuntVoltage;
    r.supplyCurrent = s_.SupplyCurrent;
    r.correction = correction_;
    r.refusedWhy = noCorrection_;
    r.lineFailed = lineFailed_;
    r.lineLost = lineLost_;
    r.lineBack = lineBack_;
    r.recordProblem = runFileProblem_;
    r.otherInstruments = otherInstruments_;
    r.elapsedMs = platform_.monotonicMs() - RunStartMs_;
    r.elapsedText = s_.ElapsedText;
    return r;
}

// The lamp is ramped down first; only then may a box stand in the way.
void RunController::abandon(const QString& why) {
    requestEnd({EndRequest::Reason::LostLine, {}});
    LampOff();
    link_.line().close();
    platform_.messageBox(why, Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
}

Failure RunController::notTurnedOn(const QString& why) {
    return Failure(QStringLiteral("The lamp was not turned on.\r\n") + why);
}

Failure RunController::lineFailed(const QString& when) {
    return Failure(QStringLiteral("The serial line to the instruments failed %1; the run has "
                                  "been stopped.\r\n"
                                  "The ramp-down to 0 A may not have reached the supply: please "
                                  "check the lamp and switch the supply off by hand if it is "
                                  "still on.")
                       .arg(when));
}

// --- the ramp-down ---

OffCheck::Reference RunController::offReference() const {
    // Before the first pass the run has no lit reading, and none is made up from the settings:
    // a calibrated voltage and a register wrong together (a resistance typed in another unit)
    // would make a lit lamp look off. Without one the reading must be back at the baseline.
    return OffCheck::Reference{baselineShunt_, lastShunt_};
}

void RunController::LampOff() {
    s_.StopRequested = false;
    const bool watched = drivesTheSupply();
    const EndRequest how = ending_.value_or(EndRequest{});
    if (watched)
        setPhase(RunPhase::RampingDown);
    stream_.tell([&how, watched](RunObserver& o) { o.rampDownBegins(how, watched); });
    // In a run, a line that failed is opened again once (on the run's own device) before the
    // ramp-down gives up on it, and only where the run's own instruments answer there.
    bool reopened = false;
    QString otherInstruments;
    SerialLine& line = link_.line();
    const auto putRight = [&]() {
        // A ramp-down whose writes fail (each may wait out the port's timeout) is still a
        // program at work: its guard must not take it for one that stands still.
        alive();
        if (!watched || reopened)
            return false;
        reopened = true;
        line.close();
        // A port that stays gone shows as the ramp-down's failed writes.
        if (!line.open())
            return false;
        const std::optional<QString> reply = DvmIdentity::ask(link_);
        if (!reply)
            return false;
        if (!sameInstruments(*reply, line.adapterIdentity().text())) {
            otherInstruments = reply->isEmpty()
                                   ? QStringLiteral("no DVM answers there")
                                   : QStringLiteral("its DVM answers \"%1\"").arg(*reply);
            line.close();
            return false;
        }
        return true;
    };
    // The ramp goes down from a copy: SupplyCurrent is the run state's, set once the ramp is
    // done.
    const float from = s_.SupplyCurrent;
    float current = from;
    const bool reached = SupplyRamp::down(
        link_, supply_, current, s_.RampStep,
        [&](float sentCurrent) {
            if (watched)
                stream_.tell([sentCurrent](RunObserver& o) { o.sent(sentCurrent, true); });
        },
        putRight);
    RampDownEnd end;
    end.inRun = watched;
    end.reached = reached;
    // Where a ramp-down that reached nobody (or stopped short) left the supply.
    end.left = reached ? 0.0f : std::max(current, 0.0f);
    if (!otherInstruments.isEmpty())
        end.notReachedWhy =
            QStringLiteral("the port leads to other instruments: ") + otherInstruments;
    // The run ends only once the supply is seen to have followed: one averaged reading of the
    // shunt after the ramp-down's last command and its wait.
    if (watched && reached)
        end.off = OffCheck::afterRampDown(link_, offReference());
    s_.SupplyCurrent = 0.0f;
    s_.StopRequested = true;
    if (watched)
        setPhase(reached && (!end.off || end.off->confirmed) ? RunPhase::Idle : RunPhase::LeftOn);
    stream_.tell([&end](RunObserver& o) { o.rampDownEnded(end); });
    if (!watched)
        return;
    ending_.reset();
    if (reached && end.off && !end.off->confirmed) {
        // The journal stays, so that the next start (or the next run) asks again.
        platform_.messageBox(QStringLiteral("The ramp-down was sent, but the supply did not "
                                            "follow: the lamp may still burn (%1).\r\n"
                                            "Please switch the supply off by hand.")
                                 .arg(end.off->reading),
                             Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
        return;
    }
    if (reached)
        return;
    // The journal stays, so that the next start asks again.
    platform_.messageBox(
        (otherInstruments.isEmpty()
             ? QString()
             : QStringLiteral("The port leads to other instruments than the run's (%1): nothing "
                              "was sent to their supply.\r\n")
                   .arg(otherInstruments)) +
            QStringLiteral("The ramp-down could not be sent to the supply: the lamp may still be "
                           "at %1 A.\r\n"
                           "Please switch the supply off by hand.")
                .arg(NumberText::plainSingle(end.left)),
        Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
}
