#include "MonitorRig.h"

#include "monitor/Monitor.h"

#include <cstdio>
#include <stdexcept>

QByteArray FakeDvm::reply(double volts) {
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%+.8E\r\n", volts);
    return QByteArray(text, n);
}

QByteArray FakeDvm::operator()(const QByteArray& command) {
    if (command.startsWith("CONF:VOLT:DC 120,")) {
        channel = 1;
        reading = 0;
        ++pass;
    } else if (command.startsWith("CONF:VOLT:DC 10,")) {
        channel = 2;
        reading = 0;
    } else if (command == "*IDN?") {
        // A port opened again counts only once the DVM says who it is.
        return "HEWLETT-PACKARD,TS-2000,0,1.0\r\n";
    } else if (command == "READ?") {
        ++reading;
        if (special) {
            if (const std::optional<QByteArray> r = special(pass, channel, reading))
                return *r;
        }
        return reply(channel == 1 ? lamp(pass) : shunt(pass));
    }
    return {};
}

MonitorRig::MonitorRig(const ReleaseDescription& release, const QByteArray& reg,
                       const QByteArray& calShuntVoltage)
    : rig(release, {reg, WindowRig::settings(calShuntVoltage)}) {
    rig.open(line);
    line.responder = [this](const QByteArray& command) { return dvm(command); };
    RunState& s = w->state();
    s.LampName = QStringLiteral("L1");
    s.OutputFileName = QString::fromLatin1(RunFileName);
    s.SupplyCurrent = 0.0f;
}

void MonitorRig::run(int stopInPass) {
    QString error;
    if (!line.open(&error))
        throw std::runtime_error(error.toStdString());
    rig.clearEvents();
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
    Monitor(*w, w->state().CalShuntVoltage);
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
