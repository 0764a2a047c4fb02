/*
 * Reads the lab's facts about its lamps out of an ini file, one section a lamp, and decides
 * whether a certificate applies at a given shunt voltage. Each key is judged by itself: an
 * unusable one adds a line to the caller's list and the rest of its section still counts. Callers
 * must pass a real list, as complaints are appended to it unchecked.
 */
#include "report/LampsIni.h"

#include "common/NumberParse.h"
#include "common/Rounding.h"
#include "report/RunFileReader.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

// With no certificate voltage this is false; with one but no shunt voltage beside it, true for any
// run. Both sides go through toSingle first, so digits it drops cannot make them differ.
bool LampFacts::certifies(double calShuntVoltage) const {
    return certificateV &&
           (!certificateCalShuntVoltage || NumberText::toSingle(*certificateCalShuntVoltage) ==
                                               NumberText::toSingle(calShuntVoltage));
}

namespace LampsIni {

QMap<QString, LampFacts> read(const QString& dataFolder, QStringList* complaints) {
    QMap<QString, LampFacts> lamps;
    const QString path = QDir(dataFolder).filePath(QString::fromLatin1(FileName));
    // A folder without the file is ordinary and gives no complaint, unlike a file that is there
    // but cannot be read.
    if (!QFileInfo(path).isFile())
        return lamps;
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        complaints->append(QStringLiteral("%1: cannot be read; no lamp's facts from it").arg(path));
        return lamps;
    }
    for (const QString& lamp : settings.childGroups()) {
        settings.beginGroup(lamp);
        LampFacts facts;
        for (const QString& key : settings.childKeys()) {
            const QString text = settings.value(key).toString().trimmed();
            const auto refuse = [&](const QString& what) {
                complaints->append(QStringLiteral("%1: [%2] %3=%4 is no %5; left out")
                                       .arg(path, lamp, key, text, what));
            };
            const std::optional<double> number = NumberText::parseNumber(text);
            const double value = number.value_or(0.0);
            if (key == QLatin1String("certificate_v") ||
                key == QLatin1String("certificate_cal_shunt_voltage")) {
                // Written as a negated comparison so that a NaN is refused along with 0 and
                // negative values.
                if (!number || !(value > 0)) {
                    refuse(QStringLiteral("voltage above 0"));
                    continue;
                }
                (key == QLatin1String("certificate_v") ? facts.certificateV
                                                       : facts.certificateCalShuntVoltage) = value;
            } else if (key == QLatin1String("installed")) {
                // The run files' own date form is tried first, then ISO, such as 2026-03-01.
                QDate date = RunFileReader::dateOf(text);
                if (!date.isValid())
                    date = QDate::fromString(text, Qt::ISODate);
                if (!date.isValid()) {
                    refuse(QStringLiteral("date (yyyy/mm/dd)"));
                    continue;
                }
                facts.installed = date;
            } else {
                complaints->append(QStringLiteral("%1: [%2] %3 is no fact of a lamp's; left out")
                                       .arg(path, lamp, key));
            }
        }
        settings.endGroup();
        // A section whose keys were all refused still gets its entry, with empty facts.
        lamps.insert(lamp, facts);
    }
    return lamps;
}

} // namespace LampsIni
