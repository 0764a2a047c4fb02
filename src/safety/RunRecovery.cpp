#include "safety/RunRecovery.h"

#include "common/DateText.h"
#include "common/FileUtil.h"
#include "common/NumberFormat.h"
#include "instruments/DvmIdentity.h"
#include "instruments/Link.h"
#include "instruments/PortDevice.h"
#include "instruments/SerialLine.h"
#include "instruments/SupplyCommandSet.h"
#include "instruments/SupplyRamp.h"
#include "lamp/RunEvents.h"
#include "platform/Platform.h"
#include "record/RunSheet.h"
#include "safety/DeviceMark.h"
#include "safety/InterruptedRun.h"
#include "safety/OffCheck.h"
#include "settings/ShuntRegister.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <limits>

RecoveryPolicy::~RecoveryPolicy() = default;

namespace {

QString when(const QDateTime& t) {
    return t.isValid() ? NumberText::date(t.date()) + QLatin1Char(' ') + NumberText::time(t.time())
                       : QStringLiteral("none yet");
}

QString currentText(float amps) {
    return NumberText::generalSingle(amps) + QStringLiteral(" A");
}

bool rampable(float current) {
    return ShuntRegister::isValidCurrent(current);
}

// The port as the operator knows it, with the device behind it.
QString portText(const RunJournal& j) {
    return j.device.isEmpty() ? QStringLiteral("Comm %1").arg(j.port)
                              : QStringLiteral("Comm %1 (%2)").arg(j.port).arg(j.device);
}

// Channel 2 before the ramp-down, tried again a little where the DVM's answers are no
// numbers (line noise after a death): one reading each time after the first, which takes
// `readings`.
std::optional<float> readBefore(Link& link, int readings) {
    constexpr int Tries = 3;
    for (int tried = 0; tried < Tries; ++tried) {
        const DvmReading::Outcome before = DvmReading::ReadDvmAverage(
            link, 2, tried == 0 ? readings : 1, DvmReading::Events::None);
        if (before.trustworthy())
            return before.mean;
        if (!before.completed)
            return std::nullopt; // a line that failed answers no better at once
    }
    return std::nullopt;
}

// Where the ramp-down of a journal at `from` begins, by the shunt's reading `before` it.
//
// The journal's current, unless the current that reading shows is clearly more than a step
// below it; then half a step above that current, so that the first step neither rises nor
// falls by more than a step for an estimate that errs by less than half of one. The reading
// is scaled by the run's own lit reading at its target; a lamp regulated a little off its
// target leaves the estimate a few percent out, so that much below the journal still counts
// as the journal's.
//
// A run that died before its first pass has no lit reading, and only the calibrated voltage
// scales the reading then. A resistance typed in the wrong unit (or with its decimal point
// slipped) puts that a power of ten out; where such a slip would put the supply at the
// journal's current or above it (a supply that does not follow its ramp-downs), up to a
// lamp's largest current, the settings are not to be trusted over the journal: ramping down
// from where they say would drop the lamp's current at once.
float rampStart(const RunJournal& j, float from, float before) {
    constexpr double Margin = 0.05;
    constexpr double Slips[] = {10, 100, 1000};
    const bool own = j.lastShunt.has_value();
    const double baseline = j.baselineShunt.value_or(0.0f);
    const double lit = own ? *j.lastShunt : j.calShuntVoltage;
    const double step = lit - baseline;
    if (!(j.targetCurrent > 0) || !(step > OffCheck::FloorVolts))
        return from;
    const double shown = std::max(0.0, (before - baseline) / step * j.targetCurrent);
    const double half = SupplyRamp::Step / 2.0;
    const double errs = half + Margin * from;
    if (shown + errs >= from - SupplyRamp::Step)
        return from;
    if (!own)
        for (const double slip : Slips)
            if (const double amps = shown * slip;
                amps + errs >= from - SupplyRamp::Step && amps <= ShuntRegister::MaxCurrent + errs)
                return from;
    return static_cast<float>(std::min<double>(from, shown + half));
}

} // namespace

// The line as the caller had it, given back whatever the procedure did with it.
struct RunRecovery::Step {
    SerialLine& line;
    int port;
    QString device;
    explicit Step(SerialLine& l) : line(l), port(l.portNumber()), device(l.keptDevice()) {}
    ~Step() {
        line.close();
        line.keepDevice(device);
        (void)line.setPortNumber(port); // the caller's own number, accepted before
    }
};

RunRecovery::RunRecovery(Setup setup, Platform& platform, SerialLine& line)
    : setup_(std::move(setup)), platform_(platform), line_(line) {}

QString RunRecovery::question(const RunJournal& j, const QString& programFolder, Who who) {
    const InterruptedRun::Record last = InterruptedRun::recordOf(programFolder, j);
    QString text = who == Who::RunStart
                       ? QStringLiteral("A lamp run still stands in this folder: no new run can "
                                        "start until it has ended.\r\n\r\n")
                       : QStringLiteral("A lamp run did not end: the program stopped without "
                                        "turning the lamp off.\r\n\r\n");
    text += QStringLiteral("Lamp: %1\r\nPort: %2\r\nStarted: %3\r\nLast record: %4\r\n\r\n")
                .arg(j.lampName, portText(j), when(j.start), when(last.lastRecord));
    if (!j.leftOn.isEmpty())
        text += QStringLiteral("Its ramp-down did not reach the supply (%1).\r\n").arg(j.leftOn);
    if (!j.offUnconfirmed.isEmpty())
        text += QStringLiteral("The lamp was ramped down, but the supply was not confirmed "
                               "off afterwards (%1): please switch it off by hand.\r\n")
                    .arg(j.offUnconfirmed);
    text += rampable(j.lastCurrent)
                ? QStringLiteral("The supply may still drive the lamp at %1 A.")
                      .arg(NumberText::plainSingle(j.lastCurrent))
                : QStringLiteral("The supply may still drive the lamp; the last current sent "
                                 "is not known.");
    return text;
}

QString RunRecovery::runText(const RunJournal& j, bool readable) const {
    return readable
               ? QStringLiteral("the run of lamp \"%1\" on Comm %2").arg(j.lampName).arg(j.port)
               : QStringLiteral("a run whose journal cannot be read");
}

// How an event line of this procedure begins, before what went wrong.
QString RunRecovery::lead(const RunJournal& j, bool readable) const {
    switch (setup_.who) {
    case Who::Guard:
        return QStringLiteral("the program ended in the middle of %1").arg(runText(j, readable));
    case Who::Start:
        return QStringLiteral("recovery at start-up");
    case Who::RunStart:
        return QStringLiteral("run start: %1 still stood").arg(runText(j, readable));
    }
    return {};
}

void RunRecovery::fail(RecoveryPolicy& policy, EventKind kind, const RunJournal& j, bool readable,
                       const QString& why, const QString& toldWhy) {
    const QString stillOn =
        QStringLiteral("The supply may still drive the lamp%1; the next start of the program "
                       "offers the ramp-down.")
            .arg(readable && rampable(j.lastCurrent)
                     ? QStringLiteral(" at ") + currentText(j.lastCurrent)
                     : QString());
    if (setup_.who == Who::Guard)
        setup_.log(kind, QStringLiteral("%1, but %2. %3").arg(lead(j, readable), why, stillOn));
    else
        setup_.log(kind, QStringLiteral("%1: %2; the journal stays").arg(lead(j, readable), why));
    policy.tell(toldWhy +
                QStringLiteral("\r\n\r\nThe lamp could not be ramped down: please switch the "
                               "supply off by hand. The next start asks again."));
}

void RunRecovery::writeJournal(const RunJournal& j, bool readable) {
    if (!readable)
        return;
    // A journal that cannot be written keeps what it said, which still bounds the supply.
    ignoreFailure(j.write(setup_.programFolder),
                  "the journal on the disk still bounds the supply's current");
}

void RunRecovery::logEnd(RunJournal& j, bool readable, const char* how) {
    // A run that wrote no record has no begin line to end; one whose end was said, no second.
    if (!readable || !j.firstRecord.isValid() || j.endLogged)
        return;
    setup_.log(EventKind::RunEnded, RunEvents::ended(j.runFile, QString::fromLatin1(how)));
    j.endLogged = true;
}

void RunRecovery::removeJournal(const RunJournal& j) {
    if (const Result<void> removed = RunJournal::remove(setup_.programFolder); !removed)
        setup_.log(EventKind::JournalFailed,
                   QStringLiteral("the run journal could not be removed: ") + removed.why());
    if (setup_.deviceMark && !j.device.isEmpty())
        setup_.deviceMark->clear(j.device, setup_.programFolder);
}

RunRecovery::Outcome RunRecovery::declareEnded(RecoveryPolicy& policy, RunJournal& j, bool readable,
                                               const char* how, const QString& done) {
    Outcome out;
    out.journal = j;
    logEnd(j, readable, how);
    // A run that died before its first record may have no Data folder yet.
    QDir().mkpath(FileUtil::dataFolder(setup_.programFolder));
    Result<void> recorded = Result<void>::done();
    if (readable)
        recorded = InterruptedRun::ensureRecord(setup_.programFolder, j);
    const EventKind kind =
        setup_.who == Who::Guard ? EventKind::GuardRampDown : EventKind::Recovery;
    if (!recorded) {
        // The lamp is off, but the run is not over until its record stands: the journal says
        // so, and the next start writes it without asking anything.
        j.ended = true;
        ++j.sequence;
        writeJournal(j, readable);
        setup_.log(kind, done);
        setup_.log(EventKind::RecordOwed,
                   QStringLiteral("the lamp test log record of lamp \"%1\" could not be written "
                                  "(%2): the journal stays, and the next start writes it")
                       .arg(j.lampName, recorded.why()));
        policy.tell(QStringLiteral("The lamp is off, but the run's lamp test log record could not "
                                   "be written (%1).\r\nThe next start writes it; no new run "
                                   "starts in this folder until it has been written.")
                        .arg(recorded.why()));
        completeSheet(j, readable, how, false);
        out.kind = Outcome::Kind::RecordOwed;
        out.journal = j;
        return out;
    }
    setup_.log(kind, done);
    completeSheet(j, readable, how, true);
    removeJournal(j);
    out.kind = Outcome::Kind::Ended;
    out.journal = j;
    return out;
}

void RunRecovery::completeSheet(const RunJournal& j, bool readable, const char* how,
                                bool recorded) {
    // Only a run that wrote a record began a sheet; one the program completed itself has its
    // end already.
    if (!readable || !j.firstRecord.isValid())
        return;
    const Result<void> completed =
        RunSheet::completeFromFiles(FileUtil::dataFolder(setup_.programFolder), j.runFile,
                                    {platform_.now(), QString::fromLatin1(how), recorded});
    if (!completed && !completed.missing())
        setup_.log(EventKind::SheetFailed,
                   QStringLiteral("the run sheet of %1 could not be completed: %2")
                       .arg(j.runFile, completed.why()));
}

std::optional<QString> RunRecovery::otherInstruments(Link& link, const RunJournal& j,
                                                     bool readable) {
    const std::optional<QString> reply = DvmIdentity::ask(link);
    const QString adapter = line_.adapterIdentity().text();
    const bool sameDvm =
        reply && DvmIdentity::sameDvm(readable ? j.dvmIdentity : QString(), *reply);
    const bool sameAdapter =
        !readable || j.adapterIdentity.isEmpty() || adapter == j.adapterIdentity;
    if (sameDvm && sameAdapter)
        return std::nullopt;
    if (!reply || reply->isEmpty())
        return QStringLiteral("no DVM answers there");
    if (!sameDvm)
        return QStringLiteral("its DVM answers \"%1\", the run's answered \"%2\"")
            .arg(*reply, j.dvmIdentity.isEmpty()
                             ? QString::fromLatin1(DvmIdentity::Maker) + QStringLiteral("…")
                             : j.dvmIdentity);
    return QStringLiteral("the adapter is %1, the run's was %2")
        .arg(adapter.isEmpty() ? QStringLiteral("another") : adapter, j.adapterIdentity);
}

void RunRecovery::notTheRuns(RecoveryPolicy& policy, const RunJournal& j, bool readable,
                             const QString& found, const char* more) {
    const QString why =
        QStringLiteral("the instruments on %1 are not the run's (%2): nothing%3 was sent")
            .arg(portText(j), found, QString::fromLatin1(more));
    fail(policy, EventKind::OtherInstrument, j, readable, why,
         QStringLiteral("The instruments on %1 are not the run's: %2.\r\nNothing%3 was sent to "
                        "the supply.")
             .arg(portText(j), found, QString::fromLatin1(more)));
}

RunRecovery::Outcome RunRecovery::run(RecoveryPolicy& policy,
                                      const std::optional<RunJournal>& heard) {
    const QString folder = setup_.programFolder;
    const Result<RunJournal> onDisk = RunJournal::read(folder);
    if (onDisk.missing() && !heard)
        return {};
    // The program may have died between writing its journal and telling its guard: of the
    // two, the newer one counts. One on the disk that cannot be read still stands.
    bool readable = onDisk.ok() || heard.has_value();
    RunJournal j;
    if (heard) {
        j = *heard;
        if (onDisk && onDisk->sameRun(*heard) && onDisk->sequence > heard->sequence)
            j = onDisk.value();
    } else if (onDisk) {
        j = onDisk.value();
    }

    if (readable && j.recordOwed()) {
        // The lamp was off already: only the record is still to be written.
        return declareEnded(
            policy, j, true, RunEvents::ByLampOff,
            QStringLiteral("%1: the lamp test log record of lamp \"%2\", owed "
                           "since its run ended, was written")
                .arg(setup_.who == Who::Guard ? QStringLiteral("the guard") : lead(j, readable),
                     j.lampName));
    }

    std::optional<RecoveryPolicy::Answer> answer;
    {
        QString whatIsKnown;
        if (readable)
            whatIsKnown = question(j, folder, setup_.who);
        else
            whatIsKnown =
                QStringLiteral("The run journal %1 cannot be read (%2).\r\n\r\nA lamp "
                               "run may not have ended: the supply may still drive the "
                               "lamp.")
                    .arg(QDir::toNativeSeparators(RunJournal::path(folder)), onDisk.why());
        answer = policy.ask(whatIsKnown);
    }
    if (answer == RecoveryPolicy::Answer::Leave) {
        setup_.log(EventKind::Recovery,
                   QStringLiteral("%1: %2 was left standing at the operator's word; no new run "
                                  "starts in this folder while it stands")
                       .arg(setup_.who == Who::RunStart ? QStringLiteral("run start")
                                                        : QStringLiteral("recovery at start-up"),
                            runText(j, readable)));
        Outcome out;
        out.kind = Outcome::Kind::Left;
        if (readable)
            out.journal = j;
        return out;
    }
    if (answer == RecoveryPolicy::Answer::SwitchedOffByHand) {
        return declareEnded(
            policy, j, readable, RunEvents::ByHand,
            QStringLiteral("%1: a run of lamp %2 had not ended; the operator had "
                           "switched the supply off")
                .arg(setup_.who == Who::RunStart ? QStringLiteral("run start")
                                                 : QStringLiteral("recovery at start-up"),
                     readable ? j.lampName : QStringLiteral("(journal unreadable)")));
    }
    return rampDown(policy, j, readable);
}

RunRecovery::Outcome RunRecovery::rampDown(RecoveryPolicy& policy, RunJournal& j, bool readable) {
    const QString folder = setup_.programFolder;
    Outcome notReached;
    notReached.kind = Outcome::Kind::NotReached;
    if (readable)
        notReached.journal = j;

    const SupplyCommandSet* named = readable ? SupplyCommandSet::byName(j.commandSet) : nullptr;
    if (readable && !named && (setup_.who == Who::Guard || !setup_.ownSupply)) {
        fail(policy, EventKind::RampDownFailed, j, readable,
             QStringLiteral("its supply commands (\"%1\") are unknown: nothing was sent")
                 .arg(QString::fromLatin1(j.commandSet)),
             QStringLiteral("The run journal names supply commands this program does not know."));
        return notReached;
    }
    const SupplyCommandSet& supply = named ? *named : *setup_.ownSupply;

    Step restore(line_);
    // The run's own device, and no other by the same number.
    if (readable) {
        (void)line_.setPortNumber(j.port); // the journal's port was checked when it was read
        if (!j.device.isEmpty() && !PortDevice::isDeviceOf(folder, j.port, j.device)) {
            const QString why = QStringLiteral("its journal names the device %1, which is not "
                                               "Comm %2's: nothing was sent")
                                    .arg(j.device)
                                    .arg(j.port);
            fail(policy, EventKind::RampDownFailed, j, readable, why,
                 QStringLiteral("The run journal names the device %1, which is not Comm %2's.")
                     .arg(j.device)
                     .arg(j.port));
            return notReached;
        }
        line_.keepDevice(j.device);
    }
    // The dead program's hold on the port may outlive it for a moment.
    Result<void> open = line_.open();
    for (int waited = 0; !open && waited < setup_.portWaitMs; waited += 100) {
        platform_.sleepMs(100);
        open = line_.open();
    }
    if (!open) {
        fail(policy, EventKind::RampDownFailed, j, readable,
             QStringLiteral("the port could not be opened: %1").arg(open.why()), open.why());
        return notReached;
    }

    Link link(line_, platform_);
    // The instruments behind the port must be the run's before the supply hears anything.
    if (const std::optional<QString> found = otherInstruments(link, j, readable)) {
        notTheRuns(policy, j, readable, *found, "");
        return notReached;
    }

    const float from = readable ? j.lastCurrent : std::numeric_limits<float>::quiet_NaN();
    float current = from;
    const bool ramp = rampable(current);

    OffCheck::Reference reference{readable ? j.baselineShunt : std::nullopt,
                                  readable ? j.lastShunt : std::nullopt};
    // A run that died before its first pass has no lit reading: the supply's state before the
    // ramp-down stands in for it, never the configured voltage, which a resistance typed in
    // the wrong unit makes a hundred times too large (a lit lamp would then pass for off).
    // Without either, "off" is judged by the floor alone.
    //
    // A journal on the disk may stand far above the supply: a full disk kept the steps of a
    // ramp-down out of it. The guard heard every journal the program made, written or not,
    // and takes the newer one, so its ramp-down begins at once where the journal says; a
    // start, which has only the disk's, first reads where the supply is and begins there
    // rather than with a jump up. That costs a reading (0.8 s) where the journal has the lit
    // reading. A journal at most `NearZeroSteps` steps up ramps down at once, as it always
    // did: its first step can take a supply at 0 no higher than 0.45 A, a small part of any
    // lamp's current here.
    constexpr float NearZeroSteps = 4;
    const bool mayStandAbove =
        ramp && setup_.who != Who::Guard && from > NearZeroSteps * SupplyRamp::Step + 1e-4f;
    if (!reference.lit || mayStandAbove) {
        const std::optional<float> before =
            readBefore(link, reference.lit ? 1 : OffCheck::Readings);
        if (!reference.lit)
            reference.lit = before;
        if (mayStandAbove && before)
            current = rampStart(j, from, *before);
    }
    const float start = current;

    // Each step the supply took goes into the journal, so that a ramp-down cut short leaves
    // the current the supply was left at (or one step above) for whoever comes next.
    const auto stepped = [&](float sent) {
        if (!readable)
            return;
        j.lastCurrent = sent;
        ++j.sequence;
        writeJournal(j, readable);
    };
    bool written = false;
    // A port opened again in the middle of the ramp-down may lead to another stand's
    // instruments by then: they are asked who they are as at its start, and once they are not
    // the run's, nothing more is sent.
    std::optional<QString> foreign;
    if (ramp) {
        written = SupplyRamp::down(link, supply, current, SupplyRamp::Step, stepped, [&] {
            if (foreign)
                return false;
            line_.close();
            if (!line_.open())
                return false;
            foreign = otherInstruments(link, j, readable);
            if (foreign)
                line_.close();
            return !foreign;
        });
    } else {
        written = SupplyRamp::zeroAtOnce(link, supply);
        if (written)
            stepped(0.0f);
    }
    if (foreign) {
        notTheRuns(policy, j, readable, *foreign, " more");
        if (readable)
            notReached.journal = j;
        return notReached;
    }
    std::optional<OffCheck::Verdict> off;
    if (written)
        off = OffCheck::afterRampDown(link, reference);
    line_.close();

    if (!written) {
        fail(policy, EventKind::RampDownFailed, j, readable,
             setup_.who == Who::Guard ? QStringLiteral("a ramp-down command could not be written")
                                      : QStringLiteral("the ramp-down did not reach the supply"),
             QStringLiteral("The ramp-down could not be sent to the supply."));
        return notReached;
    }

    // Where the ramp-down began, when that was not the journal's current.
    const QString below =
        ramp && start < from
            ? QStringLiteral(" (where the shunt showed the supply to be; its journal said %1)")
                  .arg(currentText(from))
            : QString();
    QString done;
    if (ramp)
        done = setup_.who == Who::Guard
                   ? QStringLiteral("the lamp was ramped down from %1%2 and the supply's voltage "
                                    "set to 0")
                         .arg(currentText(start), below)
                   : QStringLiteral("the lamp was ramped down from %1 A%2")
                         .arg(NumberText::plainSingle(start), below);
    else if (setup_.who != Who::Guard)
        done = QStringLiteral("the supply was set to 0 at once");
    else if (std::isnan(from))
        done = QStringLiteral("its last current is unknown, so the current and the voltage were "
                              "set to 0 at once");
    else
        done = QStringLiteral("its last current (%1) was no lamp current, so the current and the "
                              "voltage were set to 0 at once")
                   .arg(currentText(from));

    if (off && !off->confirmed) {
        // The supply took the commands but current still flows (or nobody can tell): the run
        // has not ended, and its journal says why for whoever comes next.
        j.offUnconfirmed = off->reading;
        ++j.sequence;
        writeJournal(j, readable);
        if (setup_.who == Who::Guard)
            setup_.log(EventKind::NotConfirmedOff,
                       QStringLiteral("%1; %2. But the supply is not confirmed off: %3. Switch "
                                      "the supply off by hand; the next start of the program "
                                      "asks again.")
                           .arg(lead(j, readable), done, off->reading));
        else
            setup_.log(EventKind::NotConfirmedOff,
                       QStringLiteral("%1: %2, but the supply is not confirmed off: %3; the "
                                      "journal stays")
                           .arg(lead(j, readable), done, off->reading));
        policy.tell(QStringLiteral("The ramp-down was sent, but the supply is not confirmed "
                                   "off: %1.\r\nPlease switch the supply off by hand. The next "
                                   "start asks again.")
                        .arg(off->reading));
        Outcome out;
        out.kind = Outcome::Kind::NotConfirmedOff;
        out.journal = j;
        return out;
    }
    if (off)
        done += QStringLiteral(", confirmed off (%1)").arg(off->reading);
    j.offUnconfirmed.clear();
    j.leftOn.clear();

    QString text;
    switch (setup_.who) {
    case Who::Guard:
        text = QStringLiteral("%1; %2.").arg(lead(j, readable), done);
        break;
    case Who::Start:
        text = QStringLiteral("recovery at start-up: a run of lamp %1 had not ended; %2")
                   .arg(readable ? j.lampName : QStringLiteral("(journal unreadable)"), done);
        break;
    case Who::RunStart:
        text = QStringLiteral("%1; %2").arg(lead(j, readable), done);
        break;
    }
    return declareEnded(policy, j, readable,
                        setup_.who == Who::Guard ? RunEvents::ByGuard : RunEvents::ByRecovery,
                        text);
}
