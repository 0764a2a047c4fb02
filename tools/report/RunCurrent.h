#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A run's target current, which its file does not hold: its CalShuntVoltage is the current
// times the resistance of the system chosen, and the shunt register (Resistor.txt in the
// program folder) keeps every system ever added. The current is the one, to the milliampere,
// that gives the run's CalShuntVoltage with one of them, as the system dialog computes it;
// where two systems give two currents, the register's own current decides if it is one of
// them; otherwise the current is not known.
class RunCurrent {
public:
    RunCurrent() = default;
    // The systems' resistances as the register gives them, and its current.
    RunCurrent(QStringList resistances, std::optional<float> registerCurrent);
    // The register of a program folder (none read: no current is known).
    static RunCurrent ofProgramFolder(const QString& programFolder);

    std::optional<int> milliampsAt(double calShuntVoltage) const;
    bool knowsAny() const { return !resistances_.isEmpty(); }

    // 8000 mA as "8.000 A".
    static QString text(int milliamps);

private:
    QStringList resistances_;
    std::optional<float> registerCurrent_;
};
