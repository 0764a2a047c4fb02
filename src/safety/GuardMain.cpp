#include "safety/GuardMain.h"

#include "common/FileUtil.h"
#include "common/NumberText.h"
#include "instruments/Link.h"
#include "instruments/QtSerialLine.h"
#include "instruments/SupplyCommandSet.h"
#include "instruments/SupplyRamp.h"
#include "platform/QtPlatform.h"
#include "safety/EventLog.h"
#include "safety/GuardProtocol.h"
#include "safety/InterruptedRun.h"
#include "safety/RunLock.h"
#include "settings/ShuntRegister.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>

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

int takeOver(const QString& programFolder, const RunJournal& journal, SerialLine& line,
             Platform& platform) {
    const QString dataFolder = FileUtil::dataFolder(programFolder);
    const QString run = lampText(journal);
    const auto note = [&](const QString& text) {
        (void)EventLog::append(dataFolder, platform.now(), QStringLiteral("Guard: ") + text);
    };
    const QString stillOn =
        QStringLiteral("The supply may still drive the lamp%1; the next start of the program "
                       "offers the ramp-down.")
            .arg(ShuntRegister::isValidCurrent(journal.lastCurrent)
                     ? QStringLiteral(" at ") + currentText(journal.lastCurrent)
                     : QString());

    const SupplyCommandSet* supply = SupplyCommandSet::byName(journal.commandSet);
    if (!supply) {
        note(QStringLiteral("the program ended in the middle of %1, but its supply commands "
                            "(\"%2\") are unknown: nothing was sent. %3")
                 .arg(run, QString::fromLatin1(journal.commandSet), stillOn));
        return 1;
    }

    // The lock keeps a program started again meanwhile off the port. The dead program's own
    // lock is stale at once; anyone else's is waited for.
    RunLock lock(programFolder);
    const bool journalWasThere =
        RunJournal::read(programFolder).state != RunJournal::OnDisk::State::Missing;
    bool waited = false;
    if (!lock.tryLock(0)) {
        waited = true;
        if (!lock.tryLock(LockWaitMs)) {
            note(QStringLiteral("the program ended in the middle of %1, but the run's lock "
                                "stayed held by process %2: nothing was sent. %3")
                     .arg(run)
                     .arg(lock.holder())
                     .arg(stillOn));
            return 1;
        }
    }
    // Whoever held the lock meanwhile may have ramped the lamp down and removed the journal
    // already: the run is over, and the guard's older news must not be acted on. (A journal
    // the program never managed to write is no such sign.)
    if (waited && journalWasThere &&
        RunJournal::read(programFolder).state == RunJournal::OnDisk::State::Missing) {
        note(QStringLiteral("%1 was ended by another program while the guard waited for the "
                            "run's lock: nothing was sent.")
                 .arg(run.left(1).toUpper() + run.mid(1)));
        return 0;
    }

    // The dead program's hold on the port may outlive it for a moment.
    (void)line.setPortNumber(journal.port);
    QString why;
    bool open = false;
    for (int tries = PortWaitMs / PortRetryMs; !(open = line.open(&why)) && tries > 0; --tries)
        platform.sleepMs(PortRetryMs);
    if (!open) {
        note(QStringLiteral("the program ended in the middle of %1, but the port could not be "
                            "opened: %2. %3")
                 .arg(run, why, stillOn));
        return 1;
    }

    Link link(line, platform);
    float current = journal.lastCurrent;
    const bool ramp = ShuntRegister::isValidCurrent(current);
    const bool written = ramp ? SupplyRamp::down(link, *supply, current, RampStep, {},
                                                 [&] {
                                                     line.close();
                                                     return line.open(nullptr);
                                                 })
                              : SupplyRamp::zeroAtOnce(link, *supply);
    line.close();

    if (!written) {
        note(QStringLiteral("the program ended in the middle of %1, and a ramp-down command "
                            "could not be written. %2 Switch the supply off by hand.")
                 .arg(run, stillOn));
        return 1;
    }

    QString text = QStringLiteral("the program ended in the middle of %1; ").arg(run);
    if (ramp)
        text += QStringLiteral("the lamp was ramped down from %1 and the supply's voltage set "
                               "to 0.")
                    .arg(currentText(journal.lastCurrent));
    else if (std::isnan(journal.lastCurrent))
        text += QStringLiteral("its last current is unknown, so the current and the voltage "
                               "were set to 0 at once.");
    else
        text += QStringLiteral("its last current (%1) was no lamp current, so the current and "
                               "the voltage were set to 0 at once.")
                    .arg(currentText(journal.lastCurrent));
    // A run that died before its first record may have no Data folder yet.
    QDir().mkpath(dataFolder);
    if (const FileUtil::Result r = InterruptedRun::logRecord(programFolder, journal); !r)
        text += QStringLiteral(" The lamp test log record could not be written: %1.").arg(r.why());
    if (const FileUtil::Result r = RunJournal::remove(programFolder); !r)
        text += QStringLiteral(" The run journal could not be removed: %1.").arg(r.why());
    note(text);
    return 0;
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
