#include "safety/GuardMain.h"

#include "common/FileUtil.h"
#include "common/NumberFormat.h"
#include "instruments/Link.h"
#include "instruments/PortDevice.h"
#include "instruments/QtSerialLine.h"
#include "instruments/SupplyCommandSet.h"
#include "instruments/SupplyRamp.h"
#include "lamp/RunEvents.h"
#include "platform/QtPlatform.h"
#include "safety/EventLog.h"
#include "safety/GuardProtocol.h"
#include "safety/InterruptedRun.h"
#include "safety/OffCheck.h"
#include "safety/RunLock.h"
#include "settings/ShuntRegister.h"
#include "station/StationWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

// The release's own ramp step, as "Turn Lamp Off" goes down.
constexpr float RampStep = 0.15f;
// A line longer than any journal is no message; it is dropped, not kept growing.
constexpr qsizetype MaxLine = 1 << 20;

QString lampText(const RunJournal& j) {
    return QStringLiteral("the run of lamp \"%1\" on Comm %2").arg(j.lampName).arg(j.port);
}

QString currentText(float amps) {
    return NumberText::generalSingle(amps) + QStringLiteral(" A");
}

// The signals of the terminal and the session are the program's business, not its guard's:
// a logout's SIGTERM or a Ctrl+C must not take the lamp's last watch away with the program.
void ignoreSessionSignals() {
    for (const int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE})
        std::signal(sig, SIG_IGN);
    // The program starts its guard with them blocked, so that none arrives before they are
    // ignored; one that came meanwhile has been dropped by now.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// An event-log line the guard wrote, kept for the station's command, which runs only once the
// ramp-down is over.
struct Noted {
    EventKind kind;
    QString text;
    QDateTime at;
};
using Note = std::function<void(EventKind, const QString&)>;

// Writes the guard's event-log line at once and keeps it in `noted` for the station's command.
Note noteTo(const QString& dataFolder, Platform& platform, std::vector<Noted>& noted) {
    return [&dataFolder, &platform, &noted](EventKind kind, const QString& text) {
        const QString line = QStringLiteral("Guard: ") + text;
        const QDateTime at = platform.now();
        ignoreFailure(EventLog::append(dataFolder, at, kind, line),
                      "what cannot be written there has gone to the system log and standard error");
        noted.push_back({kind, line, at});
    };
}

// After the ramp-down: the figures file says the run has ended (when the lamp is off), and the
// guard's events go to the station's command, which the guard waits for, as it has nothing
// else left to do. What becomes of the commands goes to the event log alone.
void tellStation(const QString& programFolder, const RunJournal& journal, std::vector<Noted> noted,
                 bool lampOff, Platform& platform) {
    const QString program =
        journal.program.isEmpty() ? QCoreApplication::applicationName() : journal.program;
    // The program said what Station.ini lacks at its start; the guard does not say it again.
    StationWatch station(program, programFolder, StationSettings::read(programFolder));
    const QString dataFolder = FileUtil::dataFolder(programFolder);
    const Note note = noteTo(dataFolder, platform, noted);
    if (lampOff) {
        if (const Result<void> r = station.markRunEnded(); !r)
            note(EventKind::FiguresFailed,
                 QStringLiteral("the figures file could not be written: ") + r.why());
    }
    for (const Noted& n : noted)
        station.event(eventKindName(n.kind), n.text, n.at, journal.lampName);
    for (const EventCommand::Notice& n : station.drain())
        ignoreFailure(
            EventLog::append(dataFolder, platform.now(),
                             eventKindNamed(n.kind).value_or(EventKind::EventCommandFailed),
                             QStringLiteral("Guard: ") + n.text),
            "what cannot be written there has gone to the system log and standard error");
}

// The ramp-down itself, as takeOver() describes it; `lampOff` when it ended with the lamp
// ramped down and confirmed off (or with no reading to say otherwise).
int rampDown(const QString& programFolder, const RunJournal& heard, SerialLine& line,
             Platform& platform, const Note& note, bool* lampOff) {
    const QString dataFolder = FileUtil::dataFolder(programFolder);
    const QString run = lampText(heard);

    const QString stillOn =
        QStringLiteral("The supply may still drive the lamp%1; the next start of the program "
                       "offers the ramp-down.")
            .arg(ShuntRegister::isValidCurrent(heard.lastCurrent)
                     ? QStringLiteral(" at ") + currentText(heard.lastCurrent)
                     : QString());

    const SupplyCommandSet* supply = SupplyCommandSet::byName(heard.commandSet);
    if (!supply) {
        note(EventKind::RampDownFailed,
             QStringLiteral("the program ended in the middle of %1, but its supply commands "
                            "(\"%2\") are unknown: nothing was sent. %3")
                 .arg(run, QString::fromLatin1(heard.commandSet), stillOn));
        return 1;
    }

    // The lock keeps a program started again meanwhile off the port. The dead program's own
    // lock is stale at once; a live holder's is waited for. A holder that is dead never
    // stops the ramp-down, even when a full or read-only disk keeps its lock from being
    // taken over.
    RunLock lock(programFolder);
    const bool journalWasThere = !RunJournal::read(programFolder).missing();
    bool waited = false;
    QString unlocked;
    if (!lock.tryLock(0)) {
        RunLock::Standing holder = lock.standing();
        if (holder.state == RunLock::Standing::State::Alive) {
            waited = true;
            if (!lock.tryLock(Guard::LockWaitMs))
                holder = lock.standing();
        }
        if (!lock.isLocked()) {
            if (holder.state == RunLock::Standing::State::Alive ||
                holder.state == RunLock::Standing::State::OtherHost) {
                note(EventKind::LockHeld,
                     QStringLiteral("the program ended in the middle of %1, but the run's lock "
                                    "stayed held by process %2%3: nothing was sent. %4")
                         .arg(run)
                         .arg(holder.pid)
                         .arg(holder.state == RunLock::Standing::State::OtherHost
                                  ? QStringLiteral(" on %1").arg(holder.host)
                                  : QString(),
                              stillOn));
                return 1;
            }
            unlocked = holder.state == RunLock::Standing::State::Dead
                           ? QStringLiteral(" The run's lock could not be taken over (the folder "
                                            "cannot be written); its holder, process %1, had "
                                            "gone.")
                                 .arg(holder.pid)
                           : QStringLiteral(" The run's lock could not be taken (the folder "
                                            "cannot be written); nobody held it.");
        }
    }
    // Whoever held the lock meanwhile may have ramped the lamp down and removed the journal
    // already: the run is over, and the guard's older news must not be acted on. (A journal
    // the program never managed to write is no such sign.)
    const Result<RunJournal> onDisk = RunJournal::read(programFolder);
    if (waited && journalWasThere && onDisk.missing()) {
        note(EventKind::GuardRampDown,
             QStringLiteral("%1 was ended by another program while the guard waited for the "
                            "run's lock: nothing was sent.")
                 .arg(run.left(1).toUpper() + run.mid(1)));
        return 0;
    }
    // The program may have died between writing its journal and telling the guard: of the
    // two, the newer one counts.
    RunJournal journal = heard;
    if (onDisk && onDisk->sameRun(heard) && onDisk->sequence > heard.sequence)
        journal = onDisk.value();

    (void)line.setPortNumber(journal.port); // the journal's port was checked when it was read
    if (!journal.device.isEmpty()) {
        if (!PortDevice::isDeviceOf(programFolder, journal.port, journal.device)) {
            note(EventKind::RampDownFailed,
                 QStringLiteral("the program ended in the middle of %1, but its journal names "
                                "the device %2, which is not Comm %3's: nothing was sent. %4")
                     .arg(run, journal.device)
                     .arg(journal.port)
                     .arg(stillOn));
            return 1;
        }
        line.keepDevice(journal.device);
    }
    // The dead program's hold on the port may outlive it for a moment.
    Result<void> open = line.open();
    for (int tries = Guard::PortWaitMs / Guard::PortRetryMs; !open && tries > 0; --tries) {
        platform.sleepMs(Guard::PortRetryMs);
        open = line.open();
    }
    if (!open) {
        note(EventKind::RampDownFailed,
             QStringLiteral("the program ended in the middle of %1, but the port could not be "
                            "opened: %2. %3%4")
                 .arg(run, open.why(), stillOn, unlocked));
        return 1;
    }

    // Each step the supply took goes into the journal, so that a ramp-down cut short leaves
    // the current the supply was left at (or one step above) for the next start. A journal
    // that cannot be written keeps a higher current, which still bounds the supply's.
    const auto stepped = [&](float current) {
        journal.lastCurrent = current;
        ++journal.sequence;
        ignoreFailure(journal.write(programFolder),
                      "the journal's higher current still bounds the supply's");
    };
    Link link(line, platform);
    const float from = journal.lastCurrent;
    float current = from;
    const bool ramp = ShuntRegister::isValidCurrent(current);
    bool written = false;
    if (ramp) {
        written = SupplyRamp::down(link, *supply, current, RampStep, stepped, [&] {
            line.close();
            return line.open().ok();
        });
    } else {
        written = SupplyRamp::zeroAtOnce(link, *supply);
        if (written)
            stepped(0.0f);
    }
    std::optional<OffCheck::Verdict> off;
    if (written && journal.calShuntVoltage > 0)
        off = OffCheck::afterRampDown(link, journal.calShuntVoltage);
    line.close();

    if (!written) {
        note(EventKind::RampDownFailed,
             QStringLiteral("the program ended in the middle of %1, and a ramp-down command "
                            "could not be written. %2 Switch the supply off by hand.%3")
                 .arg(run, stillOn, unlocked));
        return 1;
    }

    QString text = QStringLiteral("the program ended in the middle of %1; ").arg(run);
    if (ramp)
        text += QStringLiteral("the lamp was ramped down from %1 and the supply's voltage set "
                               "to 0")
                    .arg(currentText(from));
    else if (std::isnan(from))
        text += QStringLiteral("its last current is unknown, so the current and the voltage "
                               "were set to 0 at once");
    else
        text += QStringLiteral("its last current (%1) was no lamp current, so the current and "
                               "the voltage were set to 0 at once")
                    .arg(currentText(from));
    text += off && off->confirmed ? QStringLiteral(", confirmed off (%1).").arg(off->reading)
                                  : QStringLiteral(".");
    // Its records have ended: the run's end line, unless the program wrote it already.
    if (journal.firstRecord.isValid() && !journal.endLogged) {
        note(EventKind::RunEnded,
             RunEvents::ended(journal.runFile, QString::fromLatin1(RunEvents::ByGuard)));
        journal.endLogged = true;
    }
    // A run that died before its first record may have no Data folder yet.
    QDir().mkpath(dataFolder);
    if (const Result<void> r = InterruptedRun::ensureRecord(programFolder, journal); !r)
        text += QStringLiteral(" The lamp test log record could not be written: %1.").arg(r.why());
    text += unlocked;
    if (off && !off->confirmed) {
        // The supply took the commands but current still flows (or nobody can tell): the
        // journal stays, so that the next start tells the operator.
        journal.offUnconfirmed = off->reading;
        ++journal.sequence;
        if (const Result<void> r = journal.write(programFolder); !r)
            text += QStringLiteral(" The run journal could not be written: %1.").arg(r.why());
        note(EventKind::NotConfirmedOff,
             text + QStringLiteral(" But the supply is not confirmed off: %1. Switch the supply "
                                   "off by hand; the next start of the program asks again.")
                        .arg(off->reading));
        return 1;
    }
    if (const Result<void> r = RunJournal::remove(programFolder); !r)
        text += QStringLiteral(" The run journal could not be removed: %1.").arg(r.why());
    note(EventKind::GuardRampDown, text);
    *lampOff = true;
    return 0;
}

} // namespace

namespace Guard {

Heard listen(int fd) {
    Heard heard;
    QByteArray pending;
    bool dropping = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return heard;
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (dropping) {
                dropping = false;
                continue;
            }
            const GuardProtocol::Message m = GuardProtocol::parse(line);
            if (m.kind == GuardProtocol::Message::Kind::End) {
                heard.ended = true;
                return heard;
            }
            if (m.kind == GuardProtocol::Message::Kind::Journal)
                heard.journal = m.journal;
        }
        if (pending.size() > MaxLine) {
            pending.clear();
            dropping = true;
        }
    }
}

int takeOver(const QString& programFolder, const RunJournal& heard, SerialLine& line,
             Platform& platform) {
    const QString dataFolder = FileUtil::dataFolder(programFolder);
    std::vector<Noted> noted;
    const Note note = noteTo(dataFolder, platform, noted);
    bool lampOff = false;
    const int status = rampDown(programFolder, heard, line, platform, note, &lampOff);
    // Nothing of the station's may delay a ramp-down: only now.
    tellStation(programFolder, heard, std::move(noted), lampOff, platform);
    return status;
}

} // namespace Guard

int guardMain(int argc, char** argv) {
    ignoreSessionSignals();
    if (argc != 3 || std::strcmp(argv[1], GuardProtocol::Option) != 0)
        return 2;
    QCoreApplication app(argc, argv);
    const QString folder = QFile::decodeName(argv[2]);
    const Guard::Heard heard = Guard::listen(STDIN_FILENO);
    if (heard.ended || !heard.journal)
        return 0;
    QtPlatform platform(QCoreApplication::applicationName());
    QtSerialLine line(folder);
    return Guard::takeOver(folder, *heard.journal, line, platform);
}
