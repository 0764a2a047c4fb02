#pragma once

#include "report/LampLog.h"
#include "report/RunSummary.h"

#include <QList>
#include <QPair>
#include <QString>

// What the report says, as a person reads it and as a program reads it.
namespace ReportText {

// The statistics of a run as label and value; a row with an empty label goes on the row
// before. The table on standard output and the PDF page show the same rows.
QList<QPair<QString, QString>> runRows(const RunSummary& s);
// All runs as the table on standard output.
QString runTable(const QList<RunSummary>& runs);
// {"runs": [...]}, keys in the documented order.
QString runJson(const QList<RunSummary>& runs);

QString lampTable(const QList<LampTotal>& lamps, std::optional<double> limitHours);
// {"lamps": [...]}.
QString lampJson(const QList<LampTotal>& lamps);

// A text in JSON's quotes, escaped.
QString jsonString(const QString& text);

} // namespace ReportText
