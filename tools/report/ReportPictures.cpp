/*
 * Draws lamp runs and lamp histories as PNG pictures and as PDF pages. The pictures share one
 * template that sets up the image, the fonts and the header and leaves the plot to a callback; the
 * PDF writers lay a page out from the top down and carry the height reached in `y`. Runs,
 * summaries and additions are matched by index, so their lists must stand in the same order. The
 * plots come from RunPlot and HistoryPlot and the wording from ReportText. A file that cannot be
 * written comes back as a Failure naming its path.
 */
#include "report/ReportPictures.h"

#include "common/NumberFormat.h"
#include "common/Rounding.h"
#include "report/ReportText.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>

namespace {

// The size is in points, which the device painted on turns into pixels; that is why font metrics
// here are always made with painter.device(), or the lines would be spaced for another resolution.
QFont textFont(double points, bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// The texts go in by one arg() call, which fills the places in a single pass: a "%1" inside a file
// name stays as it is. A run without a lamp name simply loses the "lamp ..." part.
QString headerLine(const RunSummary& s) {
    QString lamp = s.lamp.isEmpty() ? QString() : QStringLiteral("lamp %1, ").arg(s.lamp);
    return QStringLiteral("%1: %2CalShuntVoltage %3 V, %4 to %5 (%6, %7)")
        .arg(QFileInfo(s.file).fileName(), lamp,
             NumberText::plainSingle(NumberText::toSingle(s.calShuntVoltage)), s.start, s.end,
             LampLog::durationText(s.durationS), ReportText::passesText(s.passes));
}

// Heads both the PNG of a lamp and the text of its PDF page. The ageing part appears when there is
// a figure to show; the hours need a lamp name, since without one the runs are not known to be one
// lamp's.
QString historyHeader(const LampHistoryEntry& lamp, double ageingPct) {
    QString text = ReportText::lampTitle(lamp) + QStringLiteral(": ");
    text += lamp.runs.size() == 1 ? QStringLiteral("1 run")
                                  : QStringLiteral("%1 runs").arg(lamp.runs.size());
    if (!lamp.lamp.isEmpty())
        text += QStringLiteral(", %1 hours").arg(NumberText::fixed(lamp.hours, 2));
    if (lamp.ageingPct)
        text +=
            QStringLiteral(", ageing %1 (limit \u00b1%2 %)%3")
                .arg(ReportText::signedPercent(*lamp.ageingPct), NumberText::plainDouble(ageingPct),
                     lamp.overAgeing ? QStringLiteral(": OVER") : QString());
    return text;
}

// The lamps whose picture has anything in it: a lamp's runs and their burning hours.
QList<LampHistoryEntry> drawable(const QList<LampHistoryEntry>& lamps, double ageingPct) {
    // Both history writers filter first and number afterwards, so file numbers and "page n of m"
    // count the lamps drawn, with no holes for those left out. The order of the lamps is kept.
    QList<LampHistoryEntry> out;
    for (const LampHistoryEntry& lamp : lamps)
        if (!lamp.lamp.isEmpty() && !HistoryPlot(lamp, ageingPct).isEmpty())
            out.append(lamp);
    return out;
}

// A picture of `size`: a header line in bold, then what `draw` puts into the area below it,
// `gap` lines of the text's height from the top.
template <typename Draw> QImage picture(QSize size, const QString& header, int gap, Draw draw) {
    QImage image(size, QImage::Format_RGB32);
    // 96 dots per inch, so that a font's points give the same pixels on every machine.
    image.setDotsPerMeterX(3780);
    // 3780 dots a metre times 0.0254 m an inch is 96.01 dots an inch. It must be set before the
    // painter opens on the image, for fonts and metrics take the resolution from there.
    image.setDotsPerMeterY(3780);
    // A new QImage holds whatever was in its memory, so without the fill the unpainted parts would
    // be noise.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(textFont(9));
    const QFontMetricsF fm(painter.font(), painter.device());
    // One line of text is the unit for the whole layout: the border on each side and the step down
    // to the area.
    const int margin = static_cast<int>(fm.height());
    painter.setPen(Qt::black);
    painter.setFont(textFont(9, true));
    painter.drawText(QPointF(margin, margin + fm.ascent()), header);
    painter.setFont(textFont(9));
    // With a margin of 14, a size of 1100 x 680 and a gap of 3, the area starts at (14, 42) and
    // measures 1072 x 624, which ends it 14 pixels above the lower edge. The header takes the
    // second line, so a gap of 2 puts the area right below it and a gap of 3 leaves one line free.
    draw(painter, QRect(margin, margin * gap, size.width() - 2 * margin,
                        size.height() - margin * (gap + 1)));
    return image;
}

// A4 pages at 300 dots per inch for `painter`, for a calibration record's file.
bool beginPdf(QPdfWriter& writer, QPainter& painter, const QString& title) {
    // Layout and resolution come before begin(), which opens the first page with them. False means
    // that the painter could not start on the file; nothing may be drawn then.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(15, 15, 15, 12), QPageLayout::Millimeter));
    writer.setResolution(300);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("tessaline-report"));
    return painter.begin(&writer);
}

// Rows of text as label and value, the values in one column; returns the height used.
double drawRows(QPainter& painter, const QList<QPair<QString, QString>>& rows, QPointF at) {
    const QFontMetricsF fm(painter.font(), painter.device());
    // The values start one line height to the right of the widest label, so all labels are
    // measured before the first row is drawn.
    double labelWidth = 0;
    for (const auto& row : rows)
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(row.first));
    const double step = fm.height() * 1.3;
    // drawText() with a point puts the baseline there, not the top of the letters; adding the
    // ascent makes `at` the upper left corner of the block.
    double y = at.y() + fm.ascent();
    for (const auto& row : rows) {
        painter.drawText(QPointF(at.x(), y), row.first);
        painter.drawText(QPointF(at.x() + labelWidth + fm.height(), y), row.second);
        y += step;
    }
    // Six rows at a line height of 50 give 6 x 65 = 390. No rows give 0, and the caller's `y`
    // stays where it was.
    return step * static_cast<double>(rows.size());
}

} // namespace

namespace ReportPictures {

// A count of 0 gives an empty list, which suits the writers: their loops then ask for no path.
QStringList pngPaths(const QString& path, qsizetype count) {
    if (count == 1)
        return {path};
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    // The 1 is the dot: "plot.png" has 8 characters, less 3 and 1 leaves "plot". Just the last
    // suffix counts, so "run.a.png" becomes "run.a-1.png"; a path without a suffix gets the number
    // at its end.
    const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    QStringList paths;
    for (qsizetype i = 1; i <= count; ++i)
        paths << stem + u'-' + QString::number(i) + (suffix.isEmpty() ? QString() : u'.' + suffix);
    return paths;
}

// The gap of 3 keeps a line free for `note` whether or not there is one, so the plot lies at the
// same place in both cases.
QImage runImage(const Run& run, const RunSummary& summary, double bandFraction, QSize size,
                RunPlot::Axes* axes, const QString& note) {
    return picture(size, headerLine(summary), 3, [&](QPainter& painter, const QRect& area) {
        // The line between the header and the plot, for what the reader must know first.
        if (!note.isEmpty()) {
            const QFontMetricsF fm(painter.font(), painter.device());
            // The bold font is for the note alone; restore() hands the plot the regular font that
            // picture() has set.
            painter.save();
            painter.setFont(textFont(9, true));
            // The top of the area less one line height is the top of the free line, and the ascent
            // leads from there to its baseline.
            painter.drawText(QPointF(area.left(), area.top() - fm.height() + fm.ascent()), note);
            painter.restore();
        }
        const RunPlot::Axes a = RunPlot(run, bandFraction).draw(painter, area);
        if (axes)
            *axes = a;
    });
}

// `summaries` needs an entry for every run, as it is indexed directly. `additions` may be shorter
// or empty: value(i) gives a default entry past its end. The first picture that fails ends the
// loop, and those saved before it stay on disk.
Result<void> writePngs(const QList<Run>& runs, const QList<RunSummary>& summaries,
                       double bandFraction, const QString& path,
                       const QList<RunAdditions>& additions) {
    const QStringList paths = pngPaths(path, runs.size());
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (!runImage(runs[i], summaries[i], bandFraction, ImageSize, nullptr,
                      additions.value(i).headerNote)
                 .save(paths[i], "PNG")) {
            return Failure(QStringLiteral("%1: the picture cannot be written").arg(paths[i]));
        }
    }
    return {};
}

Result<void> writePdf(const QList<Run>& runs, const QList<RunSummary>& summaries,
                      double bandFraction, const QString& path,
                      const QList<RunAdditions>& additions, const ExtraPage& extraPage) {
    // The writer is declared before the painter so that it outlives it: the painter is destroyed
    // first and may still use its device until then.
    QPdfWriter writer(path);
    QPainter painter;
    if (!beginPdf(writer, painter, QStringLiteral("Lamp run report"))) {
        return Failure(QStringLiteral("%1: the PDF cannot be written").arg(path));
    }
    // The painter's origin is the corner inside the margins, so just the width and height are
    // needed. A4 less the margins is 180 x 270 mm, at 300 dots an inch about 2126 x 3189 pixels.
    const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());
    const int width = page.width();
    const int height = page.height();
    // These must match the labels of ReportText::runRows letter for letter. A row whose label is
    // not listed lands below the plot with the figures, so a label changed there moves its row
    // here.
    const QStringList inHeader = {QStringLiteral("file"),       QStringLiteral("lamp"),
                                  QStringLiteral("written by"), QStringLiteral("CalShuntVoltage"),
                                  QStringLiteral("start"),      QStringLiteral("end")};
    // With extra pages, run i has pages 2i + 1 and 2i + 2: three runs make 6 pages, and the second
    // run has 3 and 4.
    const qsizetype perRun = extraPage ? 2 : 1;
    const qsizetype pages = runs.size() * perRun;
    // Sets its own pen and font, because it follows a plot or an extra page that may have left
    // others in the painter.
    const auto footer = [&](qsizetype pageNumber) {
        painter.setPen(Qt::black);
        painter.setFont(textFont(8));
        const QFontMetricsF fm(painter.font(), painter.device());
        painter.drawText(
            QRectF(0, height - fm.height(), width, fm.height()), Qt::AlignRight | Qt::AlignBottom,
            QStringLiteral("tessaline-report, page %1 of %2").arg(pageNumber).arg(pages));
    };
    for (qsizetype i = 0; i < runs.size(); ++i) {
        // begin() has opened the first page already, so a new one is asked for from the second run
        // on.
        if (i > 0)
            writer.newPage();
        const RunSummary& s = summaries[i];
        const QList<QPair<QString, QString>> rows = ReportText::runRows(s);
        QList<QPair<QString, QString>> header, figures;
        // Kept from row to row: a row with an empty label, such as the "min ..., max ..." below
        // "percent difference", goes where the labelled row above it went.
        bool headerRow = false;
        for (const auto& row : rows) {
            // A continuation row follows the row it continues.
            if (!row.first.isEmpty())
                headerRow = inHeader.contains(row.first);
            // The record names its run file by its whole path, however it was typed.
            (headerRow ? header : figures)
                .append(row.first == QLatin1String("file")
                            ? qMakePair(row.first, QFileInfo(row.second).absoluteFilePath())
                            : row);
        }

        painter.setPen(Qt::black);
        painter.setFont(textFont(14, true));
        QFontMetricsF fm(painter.font(), painter.device());
        double y = 0;
        painter.drawText(QPointF(0, y + fm.ascent()),
                         runs.size() == 1
                             ? QStringLiteral("Lamp run")
                             : QStringLiteral("Lamp run %1 of %2").arg(i + 1).arg(runs.size()));
        // What the title line leaves free says what the reader must know first.
        if (const QString note = additions.value(i).headerNote; !note.isEmpty()) {
            painter.setFont(textFont(10, true));
            painter.drawText(QRectF(0, y, width, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                             note);
            painter.setFont(textFont(14, true));
        }
        y += fm.height() * 1.6;
        painter.setFont(textFont(10));
        y += drawRows(painter, header, QPointF(0, y));
        y += QFontMetricsF(painter.font(), painter.device()).height();

        painter.setFont(textFont(8));
        // Multiplied before it is divided, as these are whole numbers: 3189 x 46 / 100 gives 1466,
        // while 46 / 100 alone would give 0.
        const int plotHeight = height * 46 / 100;
        RunPlot(runs[i], bandFraction)
            .draw(painter, QRect(0, static_cast<int>(y), width, plotHeight));
        y += plotHeight + QFontMetricsF(painter.font(), painter.device()).height();

        painter.setFont(textFont(10));
        drawRows(painter, figures, QPointF(0, y));

        footer(i * perRun + 1);
        // The callback gets the run's index from 0 and the full paint rectangle; the footer is
        // drawn after it, on top of what it left at the lower edge.
        if (extraPage) {
            writer.newPage();
            extraPage(painter, QRect(0, 0, width, height), i);
            footer(i * perRun + 2);
        }
    }
    // end() completes the document, so success is reported only after it.
    if (!painter.end()) {
        return Failure(QStringLiteral("%1: the PDF cannot be written").arg(path));
    }
    return {};
}

// No note here, hence a gap of 2: the plot follows the header directly.
QImage historyImage(const LampHistoryEntry& lamp, double ageingPct, QSize size,
                    HistoryPlot::Axes* axes) {
    return picture(size, historyHeader(lamp, ageingPct), 2,
                   [&](QPainter& painter, const QRect& area) {
                       const HistoryPlot::Axes a = HistoryPlot(lamp, ageingPct).draw(painter, area);
                       if (axes)
                           *axes = a;
                   });
}

// When no lamp has anything to draw, no file is written and the result is still success.
Result<void> writeHistoryPngs(const QList<LampHistoryEntry>& lamps, double ageingPct,
                              const QString& path) {
    const QList<LampHistoryEntry> drawn = drawable(lamps, ageingPct);
    const QStringList paths = pngPaths(path, drawn.size());
    for (qsizetype i = 0; i < drawn.size(); ++i) {
        if (!historyImage(drawn[i], ageingPct).save(paths[i], "PNG")) {
            return Failure(QStringLiteral("%1: the picture cannot be written").arg(paths[i]));
        }
    }
    return {};
}

Result<void> writeHistoryPdf(const QList<LampHistoryEntry>& lamps, double ageingPct,
                             const QString& path) {
    const QList<LampHistoryEntry> drawn = drawable(lamps, ageingPct);
    QPdfWriter writer(path);
    QPainter painter;
    if (!beginPdf(writer, painter, QStringLiteral("Lamp history"))) {
        return Failure(QStringLiteral("%1: the PDF cannot be written").arg(path));
    }
    const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());
    for (qsizetype i = 0; i < drawn.size(); ++i) {
        if (i > 0)
            writer.newPage();
        const LampHistoryEntry& lamp = drawn[i];
        painter.setPen(Qt::black);
        painter.setFont(textFont(14, true));
        QFontMetricsF fm(painter.font(), painter.device());
        double y = 0;
        QString title = ReportText::lampTitle(lamp);
        // lampTitle() returns text in every case, so there is a first letter to raise: "lamp 7"
        // becomes "Lamp 7".
        title[0] = title[0].toUpper();
        painter.drawText(QPointF(0, y + fm.ascent()), title);
        y += fm.height() * 1.6;
        painter.setFont(textFont(10));
        fm = QFontMetricsF(painter.font(), painter.device());
        for (const QString& line :
             QStringList{historyHeader(lamp, ageingPct)} + ReportText::referenceLines(lamp)) {
            painter.drawText(QPointF(0, y + fm.ascent()), line);
            y += fm.height() * 1.3;
        }
        y += fm.height();
        painter.setFont(textFont(8));
        const int plotHeight = page.height() * 45 / 100;
        HistoryPlot(lamp, ageingPct)
            .draw(painter, QRect(0, static_cast<int>(y), page.width(), plotHeight));
        y += plotHeight + QFontMetricsF(painter.font(), painter.device()).height();

        // The runs as the table on standard output has them, in type small enough for its
        // widest row to fit the page.
        const QStringList rows = ReportText::historyTable({lamp}, ageingPct).split(u'\n');
        // The table is aligned with blanks, so its columns stand straight in a fixed-width font
        // alone.
        QFont mono(QStringLiteral("DejaVu Sans Mono"));
        // Tries 7, 6.75, 6.5 and so on and stops at the first size whose widest row fits. If none
        // does, the font and the metrics stay at 4 points.
        for (double points = 7; points >= 4; points -= 0.25) {
            mono.setPointSizeF(points);
            painter.setFont(mono);
            fm = QFontMetricsF(painter.font(), painter.device());
            double widest = 0;
            for (const QString& row : rows)
                widest = std::max(widest, fm.horizontalAdvance(row));
            if (widest <= page.width())
                break;
        }
        // Row 0 is the lamp's title and the reference lines follow it; both are already drawn
        // above the plot. With two reference lines the loop starts at row 3, the column headings.
        for (qsizetype k = 1 + ReportText::referenceLines(lamp).size(); k < rows.size(); ++k) {
            // Rows end two line heights above the lower edge, which keeps them clear of the
            // footer; those that no longer fit are not drawn.
            if (y + fm.height() > page.height() - fm.height() * 2)
                break;
            painter.drawText(QPointF(0, y + fm.ascent()), rows[k]);
            y += fm.height() * 1.2;
        }

        painter.setFont(textFont(8));
        fm = QFontMetricsF(painter.font(), painter.device());
        painter.drawText(QRectF(0, page.height() - fm.height(), page.width(), fm.height()),
                         Qt::AlignRight | Qt::AlignBottom,
                         QStringLiteral("tessaline-report --history, page %1 of %2")
                             .arg(i + 1)
                             .arg(drawn.size()));
    }
    if (!painter.end()) {
        return Failure(QStringLiteral("%1: the PDF cannot be written").arg(path));
    }
    return {};
}

} // namespace ReportPictures
