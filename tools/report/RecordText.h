#pragma once

#include "report/RecordFacts.h"
#include "report/RunAdditions.h"
#include "report/RunSummary.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What the calibration record says in the report's table, its JSON and its pages.
namespace RecordText {

// Rows, the budget after them, JSON members and the picture's note for one run.
RunAdditions additions(const RecordFacts& facts);
// The program, release and build the run's sheet names, where the run has a sheet that reads,
// in place of the lamp voltage's decimals' guess: "written by" and the JSON's `release`.
void takeProgramFromSheet(RunSummary& summary, const RecordFacts& facts);

// The budget as rows of cells: input, value, distribution, u(x), c, u(I), share; a row for
// the combined and the expanded uncertainty after them.
QList<QStringList> budgetCells(const CurrentBudget& budget);
// "8.000097 A, U = 0.000505 A (k = 2), 63 ppm of I", or what it has when it has less.
QString currentText(const CurrentBudget& budget);
// "+0.19 U (target 8 A)"; "-" where it cannot be said.
QString deviationText(const CurrentBudget& budget, const RecordFacts& facts);
// What the budget is made over: "the stable span, from 2026/01/05 08:16:57 (54441 readings)".
QString spanText(const RecordFacts& facts);
// Which input dominates, in words; empty where nothing can be said.
QString dominantText(const CurrentBudget& budget);
// The integrity's verdict name in the JSON: "unchanged", "changed", "no-sheet", ...
QString verdictName(const SheetVerdict& v);

} // namespace RecordText
