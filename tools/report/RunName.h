#pragma once

#include <QDate>
#include <QString>

// What a run file's name tells about its run.
namespace RunName {

// The lamp name in the name the current release gives a run file: the lamp name, the day of
// the year in three digits, the year, the instrument number and ".csv". `firstDate` is the
// date of the file's first record; the name was made at the run start, on that day or, for
// a run started just before midnight, on the day before. Empty when the name is not of that
// form (the earlier release lets the operator name the file).
QString lampName(const QString& fileName, const QDate& firstDate);

} // namespace RunName
