/*
 * Starts from a default StabilityRule and lays the keys of one INI group over it, one at a time. A
 * key that is unknown or whose value fails costs only itself: it adds a line to the caller's list
 * and the loop goes on. A rule therefore comes back on every path, also when the file cannot be
 * read.
 */
#include "report/StationRule.h"

#include "common/NumberParse.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace StationRule {

StabilityRule read(const QString& programFolder, QStringList* complaints) {
    StabilityRule rule;
    const QString path = QDir(programFolder).filePath(QString::fromLatin1(FileName));
    // Having no file is an ordinary case, so it gives the defaults without a complaint.
    if (!QFileInfo(path).isFile())
        return rule;
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        complaints->append(
            QStringLiteral("%1: cannot be read; the default stability rule holds").arg(path));
        return rule;
    }
    settings.beginGroup(QStringLiteral("lamp"));
    for (const QString& key : settings.childKeys()) {
        const QString text = settings.value(key).toString().trimmed();
        bool ok = false;
        const double value = NumberText::parseNumber(text, &ok);
        // The value goes into a copy because usable() judges a whole rule; a refused copy is
        // dropped and what earlier keys set stays.
        StabilityRule changed = rule;
        if (key == QLatin1String("stable_window_min"))
            changed.windowMinutes = value;
        else if (key == QLatin1String("stable_drift_pct_per_min"))
            changed.driftPctPerMinute = value;
        else {
            complaints->append(
                QStringLiteral("%1: [lamp] %2 is no setting of the lamp's; left alone")
                    .arg(path, key));
            continue;
        }
        if (!ok || !changed.usable()) {
            complaints->append(
                QStringLiteral("%1: [lamp] %2=%3 cannot be used (a window of more than 0 and up "
                               "to %4 minutes, a drift of 0 %/min or more); the default holds")
                    .arg(path, key, text)
                    .arg(StabilityRule::LongestWindowMinutes));
            continue;
        }
        rule = changed;
    }
    return rule;
}

} // namespace StationRule
