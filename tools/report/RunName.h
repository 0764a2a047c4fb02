#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

// What a run file's name tells about its run.
namespace RunName {

// The lamp names the name the current release gives a run file could hold: the lamp name,
// the day of the year in three digits, the year, the instrument number and ".csv".
// `firstDate` is the date of the file's first record; the name was made at the run start, on
// that day or, for a run started just before midnight, on the day before. Lamp name and
// instrument number are any text but empty, so a lamp name with digits of its own may leave
// more than one way to split the name ("A0052026" run on day 5 of 2026 as instrument 071:
// lamp "A", instrument "0052026071", or lamp "A0052026", instrument "071"). None when the name
// is not of that form (the earlier release lets the operator name the file).
QStringList lampNames(const QString& fileName, const QDate& firstDate);
// The one lamp name it holds for certain; empty when it holds none or several.
QString lampName(const QString& fileName, const QDate& firstDate);

} // namespace RunName
