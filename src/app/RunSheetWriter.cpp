/*
 * Gathers a run's details from the observer calls and passes them to a RunSheet, which keeps the
 * sheet on disk. The DVM's reply comes before runBegins, which takes the port's details and makes
 * a fresh sheet; the target follows, and the first record puts everything into one RunSheetStart.
 * inRun_ and sheet_ gate the later calls, so records and ramp-downs outside a run leave the sheet
 * alone. The result of every sheet write goes through said(), which keeps the problem that
 * problem() reports.
 */
#include "app/RunSheetWriter.h"

#include "app/ReleaseDescription.h"
#include "app/RunSafety.h"
#include "app/StationReport.h"
#include "common/FileUtil.h"
#include "common/RunState.h"
#include "instruments/SerialLine.h"
#include "launch/BuildVersion.h"
#include "platform/Platform.h"
#include "record/OperatorIdentity.h"
#include "settings/ShuntRegister.h"

RunSheetWriter::RunSheetWriter(const ReleaseDescription& release, Platform& platform,
                               const SerialLine& line, const RunState& state, QString programFolder,
                               StationReport& station, const RunSafety& safety)
    : release_(release), platform_(platform), line_(line), state_(state),
      programFolder_(std::move(programFolder)), station_(station), safety_(safety) {}

void RunSheetWriter::identified(const QString& dvmReply, const QString&) {
    dvmIdentity_ = dvmReply;
}

// dvmIdentity_ is not cleared here: the run start reports the DVM's reply during its handshake,
// before it begins the run, so clearing it would lose the reply.
Result<void> RunSheetWriter::runBegins(const QDateTime&) {
    // The port the run opened, and the device it keeps whatever happens to the port's link.
    port_ = line_.portNumber();
    device_ = line_.keptDevice().isEmpty() ? line_.device() : line_.keptDevice();
    adapter_ = line_.adapterIdentity();
    // Zero until targetRead, so that the last run's target cannot get into this run's sheet.
    target_ = 0;
    inRun_ = true;
    endedBy_.clear();
    problem_.clear();
    sheet_.emplace();
    return Result<void>::done();
}

void RunSheetWriter::targetRead(float current) {
    target_ = current;
}

// Called at the first record, so the lamp, the operator and the station settings are taken as they
// stand then, while port, device and adapter are those runBegins kept.
RunSheetStart RunSheetWriter::startAt(const QDateTime& at) const {
    RunSheetStart s;
    s.program = release_.programTitle();
    s.release = QStringLiteral("%1.%2").arg(release_.versionMajor()).arg(release_.versionMinor());
    s.buildVersion = QString::fromLatin1(BuildVersion::Number);
    s.buildDate = QString::fromLatin1(BuildVersion::Date);
    const OperatorIdentity who = OperatorIdentity::current();
    s.station = who.host;
    s.operatorLogin = who.login;
    s.operatorName = who.realName;
    s.lamp = state_.LampName;
    s.instrumentNumber = state_.InstrumentNumber;
    s.targetCurrent = target_;
    s.calShuntVoltage = state_.CalShuntVoltage;
    // The system the run start found giving the calibrated voltage at the target.
    if (const std::optional<ShuntRegister::System> system = ShuntRegister::systemGiving(
            ShuntRegister::systemsOf(ShuntRegister::read(programFolder_)), target_,
            state_.CalShuntVoltage)) {
        // Filled only when a system matches; otherwise both shunt fields keep their defaults.
        s.shuntName = system->name;
        s.shuntResistance = system->resistance.toText();
    }
    s.port = port_;
    s.device = device_;
    s.dvmIdentification = dvmIdentity_;
    s.adapter = adapter_;
    const StationSettings& station = station_.settings();
    s.stableWindowMinutes = station.lampRule.windowMinutes;
    s.stableDriftPctPerMinute = station.lampRule.driftPctPerMinute;
    s.metricsFolder = station.metricsFolder;
    if (station.eventCommand)
        s.eventCommand = station.eventCommand->path;
    s.start = at;
    return s;
}

void RunSheetWriter::firstRecordWritten(const QDateTime& at) {
    if (!inRun_ || !sheet_)
        return;
    // The pass that wrote this record still ends in passDone; the flag makes that call return
    // early, so the first record is not reported to the sheet twice.
    firstRecord_ = true;
    said(sheet_->begin(FileUtil::dataFolder(programFolder_), state_.OutputFileName, startAt(at)));
}

void RunSheetWriter::passDone(const PassReport&) {
    if (!inRun_ || !sheet_ || !sheet_->begun())
        return;
    if (firstRecord_) {
        firstRecord_ = false;
        return;
    }
    said(sheet_->recordWritten());
}

// The reason is held from here until rampDownEnded gives it to complete().
void RunSheetWriter::rampDownBegins(const EndRequest& how, bool inRun) {
    if (inRun)
        endedBy_ = how.how();
}

void RunSheetWriter::rampDownEnded(const RampDownEnd& end) {
    if (!end.inRun || !inRun_ || !sheet_)
        return;
    // A lamp that may still burn has not ended its run: whoever ends it completes the sheet.
    if (!end.reached || (end.off && !end.off->confirmed))
        return;
    // Cleared before completing, so a second rampDownEnded cannot complete the sheet again. The
    // returns above leave it set, so a later ramp-down that does confirm the lamp off still
    // completes it.
    inRun_ = false;
    said(sheet_->complete({platform_.now(), endedBy_, safety_.runRecorded()}));
}

// Logs one event per spell of failure. If records 5 and 6 both fail, record 5 logs the event and
// record 6 only renews the reason; once a write succeeds with the sheet on disk, the next failure
// logs again.
void RunSheetWriter::said(const Result<void>& written) {
    // A call that wrote nothing (most records) leaves a failed write standing.
    if (written) {
        if (sheet_->onDisk())
            problem_.clear();
        return;
    }
    if (problem_.isEmpty())
        station_.logEvent(EventKind::SheetFailed, written.why());
    problem_ = written.why();
}
