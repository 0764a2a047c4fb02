#include "report/RunName.h"

#include "calendar/Calendar.h"
#include "common/NumberFormat.h"

#include <QFileInfo>

namespace RunName {

QString lampName(const QString& fileName, const QDate& firstDate) {
    const QString name = QFileInfo(fileName).fileName();
    const QString suffix = QStringLiteral(".csv");
    if (!name.endsWith(suffix) || !firstDate.isValid())
        return {};
    const QString stem = name.left(name.size() - suffix.size());
    for (const QDate& day : {firstDate, firstDate.addDays(-1)}) {
        const QString dayAndYear =
            NumberText::zeroPadded(jdayCalc(day.year(), day.month(), day.day()), 3) +
            NumberText::zeroPadded(day.year(), 4);
        // Lamp name and instrument number are never empty; the lamp name may hold digits
        // of its own, so the first place that leaves both sides something is taken.
        for (qsizetype at = stem.indexOf(dayAndYear, 1); at >= 1;
             at = stem.indexOf(dayAndYear, at + 1)) {
            if (at + dayAndYear.size() < stem.size())
                return stem.left(at);
        }
    }
    return {};
}

} // namespace RunName
