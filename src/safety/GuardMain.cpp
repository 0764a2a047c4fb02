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
#include "safety/DeviceMark.h"
#include "safety/EventLog.h"
#include "safety/GuardProtocol.h"
#include "safety/InterruptedRun.h"
#include "safety/OffCheck.h"
#include "safety/RunLock.h"
#include "safety/RunRecovery.h"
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

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// A line longer than any journal is no message; it is dropped, not kept growing.
constexpr qsizetype MaxLine = 1 << 20;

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

// After the ramp-down: the guard's events are counted, the figures file is rebuilt from the
// journal with how the run ended (nothing is written where another program has the run), and
// the events go to the station's command, which the guard waits for, as it has nothing else
// left to do. What becomes of the commands goes to the event log alone.
void tellStation(const QString& programFolder, const RunJournal& journal, std::vector<Noted> noted,
                 std::optional<RunRecovery::Outcome::Kind> ended, Platform& platform) {
    const QString program =
        journal.program.isEmpty() ? QCoreApplication::applicationName() : journal.program;
    // The program said what Station.ini lacks at its start; the guard does not say it again.
    StationWatch station(program, programFolder, StationSettings::read(programFolder));
    const QString dataFolder = FileUtil::dataFolder(programFolder);
    const Note note = noteTo(dataFolder, platform, noted);
    for (const Noted& n : noted)
        station.event(n.kind, n.text, n.at, journal.lampName);
    if (ended && *ended != RunRecovery::Outcome::Kind::NoJournal) {
        using Kind = RunRecovery::Outcome::Kind;
        const bool off = *ended == Kind::Ended || *ended == Kind::RecordOwed;
        StationWatch::EndedRun run;
        run.lamp = journal.lampName;
        run.start = journal.start;
        run.targetCurrent = journal.targetCurrent;
        run.calShuntVoltage = journal.calShuntVoltage;
        run.how = off                               ? RunEnd::Guard
                  : *ended == Kind::NotConfirmedOff ? RunEnd::NotConfirmedOff
                                                    : RunEnd::LeftOn;
        run.at = platform.now();
        run.supplyCurrent = off || !std::isfinite(journal.lastCurrent) ? 0.0f : journal.lastCurrent;
        run.passesKnown = false; // the program counted them, and the journal does not carry them
        if (const Result<void> r = station.runEndedBy(run); !r)
            note(EventKind::FiguresFailed,
                 QStringLiteral("the figures file could not be written: ") + r.why());
    }
    for (const EventCommand::Notice& n : station.drain())
        ignoreFailure(EventLog::append(dataFolder, platform.now(), n.kind,
                                       QStringLiteral("Guard: ") + n.text),
                      "what cannot be written there has gone to the system log and standard error");
}

} // namespace

namespace Guard {

namespace {

qint64 realClock() {
    return RunLock::clockMs();
}

// The guard's own sign of life for the program; a program that does not read it now loses
// nothing by a beat dropped.
void sayAlive(int fd, qint64 now) {
    if (fd < 0)
        return;
    const QByteArray line = GuardProtocol::beatLine(now);
    [[maybe_unused]] const ssize_t written =
        ::write(fd, line.constData(), static_cast<size_t>(line.size()));
}

} // namespace

Heard listen(int fd, const Listening& how) {
    const std::function<qint64()> clock = how.clockMs ? how.clockMs : realClock;
    Heard heard;
    QByteArray pending;
    bool dropping = false;
    // The program, once it has said who it is: only then is its silence judged.
    std::optional<ProcessHandle> program;
    qint64 lastLife = clock();
    qint64 lastSaid = 0;
    bool ending = false; // the program has been ended: only its last words are read
    for (;;) {
        const qint64 now = clock();
        if (now - lastSaid >= GuardProtocol::BeatEveryMs) {
            sayAlive(how.beatFd, now);
            lastSaid = now;
        }
        if (program && !ending && now - lastLife > how.silenceLimitMs) {
            // The guard's own parent, of its own user: a kill that fails finds it gone, and
            // its pipe closing ends the listening as after any death.
            if (program->kill()) {
                heard.silentMs = now - lastLife;
                (void)program->waitEnded(EndWaitMs);
            }
            ending = true;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, ending ? EndWaitMs : GuardProtocol::BeatEveryMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            if (ending)
                return heard; // its pipe stays open in something else: what it said is all
            continue;
        }
        char buffer[4096];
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
            switch (m.kind) {
            case GuardProtocol::Message::Kind::End:
                heard.ended = true;
                return heard;
            case GuardProtocol::Message::Kind::Journal:
                heard.journal = m.journal;
                break;
            case GuardProtocol::Message::Kind::Beat:
                // Dated by the program's clock (this machine's): a beat that waited in the
                // pipe while the guard stood still says when the program was last alive.
                lastLife = std::max(lastLife, std::min(m.clockMs, clock()));
                break;
            case GuardProtocol::Message::Kind::Hello:
                // Only the program that started this guard can be ended by it.
                if (!program && m.sender && m.sender->pid == ::getppid()) {
                    program = ProcessHandle::open(*m.sender);
                    lastLife = clock();
                }
                break;
            case GuardProtocol::Message::Kind::Unknown:
                break;
            }
        }
        if (pending.size() > MaxLine) {
            pending.clear();
            dropping = true;
        }
    }
}

int takeOver(const QString& programFolder, const RunJournal& heard, SerialLine& line,
             Platform& platform, const QString& how) {
    const QString dataFolder = FileUtil::dataFolder(programFolder);
    std::vector<Noted> noted;
    const Note note = noteTo(dataFolder, platform, noted);
    if (!how.isEmpty())
        note(EventKind::ProgramSilent, how);
    const QString run =
        QStringLiteral("the run of lamp \"%1\" on Comm %2").arg(heard.lampName).arg(heard.port);

    // The lock keeps a program started again meanwhile off the port: whoever holds it is
    // alive (the kernel lets go of a dead holder's at once) and is waited for.
    RunLock lock(programFolder);
    const bool journalWasThere = !RunJournal::read(programFolder).missing();
    bool waited = false;
    if (!lock.tryLock(0, RunLock::Role::Guard) && lock.error() == RunLock::Error::Held) {
        waited = true;
        if (!lock.tryLock(Guard::LockWaitMs, RunLock::Role::Guard) &&
            lock.error() == RunLock::Error::Held) {
            const RunLock::Standing holder = lock.standing();
            note(EventKind::LockHeld,
                 QStringLiteral("the program ended in the middle of %1, but the run's lock "
                                "stayed held by process %2%3: nothing was sent. The supply may "
                                "still drive the lamp%4; the next start of the program offers the "
                                "ramp-down.")
                     .arg(run)
                     .arg(holder.pid())
                     .arg(holder.state == RunLock::Standing::State::OtherHost
                              ? QStringLiteral(" on %1").arg(holder.host)
                              : QString(),
                          ShuntRegister::isValidCurrent(heard.lastCurrent)
                              ? QStringLiteral(" at %1 A")
                                    .arg(NumberText::generalSingle(heard.lastCurrent))
                              : QString()));
            tellStation(programFolder, heard, std::move(noted), std::nullopt, platform);
            return 1;
        }
    }
    if (!lock.isLocked())
        note(EventKind::LockHeld,
             QStringLiteral("the run's lock could not be taken (%1): the ramp-down goes on "
                            "without it, as nobody holds it")
                 .arg(lock.errorText()));
    // Whoever held the lock meanwhile may have ramped the lamp down and removed the journal
    // already: the run is over, and the guard's older news must not be acted on. (A journal
    // the program never managed to write is no such sign.)
    if (waited && journalWasThere && RunJournal::read(programFolder).missing()) {
        note(EventKind::GuardRampDown,
             QStringLiteral("%1 was ended by another program while the guard waited for the "
                            "run's lock: nothing was sent.")
                 .arg(run.left(1).toUpper() + run.mid(1)));
        tellStation(programFolder, heard, std::move(noted), std::nullopt, platform);
        return 0;
    }

    const DeviceMark marks;
    RunRecovery::Setup setup;
    setup.who = RunRecovery::Who::Guard;
    setup.programFolder = programFolder;
    setup.log = note;
    setup.deviceMark = &marks;
    setup.portWaitMs = Guard::PortWaitMs;
    UnattendedPolicy nobody;
    const RunRecovery::Outcome out = RunRecovery(setup, platform, line).run(nobody, heard);
    lock.unlock();
    // Nothing of the station's may delay a ramp-down: only now.
    tellStation(programFolder, out.journal.value_or(heard), std::move(noted), out.kind, platform);
    return out.lampOff() ? 0 : 1;
}

} // namespace Guard

int guardMain(int argc, char** argv) {
    ignoreSessionSignals();
    if (argc != 3 || std::strcmp(argv[1], GuardProtocol::Option) != 0)
        return 2;
    QCoreApplication app(argc, argv);
    const QString folder = QFile::decodeName(argv[2]);
    // A program that does not read the guard's beats (it stands still, or has no run to
    // look after) must never stop the guard with a full pipe.
    ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    Guard::Listening how;
    how.beatFd = STDOUT_FILENO;
    how.silenceLimitMs = GuardProtocol::SilenceLimitMs;
    const Guard::Heard heard = Guard::listen(STDIN_FILENO, how);
    if (heard.ended || !heard.journal)
        return 0;
    QtPlatform platform(QCoreApplication::applicationName());
    QtSerialLine line(folder);
    const QString silent = heard.silentMs
                               ? QStringLiteral("no sign of life for %1 s: program ended")
                                     .arg((*heard.silentMs + 999) / 1000)
                               : QString();
    return Guard::takeOver(folder, *heard.journal, line, platform, silent);
}
