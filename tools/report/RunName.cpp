/*
 * Recovers possible lamp names by finding the day of the year and the year, as seven digits,
 * inside a run file's name and keeping the text before them.
 */
#include "report/RunName.h"

#include "calendar/Calendar.h"
#include "common/NumberFormat.h"

#include <QFileInfo>

namespace RunName {

QStringList lampNames(const QString& fileName, const QDate& firstDate) {
    const QString name = QFileInfo(fileName).fileName();
    const QString suffix = QStringLiteral(".csv");
    if (!name.endsWith(suffix) || !firstDate.isValid())
        return {};
    const QString stem = name.left(name.size() - suffix.size());
    QStringList lamps;
    // A first record on 2026/01/01 searches for 0012026, then for 3652025.
    for (const QDate& day : {firstDate, firstDate.addDays(-1)}) {
        const QString dayAndYear =
            NumberText::zeroPadded(jdayCalc(day.year(), day.month(), day.day()), 3) +
            NumberText::zeroPadded(day.year(), 4);
        // Every place that leaves both sides something.
        for (qsizetype at = stem.indexOf(dayAndYear, 1); at >= 1;
             at = stem.indexOf(dayAndYear, at + 1)) {
            // A match that ends the stem leaves no instrument number, so it gives no candidate.
            if (at + dayAndYear.size() < stem.size() && !lamps.contains(stem.left(at)))
                lamps.append(stem.left(at));
        }
    }
    return lamps;
}

QString lampName(const QString& fileName, const QDate& firstDate) {
    const QStringList lamps = lampNames(fileName, firstDate);
    return lamps.size() == 1 ? lamps.first() : QString();
}

} // namespace RunName
