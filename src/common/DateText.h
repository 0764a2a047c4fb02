#pragma once

#include <QDate>
#include <QString>
#include <QTime>

// Dates and times of day as the program shows them and writes them to its files.
namespace NumberText {

// "yyyy/mm/dd", the year with at least four digits (0999/01/02, 10000/01/02); an invalid date
// gives the empty text.
QString date(const QDate& d);
// hh:mm:ss in 24-hour form; an invalid time gives the empty text.
QString time(const QTime& t);

} // namespace NumberText
