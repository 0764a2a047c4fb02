#pragma once

#include "report/HistoryPlot.h"
#include "report/RunAdditions.h"
#include "report/RunPlot.h"
#include "report/RunSummary.h"

#include "common/Result.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

// The runs drawn: one PNG a run, or a PDF with one page a run.
namespace ReportPictures {

inline constexpr QSize ImageSize{1100, 680};

// The PNG files for `count` runs: `path` itself for one, otherwise the number put before the
// suffix (plot.png: plot-1.png, plot-2.png, ...).
QStringList pngPaths(const QString& path, qsizetype count);
// A run's picture: a header line and the plot. `axes`, when given, learns where the panels lie;
// `note`, when given, follows the header.
QImage runImage(const Run& run, const RunSummary& summary, double bandFraction,
                QSize size = ImageSize, RunPlot::Axes* axes = nullptr, const QString& note = {});

// `additions`, one for each run where given, add their header notes.
Result<void> writePngs(const QList<Run>& runs, const QList<RunSummary>& summaries,
                       double bandFraction, const QString& path,
                       const QList<RunAdditions>& additions = {});
// Draws a page of its own after run `run`'s page, on the page's paint rectangle.
using ExtraPage = std::function<void(QPainter& painter, const QRect& page, qsizetype run)>;
// One A4 page a run: what the run was, its plot and its figures, for a calibration record;
// with `extraPage`, a second page a run drawn by it.
Result<void> writePdf(const QList<Run>& runs, const QList<RunSummary>& summaries,
                      double bandFraction, const QString& path,
                      const QList<RunAdditions>& additions = {}, const ExtraPage& extraPage = {});

// A lamp's history drawn: a header line and its stable voltage against its burning hours.
QImage historyImage(const LampHistoryEntry& lamp, double ageingPct, QSize size = ImageSize,
                    HistoryPlot::Axes* axes = nullptr);
// One PNG a lamp (numbered as the runs' are), or a PDF with one A4 page a lamp: what the lamp
// is, its picture and its runs. Lamps with nothing to draw are left out.
Result<void> writeHistoryPngs(const QList<LampHistoryEntry>& lamps, double ageingPct,
                              const QString& path);
Result<void> writeHistoryPdf(const QList<LampHistoryEntry>& lamps, double ageingPct,
                             const QString& path);

} // namespace ReportPictures
