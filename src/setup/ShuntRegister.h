#pragma once

#include <QString>

#include <optional>

// Resistor.txt in the program folder: a header record (label, target current) and one
// record per measuring system (name, calibrated resistance as typed).
namespace ShuntRegister {

inline constexpr auto FileName = "Resistor.txt";
inline constexpr auto TempFileName = "Resistor2.txt";
// The highest target current the lamp takes, in amperes.
inline constexpr float MaxCurrent = 8.3f;

QString path(const QString& programFolder);

// The monitor's read: the header record's current. Nothing, with the reason in `why`, when
// the register is missing, empty or its current is not a number.
std::optional<float> readTargetCurrent(const QString& programFolder, QString* why);

// r (as a single) times c, in double precision, rounded to six decimals.
double ComputeCalShuntVoltage(const QString& resistance, float current);

} // namespace ShuntRegister
