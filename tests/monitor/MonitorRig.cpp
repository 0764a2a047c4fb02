/*
 * Sets up a scripted line and meter, runs Monitor on them and cuts the line's write log down to
 * the latest run. The constructor sets the run state; run() hooks the events and the stop, then
 * notes where log and clock stand, so that commands() and times() count from there.
 */
#include "MonitorRig.h"

#include "app/Module1.h"
#include "monitor/Monitor.h"

#include <stdexcept>

MonitorRig::MonitorRig(const ReleaseDescription& release, const QByteArray& reg,
                       const QByteArray& calShuntVoltage)
    : RigFixture(release, {reg, WindowRig::settings(calShuntVoltage)}) {
    rig.open(line);
    dvm.serve(line);
    RunState& s = w->state();
    s.LampName = QStringLiteral("L1");
    s.OutputFileName = QString::fromLatin1(RunFileName);
    s.SupplyCurrent = 0.0f;
}

void MonitorRig::run(int stopInPass) {
    if (const Result<void> opened = line.open(); !opened)
        throw std::runtime_error(opened.why().toStdString());
    rig.clearEvents();
    // `seen` starts at the meter's present pass, so a second run does not report the first run's
    // last pass again.
    rig.onEvents([this, seen = dvm.pass]() mutable {
        if (duringEvents)
            duringEvents();
        if (dvm.pass != seen) {
            seen = dvm.pass;
            if (atPass)
                atPass(seen);
        }
    });
    rig.stopWhen([this, stopInPass] { return stopInPass > 0 && dvm.pass >= stopInPass; });
    firstCommand = static_cast<int>(line.written().size());
    startMs = platform.elapsedMs();
    w->setStartEnabled(false); // as the run start leaves it
    Monitor(w->controller(), w->module().gCalShuntVoltage);
}

QStringList MonitorRig::commands() const {
    return line.writtenTexts().mid(firstCommand);
}

QList<qint64> MonitorRig::times() const {
    QList<qint64> out;
    for (qsizetype i = firstCommand; i < line.written().size(); ++i)
        out << line.written()[i].ms - startMs;
    return out;
}

QStringList MonitorRig::passCommands(int pass) const {
    const QStringList all = commands();
    QStringList out;
    // Passes count from this run's first command; pass 0 gives what comes before them, the voltage
    // and the ramp.
    int seen = 0;
    for (const QString& c : all) {
        if (c.startsWith(QStringLiteral("CONF:VOLT:DC 120,")))
            ++seen;
        if (seen == pass)
            out << c;
        else if (seen > pass)
            break;
    }
    return out;
}
