/*
 * Settles a lamp run whose journal is still in the program folder when the program starts. It
 * takes the run's lock, reads the journal, asks the operator, ramps the supply down on a Yes, then
 * writes the closing records and removes the journal. The removal comes last, so a start that ends
 * before it leaves the journal for the next one to ask about again. The serial line is only
 * borrowed: its own port and device are put back before any result is shown.
 */
#include "app/StartupRecovery.h"

#include "common/DateText.h"
#include "common/NumberFormat.h"
#include "common/NumberParse.h"
#include "common/Rounding.h"
#include "instruments/Link.h"
#include "instruments/PortDevice.h"
#include "instruments/SerialLine.h"
#include "instruments/SupplyCommandSet.h"
#include "instruments/SupplyRamp.h"
#include "lamp/RunEvents.h"
#include "monitor/Regulation.h"
#include "platform/Platform.h"
#include "safety/InterruptedRun.h"
#include "safety/OffCheck.h"
#include "safety/RunJournal.h"
#include "safety/RunLock.h"
#include "settings/SettingsFile.h"
#include "settings/ShuntRegister.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <optional>

namespace {

// An invalid time gives words the question can show, so callers pass times unchecked.
QString when(const QDateTime& t) {
    return t.isValid() ? NumberText::date(t.date()) + QLatin1Char(' ') + NumberText::time(t.time())
                       : QStringLiteral("none yet");
}

// Whether the process holding the lock is a guard ramping down, which is waited for, rather
// than another copy of the program running a lamp, which is left alone.
bool isGuard(qint64 pid) {
    // The kernel separates the arguments here with NUL bytes, so the split yields whole arguments:
    // "--guard" matches, "--guarded" would not. A process that has already ended has no such file
    // and counts as no guard, so nothing waits for it.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    return cmdline.readAll().split('\0').contains("--guard");
}

// The port of the settings file, for a journal that cannot say which port the run used.
int settingsPort(const QString& folder, int otherwise) {
    // The range is tested before rounding, so 0.9 is refused rather than rounded up to 1, and the
    // result stays within 1 to 255. Text that gives 0 or 300 falls back to `otherwise`.
    const double leading =
        NumberText::leadingValue(SettingsFile::startupRead(folder).port.toText());
    return leading >= 1 && leading <= 255 ? static_cast<int>(NumberText::roundHalfEven(leading))
                                          : otherwise;
}

// Decides between a stepwise ramp and setting 0 at once. The -1 that stands for an unreadable
// journal fails here, as do 0, a value above the maximum and NaN, since a ramp needs a believable
// current to start from.
bool rampable(float current) {
    return current > 0.0f && current <= ShuntRegister::MaxCurrent;
}

} // namespace

// True once the run is settled, by a ramp-down or by the operator's No, even if removing the
// journal then fails. False when there is no journal, when another process holds the run, or when
// the supply was not brought down or not confirmed off; in those last cases the journal stays.
bool StartupRecovery::run() {
    if (!QFile::exists(RunJournal::path(folder_)))
        return false;
    // Taken before the journal is read, since a holder may still be changing or removing it. The
    // object lives until run() returns, so it spans the question and the ramp.
    RunLock lock(folder_);
    QString unlocked;
    if (!lock.tryLock(0)) {
        RunLock::Standing holder = lock.standing();
        if (holder.state == RunLock::Standing::State::Alive && isGuard(holder.pid)) {
            // If the wait runs out, the holder is looked up afresh, because the lock may have
            // changed hands meanwhile. The journal is then checked again whether or not the lock
            // was won.
            if (!lock.tryLock(GuardWaitMs))
                holder = lock.standing();
            // The guard has done its work, journal and all.
            if (!QFile::exists(RunJournal::path(folder_)))
                return false;
        }
        // Two cases remain without the lock. A live holder, or one on another host whose process
        // cannot be looked up here, ends the recovery. Otherwise nobody is known to be running the
        // lamp, so the recovery goes on unlocked and the final event says so.
        if (!lock.isLocked()) {
            if (holder.state == RunLock::Standing::State::Alive ||
                holder.state == RunLock::Standing::State::OtherHost) {
                const QString text =
                    QStringLiteral("a run journal stands, but its lock is held by process %1%2: "
                                   "that program's run is left alone")
                        .arg(holder.pid)
                        .arg(holder.state == RunLock::Standing::State::OtherHost
                                 ? QStringLiteral(" on ") + holder.host
                                 : QString());
                std::fprintf(stderr, "%s\n", qPrintable(text));
                log(EventKind::LockHeld, QStringLiteral("start-up: ") + text);
                return false;
            }
            unlocked = QStringLiteral(" (the run's lock could not be taken: the folder cannot be "
                                      "written)");
        }
    }

    const Result<RunJournal> found = RunJournal::read(folder_);
    const bool readable = found.ok();
    // The journal was there at the first check but can have gone before the lock was taken; then
    // nothing is left to settle.
    if (found.missing())
        return false;
    // An unreadable journal leaves a default one here. Its fields mean nothing, so each later use
    // of `j` depends on `readable`.
    RunJournal j = found.valueOr(RunJournal());
    if (readable)
        lamp_ = j.lampName;
    // The supply must be addressed with the commands the run used, which may differ from this
    // program's own set. The own set serves only when the journal cannot be read or names no known
    // set.
    const SupplyCommandSet* named = readable ? SupplyCommandSet::byName(j.commandSet) : nullptr;
    const SupplyCommandSet& supply = named ? *named : ownSupply_;
    const float current = readable ? j.lastCurrent : -1.0f;

    QString text;
    if (readable) {
        const InterruptedRun::Record last = InterruptedRun::recordOf(folder_, j);
        text = QStringLiteral("A lamp run did not end: the program stopped without turning the "
                              "lamp off.\r\n\r\n"
                              "Lamp: %1\r\nStarted: %2\r\nLast record: %3\r\n\r\n")
                   .arg(j.lampName, when(j.start), when(last.lastRecord));
        if (!j.offUnconfirmed.isEmpty())
            text += QStringLiteral("The lamp was ramped down, but the supply was not confirmed "
                                   "off afterwards (%1): please switch it off by hand.\r\n")
                        .arg(j.offUnconfirmed);
        // The same test picks the ramp below, so the question and the action agree: a journal at 0
        // A is also worded as not known and leads to 0 being set at once.
        text += rampable(current)
                    ? QStringLiteral("The supply may still drive the lamp at %1 A.")
                          .arg(NumberText::plainSingle(current))
                    : QStringLiteral("The supply may still drive the lamp; the last current sent "
                                     "is not known.");
    } else {
        text = QStringLiteral("The run journal %1 cannot be read (%2).\r\n\r\nA lamp run may not "
                              "have ended: the supply may still drive the lamp.")
                   .arg(QDir::toNativeSeparators(RunJournal::path(folder_)), found.why());
    }
    text += QStringLiteral("\r\n\r\nNo: the supply is taken as switched off by hand; the run's "
                           "lamp test log record is written and its journal removed.");
    text += QStringLiteral("\r\n\r\nRamp it down now?");
    // Any answer but Yes counts as No: nothing is sent to the supply, and the run is closed as
    // switched off by hand.
    const bool rampDown =
        platform_.messageBox(text, Platform::Buttons::YesNo, QString(), Platform::Icon::Warning,
                             Platform::Button::Yes) == Platform::Button::Yes;

    QString done;
    if (rampDown) {
        SerialLine& line = link_.line();
        // Saved before the line is pointed at the run's port, for restoreLine to put back.
        const int ownPort = line.portNumber();
        const QString ownDevice = line.keptDevice();
        line.setPortNumber(readable ? j.port : settingsPort(folder_, ownPort));
        QString error;
        bool open = false;
        // The run's own device, and no other by the same number.
        if (readable && !j.device.isEmpty() && !PortDevice::isDeviceOf(folder_, j.port, j.device)) {
            error = QStringLiteral("The run journal names the device %1, which is not Comm %2's.")
                        .arg(j.device)
                        .arg(j.port);
        } else {
            line.keepDevice(readable ? j.device : QString());
            const Result<void> opened = line.open();
            open = opened.ok();
            error = opened.why();
        }
        // Both the failed open and the finished ramp go through this before a message box appears,
        // so the line is not held while the operator reads.
        const auto restoreLine = [&] {
            line.close();
            line.keepDevice(ownDevice);
            line.setPortNumber(ownPort);
        };
        if (!open) {
            restoreLine();
            log(EventKind::RampDownFailed,
                QStringLiteral("recovery at start-up: the port could not be opened (%1); "
                               "the journal stays")
                    .arg(error));
            platform_.messageBox(
                QStringLiteral("%1\r\n\r\nThe lamp could not be ramped down: please switch the "
                               "supply off by hand. The next start asks again.")
                    .arg(error),
                Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
            return false;
        }
        // Each step the supply took goes into the journal: should this start die too, the
        // next one begins where the supply was left. A journal that cannot be written keeps
        // a higher current, which still bounds the supply's; nothing is lost by ignoring it.
        const auto stepped = [&](float c) {
            // Writing here would replace the unreadable journal with default values.
            if (!readable)
                return;
            // If the ramp starts at 5 A and this start dies after the step to 3 A, the journal
            // says 3 and the next start ramps from 3.
            j.lastCurrent = c;
            ++j.sequence;
            ignoreFailure(j.write(folder_),
                          "the journal's higher current still bounds the supply's");
        };
        float from = current;
        bool reached = false;
        if (rampable(from)) {
            reached = SupplyRamp::down(link_, supply, from, Regulation::RampStep, stepped);
        } else {
            // With no known starting current there is nothing to step down from. On success the
            // journal gets 0, which is not rampable, so a later start would again set 0 at once.
            reached = SupplyRamp::zeroAtOnce(link_, supply);
            if (reached)
                stepped(0.0f);
        }
        std::optional<OffCheck::Verdict> off;
        // Needs the line still open on the run's port, so it comes before restoreLine. Without a
        // calibration voltage `off` stays empty: the run is then settled, but the event does not
        // claim the supply was confirmed off.
        if (reached && readable && j.calShuntVoltage > 0)
            off = OffCheck::afterRampDown(link_, j.calShuntVoltage);
        restoreLine();
        if (!reached) {
            log(EventKind::RampDownFailed,
                QStringLiteral("recovery at start-up: the ramp-down did not reach the "
                               "supply; the journal stays"));
            platform_.messageBox(QStringLiteral("The ramp-down could not be sent to the supply. "
                                                "Please switch the supply off by hand. The next "
                                                "start asks again."),
                                 Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
            return false;
        }
        done = rampable(current) ? QStringLiteral("the lamp was ramped down from %1 A")
                                       .arg(NumberText::plainSingle(current))
                                 : QStringLiteral("the supply was set to 0 at once");
        if (off && !off->confirmed) {
            // The run is closed in the logs although its journal stays. The order matters: logEnd
            // sets `endLogged` in `j`, and the write below saves it with the reading, so the next
            // start shows the reading in its question and logs no second end line.
            writeRecord(j, readable);
            logEnd(j, readable, RunEvents::ByRecovery);
            j.offUnconfirmed = off->reading;
            ++j.sequence;
            ignoreFailure(j.write(folder_), "the journal stands either way, as above");
            log(EventKind::NotConfirmedOff,
                QStringLiteral("recovery at start-up: %1, but the supply is not confirmed "
                               "off: %2; the journal stays")
                    .arg(done, off->reading));
            platform_.messageBox(
                QStringLiteral("The ramp-down was sent, but the supply is not confirmed off: "
                               "%1.\r\nPlease switch the supply off by hand. The next start "
                               "asks again.")
                    .arg(off->reading),
                Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
            return false;
        }
        if (off)
            done += QStringLiteral(", confirmed off (%1)").arg(off->reading);
    } else {
        done = QStringLiteral("the operator had switched the supply off");
    }
    writeRecord(j, readable);
    logEnd(j, readable, rampDown ? RunEvents::ByRecovery : RunEvents::ByHand);
    log(EventKind::Recovery,
        QStringLiteral("recovery at start-up: a run of lamp %1 had not ended; %2%3")
            .arg(readable ? j.lampName : QStringLiteral("(journal unreadable)"), done, unlocked));
    // Comes after the record and the end line, which are both made from the journal's data. A
    // failed removal is only logged, and the next start will find the journal again.
    if (const Result<void> removed = RunJournal::remove(folder_); !removed)
        log(EventKind::JournalFailed,
            QStringLiteral("recovery at start-up: the run journal could not be removed: ") +
                removed.why());
    return true;
}

// `endLogged` is set in memory only; a caller that keeps the journal must write it afterwards for
// the mark to last.
void StartupRecovery::logEnd(RunJournal& j, bool readable, const char* how) {
    // A run that wrote no record has no begin line to end; one whose end was said, no second.
    if (!readable || !j.firstRecord.isValid() || j.endLogged)
        return;
    log(EventKind::RunEnded, RunEvents::ended(j.runFile, QString::fromLatin1(how)));
    j.endLogged = true;
}

// Adds the lamp's name, which is taken from the journal once that has been read.
void StartupRecovery::log(EventKind kind, const QString& text) {
    logEvent_(kind, text, lamp_);
}

// A record that cannot be written becomes an event and does not stop the recovery.
void StartupRecovery::writeRecord(RunJournal& j, bool readable) {
    // A run whose record was written already (at "Turn Lamp Off", or by its guard) gets no
    // second one.
    if (!readable)
        return;
    if (const Result<void> r = InterruptedRun::ensureRecord(folder_, j); !r)
        log(EventKind::LampLogFailed,
            QStringLiteral("recovery at start-up: the lamp test log record of lamp \"%1\" "
                           "could not be written: %2")
                .arg(j.lampName, r.why()));
}
