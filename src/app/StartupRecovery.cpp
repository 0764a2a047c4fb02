#include "app/StartupRecovery.h"

#include "common/NumberText.h"
#include "instruments/Link.h"
#include "instruments/SerialLine.h"
#include "instruments/SupplyCommandSet.h"
#include "instruments/SupplyRamp.h"
#include "monitor/Regulation.h"
#include "platform/Platform.h"
#include "safety/InterruptedRun.h"
#include "safety/RunJournal.h"
#include "safety/RunLock.h"
#include "settings/SettingsFile.h"
#include "settings/ShuntRegister.h"

#include <QDir>
#include <QFile>

namespace {

QString when(const QDateTime& t) {
    return t.isValid() ? NumberText::date(t.date()) + QLatin1Char(' ') + NumberText::time(t.time())
                       : QStringLiteral("none yet");
}

// Whether the process holding the lock is a guard ramping down, which is waited for, rather
// than another copy of the program running a lamp, which is left alone.
bool isGuard(qint64 pid) {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    return cmdline.readAll().split('\0').contains("--guard");
}

// The port of the settings file, for a journal that cannot say which port the run used.
int settingsPort(const QString& folder, int otherwise) {
    const double leading =
        NumberText::leadingValue(SettingsFile::startupRead(folder).port.toText());
    return leading >= 1 && leading <= 255 ? static_cast<int>(NumberText::roundHalfEven(leading))
                                          : otherwise;
}

bool rampable(float current) {
    return current > 0.0f && current <= ShuntRegister::MaxCurrent;
}

} // namespace

void StartupRecovery::run() {
    if (!QFile::exists(RunJournal::path(folder_)))
        return;
    RunLock lock(folder_);
    if (!lock.tryLock(0)) {
        const qint64 holder = lock.holder();
        if (!isGuard(holder) || !lock.tryLock(GuardWaitMs))
            return;
        // The guard has done its work, journal and all.
        if (!QFile::exists(RunJournal::path(folder_)))
            return;
    }

    const RunJournal::OnDisk found = RunJournal::read(folder_);
    const bool readable = found.state == RunJournal::OnDisk::State::Read;
    if (found.state == RunJournal::OnDisk::State::Missing)
        return;
    const RunJournal& j = found.journal;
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
        text += rampable(current)
                    ? QStringLiteral("The supply may still drive the lamp at %1 A.")
                          .arg(NumberText::plainSingle(current))
                    : QStringLiteral("The supply may still drive the lamp; the last current sent "
                                     "is not known.");
    } else {
        text = QStringLiteral("The run journal %1 cannot be read (%2).\r\n\r\nA lamp run may not "
                              "have ended: the supply may still drive the lamp.")
                   .arg(QDir::toNativeSeparators(RunJournal::path(folder_)), found.why);
    }
    text += QStringLiteral("\r\n\r\nRamp it down now?");
    const bool rampDown =
        platform_.messageBox(text, Platform::Buttons::YesNo, QString(), Platform::Icon::Warning,
                             Platform::Button::Yes) == Platform::Button::Yes;

    QString done;
    if (rampDown) {
        SerialLine& line = link_.line();
        const int ownPort = line.portNumber();
        line.setPortNumber(readable ? j.port : settingsPort(folder_, ownPort));
        QString error;
        if (!line.open(&error)) {
            line.setPortNumber(ownPort);
            logEvent_(QStringLiteral("recovery at start-up: the port could not be opened (%1); "
                                     "the journal stays")
                          .arg(error));
            platform_.messageBox(
                QStringLiteral("%1\r\n\r\nThe lamp could not be ramped down: please switch the "
                               "supply off by hand. The next start asks again.")
                    .arg(error),
                Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
            return;
        }
        float from = current;
        const bool reached = rampable(from)
                                 ? SupplyRamp::down(link_, supply, from, Regulation::RampStep)
                                 : SupplyRamp::zeroAtOnce(link_, supply);
        line.close();
        line.setPortNumber(ownPort);
        if (!reached) {
            logEvent_(QStringLiteral("recovery at start-up: the ramp-down did not reach the "
                                     "supply; the journal stays"));
            platform_.messageBox(QStringLiteral("The ramp-down could not be sent to the supply. "
                                                "Please switch the supply off by hand. The next "
                                                "start asks again."),
                                 Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
            return;
        }
        done = rampable(current) ? QStringLiteral("the lamp was ramped down from %1 A")
                                       .arg(NumberText::plainSingle(current))
                                 : QStringLiteral("the supply was set to 0 at once");
    } else {
        done = QStringLiteral("the operator had switched the supply off");
    }
    if (readable)
        (void)InterruptedRun::logRecord(folder_, j);
    logEvent_(QStringLiteral("recovery at start-up: a run of lamp %1 had not ended; %2")
                  .arg(readable ? j.lampName : QStringLiteral("(journal unreadable)"), done));
    (void)RunJournal::remove(folder_);
}
