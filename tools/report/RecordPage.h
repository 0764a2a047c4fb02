#pragma once

#include "common/Result.h"
#include "report/RecordFacts.h"
#include "report/RunSplit.h"
#include "report/RunSummary.h"

#include <QList>
#include <QRect>
#include <QString>

class QPainter;

// The document an auditor reads of a run: who ran it, with which instruments and
// certificates, under which settings; the current with its budget; the statistics and the
// plot; every deviation with its time; whether the run file is the one written at the time;
// and lines to sign. Black text and grey rules on white, so that it reads the same printed in
// black and white.
namespace RecordPage {

// The current, its budget and the certificates, on a page of `page`'s size: the second page
// of each run in the report's PDF.
void drawCurrentPage(QPainter& painter, const QRect& page, const RecordFacts& facts);

// The whole record, one run after the other, on A4 pages.
Result<void> write(const QList<Run>& runs, const QList<RunSummary>& summaries,
                   const QList<RecordFacts>& facts, double bandFraction, const QString& path);

} // namespace RecordPage
