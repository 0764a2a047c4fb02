#pragma once

#include "support/RigFixture.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class ReleaseDescription;

// The window rig on a scripted line, with a register for 7.9 A on a 0.1 ohm shunt and the
// calibrated voltage 0.79 V. The state is set as a run start leaves it, and Monitor is
// called directly.
class MonitorRig : public RigFixture {
public:
    static constexpr auto Register79 = "\"Current\",7.9\r\n\"A\",\"0.1\"\r\n";
    static constexpr auto RunFileName = "L10232012071.csv";

    explicit MonitorRig(const ReleaseDescription& release, const QByteArray& reg = Register79,
                        const QByteArray& calShuntVoltage = "0.79");

    // Opens the port and runs Monitor; "Turn Lamp Off" is confirmed during pass `stopInPass`
    // (0: never, for runs that end before their loop).
    void run(int stopInPass);
    // What happens inside every event processing, besides the stop.
    std::function<void()> duringEvents;
    // Called once in each pass, at its first reading: the surfaces then show the passes
    // before it, and the status bar the elapsed time of the pass before.
    std::function<void(int pass)> atPass;

    // The commands Monitor sent, as ScriptedLine shows them, and the virtual times
    // relative to the start of Monitor.
    QStringList commands() const;
    QList<qint64> times() const;
    // The commands of `pass` from its lamp-voltage selection up to the next one (or the end).
    QStringList passCommands(int pass) const;

    QString runFile() const { return QStringLiteral("Data/") + QLatin1String(RunFileName); }
    QStringList runFileLines() const { return folder.lines(runFile()); }

    ScriptedLine& line = rig.scripted();
    ScriptedDvm dvm;
    int firstCommand = 0; // index in line.written() where Monitor began
    qint64 startMs = 0;
};
