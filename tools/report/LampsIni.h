#pragma once

#include <QDate>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// What a lab says of its lamps in Lamps.ini in the Data folder, one section a lamp name:
//
//     [L123]
//     certificate_v=97.85                  ; the lamp voltage its certificate gives
//     certificate_cal_shunt_voltage=0.8    ; at which CalShuntVoltage; absent: at all
//     installed=2026/03/01                 ; a lamp of this name was put in that day
struct LampFacts {
    std::optional<double> certificateV;
    std::optional<double> certificateCalShuntVoltage;
    QDate installed;

    // Whether the certificate is the reference of runs at `calShuntVoltage`.
    bool certifies(double calShuntVoltage) const;
};

namespace LampsIni {

inline constexpr auto FileName = "Lamps.ini";

// The lamps of `dataFolder`'s Lamps.ini, none when there is none. A key it does not know and a
// value it cannot use each give a line in `complaints` and are left out.
QMap<QString, LampFacts> read(const QString& dataFolder, QStringList* complaints);

} // namespace LampsIni
