#pragma once

#include "lamp/LampStability.h"

#include <QString>
#include <QStringList>

// The stability rule a station sets in the [lamp] section of the Station.ini in its program
// folder (stable_window_min, stable_drift_pct_per_min).
namespace StationRule {

inline constexpr auto FileName = "Station.ini";

// The rule of `programFolder`'s Station.ini: the defaults where there is none or where it
// says nothing. A key of [lamp] it does not know, and a value it cannot use (the default is
// kept for it), each give a line in `complaints`.
StabilityRule read(const QString& programFolder, QStringList* complaints);

} // namespace StationRule
