#pragma once

#include <QByteArray>
#include <QDate>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// What a lab says of its lamps in Lamps.ini in the Data folder, one section a lamp name:
//
//     [L123]
//     certificate_v=97.85          ; the lamp voltage its certificate gives
//     certificate_current_a=8.0    ; at that current: without it the voltage is not used
//     installed=2026/03/01         ; a lamp of this name was put in that day
struct LampFacts {
    std::optional<double> certificateV;
    std::optional<double> certificateCurrentA;
    QDate installed;

    // The certificate's current in milliamperes, when it gives both figures.
    std::optional<int> certificateMilliamps() const;
};

namespace LampsIni {

inline constexpr auto FileName = "Lamps.ini";

// The lamps of `dataFolder`'s Lamps.ini, none when there is none. Each problem gives a line
// in `complaints` that names the file and the line, and leaves out only that line (a key
// it does not know, a value it cannot use, a decimal comma, a line that is no key=value) or
// that section (a header that is none, a lamp given twice).
QMap<QString, LampFacts> read(const QString& dataFolder, QStringList* complaints);
QMap<QString, LampFacts> parse(const QString& path, const QByteArray& bytes,
                               QStringList* complaints);

} // namespace LampsIni
