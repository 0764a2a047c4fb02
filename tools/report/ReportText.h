#pragma once

#include "report/LampHistory.h"
#include "report/LampLog.h"
#include "report/RunAdditions.h"
#include "report/RunSummary.h"

#include <QList>
#include <QPair>
#include <QString>

// What the report says, as a person reads it and as a program reads it.
namespace ReportText {

// The statistics of a run as label and value; a row with an empty label goes on the row
// before. The table on standard output and the PDF page show the same rows.
QList<QPair<QString, QString>> runRows(const RunSummary& s);
// All runs as the table on standard output; `additions`, one for each run where given, go
// into each run's rows and after them.
QString runTable(const QList<RunSummary>& runs, const QList<RunAdditions>& additions = {});
// {"runs": [...]}, keys in the documented order, each run's additions after its own.
QString runJson(const QList<RunSummary>& runs, const QList<RunAdditions>& additions = {});

QString lampTable(const QList<LampTotal>& lamps, std::optional<double> limitHours);
// {"lamps": [...]}.
QString lampJson(const QList<LampTotal>& lamps);

// Each lamp's runs across a Data folder, as a table per lamp and as
// {"lamps": [{"lamp", "installed", "replaced_on", "hours", "runs": [...], "ageing_pct",
// "over_ageing", "no_verdict"}]}.
QString historyTable(const QList<LampHistoryEntry>& lamps, double ageingPct);
QString historyJson(const QList<LampHistoryEntry>& lamps);
// What a lamp's entry is called: "lamp L123", "lamp L123 before 2026/03/01", "unknown lamp".
QString lampTitle(const LampHistoryEntry& lamp);
// Where its changes are taken from, one line each current, and why a current has none.
QStringList referenceLines(const LampHistoryEntry& lamp);
// "at 8.000 A", or "at CalShuntVoltage 0.8 V (its current unknown)".
QString referenceName(const LampHistoryEntry::Reference& reference);

// A run's lamp that neither the event log nor the file's name gives for certain.
QString unknownLamp(const QString& file);

// Rows of cells in columns two blanks apart, `indent` blanks in: the columns `numbers` to the
// right, the others to the left.
QString columnTable(const QList<QStringList>& rows, const QList<qsizetype>& numbers, int indent);
// The shortest text that reads back as the same double; null for no figure.
QString jsonFigure(double v);

// A text in JSON's quotes, escaped; an empty one as null.
QString jsonString(const QString& text);
QString jsonStringOrNull(const QString& text);

// A change with its sign, three decimals: +0.612 %, -0.012 %, 0.000 %.
QString signedPercent(double v);
// "1 pass", "2 passes".
QString passesText(qsizetype passes);

} // namespace ReportText
