/*
 * Lays out the record of one or more runs as a PDF on A4, and one part of it on a page of somebody
 * else's painter. The sections write through a Flow, which holds the height reached on the page,
 * breaks pages and draws the footer. A section sets the font, asks for room, draws at the current
 * height and moves down, and that order matters because heights are measured in the painter's
 * font. The PDF is rendered twice by the same code, first into memory to learn the page count the
 * footer names.
 */
#include "report/RecordPage.h"

#include "common/NumberFormat.h"
#include "launch/BuildVersion.h"
#include "report/LampLog.h"
#include "report/RecordText.h"
#include "report/ReportText.h"
#include "report/RunPlot.h"

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <functional>

namespace {

const QColor Rule(110, 110, 110);
const QColor Shade(232, 232, 232);

// Sizes are in points, so the same call fits a 300 dpi page and any other device, as long as
// metrics are taken with the painter's device.
QFont font(double points, bool bold = false) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// The columns of a table: each as wide as its widest cell up to its share of `width` (wider
// text wraps); what is left goes to the column of the largest share.
QList<double> columnWidths(QPainter& p, const QList<QStringList>& rows, double width,
                           const QList<double>& maxShare) {
    // Measured in the font the painter has now, so the caller sets the table's font first. There
    // must be at least one row, whose length gives the number of columns; shorter rows count as
    // having empty cells.
    const QFontMetricsF fm(p.font(), p.device());
    const qsizetype n = rows.first().size();
    const double pad = fm.height() * 0.3;
    QList<double> widths(n, 0);
    for (const QStringList& row : rows)
        for (qsizetype c = 0; c < n; ++c)
            widths[c] = std::max(widths[c], fm.horizontalAdvance(row.value(c)) + 2 * pad);
    double total = 0;
    for (qsizetype c = 0; c < n; ++c) {
        // A column without a share may take the whole width.
        widths[c] = std::min(widths[c], maxShare.value(c, 1.0) * width);
        total += widths[c];
    }
    // With a width of 100, shares of 0.28 and 0.72 and columns needing 20 and 50, the total is 70
    // and the second column gets the other 30, so 80. Where the capped columns overrun the width,
    // all shrink by one factor. `maxShare` must not be empty or name more columns than there are.
    if (total < width)
        widths[std::max_element(maxShare.begin(), maxShare.end()) - maxShare.begin()] +=
            width - total;
    else
        for (double& w : widths)
            w *= width / total;
    return widths;
}

// One row of a table at `y`, rules above and below, shaded when `shade`; gives its height.
double drawRow(QPainter& p, double y, const QList<double>& widths, const QStringList& cells,
               const QList<int>& right, bool shade) {
    const QFontMetricsF fm(p.font(), p.device());
    const double pad = fm.height() * 0.3;
    // One line and its padding at least, then the tallest wrapped cell. Cells are measured at the
    // width they are drawn at, with a height of 1e6 standing for no limit.
    double h = fm.height() + 2 * pad;
    for (qsizetype c = 0; c < widths.size(); ++c)
        h = std::max(h, fm.boundingRect(QRectF(0, 0, widths[c] - 2 * pad, 1e6), Qt::TextWordWrap,
                                        cells.value(c))
                                .height() +
                            2 * pad);
    double width = 0;
    for (const double w : widths)
        width += w;
    // Filled before the text, which it would otherwise cover.
    if (shade)
        p.fillRect(QRectF(0, y, width, h), Shade);
    double x = 0;
    for (qsizetype c = 0; c < widths.size(); ++c) {
        p.drawText(QRectF(x + pad, y + pad, widths[c] - 2 * pad, h - 2 * pad),
                   Qt::TextWordWrap | Qt::AlignTop |
                       (right.contains(static_cast<int>(c)) ? Qt::AlignRight : Qt::AlignLeft),
                   cells.value(c));
        x += widths[c];
    }
    // The rules' grey pen is put back afterwards, or the next row's text would be drawn in it.
    p.save();
    p.setPen(QPen(Rule, 1));
    p.drawLine(QPointF(0, y), QPointF(width, y));
    p.drawLine(QPointF(0, y + h), QPointF(width, y + h));
    p.restore();
    return h;
}

QList<QStringList> labelled(const QList<QPair<QString, QString>>& rows) {
    QList<QStringList> out;
    for (const auto& row : rows)
        out.append({row.first, row.second});
    return out;
}

QString orNone(const QString& text, const QString& none = QStringLiteral("-")) {
    return text.isEmpty() ? none : text;
}

// The sheet's account of the run, as label and value.
QList<QPair<QString, QString>> sheetRows(const RecordFacts& f) {
    QList<QPair<QString, QString>> rows;
    // Without an entry the table says in one row what is therefore unknown, instead of listing
    // empty fields.
    if (!f.sheetRun) {
        rows.append({QStringLiteral("sheet"),
                     QStringLiteral("none for this run: who ran it, with which instruments and "
                                    "under which settings is not recorded")});
        return rows;
    }
    const RunSheetStart& s = f.sheetRun->start;
    rows.append(
        {QStringLiteral("program"), QStringLiteral("%1 %2 (build %3 of %4)")
                                        .arg(s.program, s.release, s.buildVersion, s.buildDate)});
    rows.append({QStringLiteral("station"), s.station});
    rows.append({QStringLiteral("operator"),
                 s.operatorName.isEmpty()
                     ? s.operatorLogin
                     : QStringLiteral("%1 (%2)").arg(s.operatorName, s.operatorLogin)});
    rows.append({QStringLiteral("lamp"), s.lamp});
    rows.append({QStringLiteral("instrument number"),
                 orNone(s.instrumentNumber, QStringLiteral("- (the release asks for none)"))});
    rows.append({QStringLiteral("target current"),
                 NumberText::plainSingle(s.targetCurrent) + QStringLiteral(" A")});
    rows.append({QStringLiteral("CalShuntVoltage"),
                 NumberText::plainSingle(s.calShuntVoltage) + QStringLiteral(" V")});
    rows.append(
        {QStringLiteral("measuring system"),
         QStringLiteral("%1, %2 \u03a9 in the register").arg(s.shuntName, s.shuntResistance)});
    rows.append({QStringLiteral("port"), QStringLiteral("Comm %1, %2").arg(s.port).arg(s.device)});
    rows.append({QStringLiteral("DVM"), s.dvmIdentification});
    rows.append({QStringLiteral("adapter"),
                 s.adapter.known()
                     ? QStringLiteral("serial %1, vendor %2, product %3, %4")
                           .arg(orNone(s.adapter.serialNumber), orNone(s.adapter.vendorId),
                                orNone(s.adapter.productId), orNone(s.adapter.byIdPath))
                     : QStringLiteral("- (no USB adapter known)")});
    const QString figures = s.metricsFolder.isEmpty() ? QStringLiteral("none")
                                                      : QStringLiteral("to ") + s.metricsFolder;
    const QString command = orNone(s.eventCommand, QStringLiteral("none"));
    rows.append({QStringLiteral("Station.ini"),
                 QStringLiteral("stable within \u00b1%1 %/min over %2 min; figures %3; event "
                                "command %4")
                     .arg(NumberText::plainDouble(s.stableDriftPctPerMinute),
                          NumberText::plainDouble(s.stableWindowMinutes), figures, command)});
    rows.append({QStringLiteral("start"), timeWithOffset(s.start)});
    // An entry may lack its end. The rows that depend on it are then replaced by one that says so.
    if (const auto& end = f.sheetRun->end) {
        rows.append({QStringLiteral("end"), timeWithOffset(end->at)});
        rows.append({QStringLiteral("ended by"), end->how});
        rows.append({QStringLiteral("lamp test log record"), end->lampTestLogRecordWritten
                                                                 ? QStringLiteral("written")
                                                                 : QStringLiteral("not written")});
        rows.append({QStringLiteral("sheet completed by"), f.sheetRun->completedBy});
    } else {
        rows.append(
            {QStringLiteral("end"), QStringLiteral("not on the sheet: the run has not "
                                                   "ended, or nobody completed its sheet")});
    }
    return rows;
}

// Text, blocks and tables flowing down A4 pages.
class Flow {
public:
    // `writer` may be null, for drawing inside another document: then no page is ever broken.
    // `pages` of 0 prints the footer without page numbers.
    Flow(QPainter& p, QPdfWriter* writer, const QRect& page, QString footer, int pages)
        : p_(p), writer_(writer), page_(page), footer_(std::move(footer)), pages_(pages) {}

    QPainter& painter() { return p_; }
    double width() const { return page_.width(); }
    double y() const { return y_; }
    void down(double by) { y_ += by; }
    int page() const { return page_number_; }

    // Makes room for `height`, on a new page where this one has not got it.
    void room(double height) {
        // A page of its own in another document never breaks.
        if (!writer_)
            return;
        // Two footer heights are kept free at the bottom. Nothing is broken while y_ is 0: a block
        // taller than a page would otherwise leave a blank page and fit no better on the next.
        if (y_ + height > page_.height() - footerHeight() * 2 && y_ > 0)
            newPage();
    }
    // The footer is drawn before the writer moves on, since a finished page cannot be drawn on
    // again.
    void newPage() {
        finishPage();
        if (writer_)
            writer_->newPage();
        ++page_number_;
        y_ = 0;
    }
    // Called by newPage for each page that is left, and by render for the last one. The painter's
    // state is saved because a break can come in the middle of a block: the caller has set its
    // font before asking for room and goes on drawing with it.
    void finishPage() {
        p_.save();
        p_.setPen(Qt::black);
        p_.setFont(font(8));
        const QFontMetricsF fm(p_.font(), p_.device());
        p_.drawText(
            QRectF(0, page_.height() - fm.height(), page_.width(), fm.height()),
            Qt::AlignRight | Qt::AlignBottom,
            pages_ > 0
                ? QStringLiteral("%1, page %2 of %3").arg(footer_).arg(page_number_).arg(pages_)
                : footer_);
        p_.restore();
    }

    void heading(const QString& text, double points = 12) {
        p_.setFont(font(points, true));
        const QFontMetricsF fm(p_.font(), p_.device());
        // Room for three lines, not one, so that a heading is not left alone at the foot of a
        // page.
        room(fm.height() * 3);
        if (y_ > 0)
            y_ += fm.height() * 0.6;
        // Text drawn at a point stands on its baseline, so the ascent is added to the top of the
        // line.
        p_.drawText(QPointF(0, y_ + fm.ascent()), text);
        y_ += fm.height() * 1.3;
    }
    void paragraph(const QString& text, double points = 9, bool bold = false) {
        p_.setFont(font(points, bold));
        const QFontMetricsF fm(p_.font(), p_.device());
        // Measured with the same width and wrapping as the drawing below, so the height asked for
        // is the height used.
        const QRectF box = fm.boundingRect(QRectF(0, 0, width(), 1e6), Qt::TextWordWrap, text);
        room(box.height());
        p_.drawText(QRectF(0, y_, width(), box.height()), Qt::TextWordWrap, text);
        y_ += box.height() + fm.height() * 0.3;
    }
    // A table that may run over pages: the header row again at the top of each page.
    // With `together`, the whole table on one page where it fits on one.
    void table(const QList<QStringList>& rows, const QList<double>& share, const QList<int>& right,
               double points = 8, bool header = true, bool together = false) {
        if (rows.isEmpty())
            return;
        p_.setFont(font(points));
        const QFontMetricsF fm(p_.font(), p_.device());
        const QList<double> widths = columnWidths(p_, rows, width(), share);
        // A table taller than a page moves to a new one at most, and from there runs over pages
        // row by row.
        if (together)
            room(heightOf(widths, rows));
        for (qsizetype r = header ? 1 : 0; r < rows.size(); ++r) {
            // The first body row asks for four lines, so that the header is not parted from it;
            // later rows ask for two.
            room(fm.height() * (header && r == 1 ? 4 : 2));
            // A y_ of 0 here means that room() has just turned the page, so the header is
            // repeated. The header's cells are left-aligned whatever `right` says.
            if (header && (r == 1 || y_ == 0))
                y_ += drawRow(p_, y_, widths, rows.first(), {}, true);
            y_ += drawRow(p_, y_, widths, rows[r], right, false);
        }
        // The loop above draws the header with the first body row, so a table of a header alone
        // needs it drawn here.
        if (header && rows.size() == 1)
            y_ += drawRow(p_, y_, widths, rows.first(), {}, true);
        y_ += fm.height() * 0.5;
    }

private:
    // Repeats drawRow's rule for a row's height, with the same padding and wrapping. The two must
    // change together, or tables that are to stay whole would be given the wrong room.
    double heightOf(const QList<double>& widths, const QList<QStringList>& rows) {
        const QFontMetricsF fm(p_.font(), p_.device());
        const double pad = fm.height() * 0.3;
        double total = 0;
        for (const QStringList& row : rows) {
            double h = fm.height() + 2 * pad;
            for (qsizetype c = 0; c < widths.size(); ++c)
                h = std::max(h, fm.boundingRect(QRectF(0, 0, widths[c] - 2 * pad, 1e6),
                                                Qt::TextWordWrap, row.value(c))
                                        .height() +
                                    2 * pad);
            total += h;
        }
        return total;
    }

    // Measured with the footer's font and then restored, as room() asks for it while a block's own
    // font is set.
    double footerHeight() {
        p_.save();
        p_.setFont(font(8));
        const double h = QFontMetricsF(p_.font(), p_.device()).height();
        p_.restore();
        return h;
    }

    QPainter& p_;
    QPdfWriter* writer_;
    // Only its width and height are used; positions count from the painter's origin.
    QRect page_;
    QString footer_;
    int pages_;
    // The height reached on this page. 0 means that nothing has been placed on it yet, which
    // room(), heading() and table() all rely on.
    double y_ = 0;
    int page_number_ = 1;
};

void integrityBox(Flow& flow, const RecordFacts& f, const QString& runFile) {
    QPainter& p = flow.painter();
    const bool changed = f.integrity.kind == SheetVerdict::Kind::Changed;
    const bool unchanged = f.integrity.kind == SheetVerdict::Kind::Unchanged;
    const QString explained =
        QStringLiteral("Its SHA-256 at every 100th line, at the run's first record and at its "
                       "end, as its sheet holds them, hashed again from the file as it is now. "
                       "The sheet itself can be rewritten by anyone who can write the Data "
                       "folder: keep a copy of both, or their hashes, where the lab's records "
                       "are kept.");
    const QString verdict =
        QStringLiteral("Run file %1: %2").arg(QFileInfo(runFile).fileName(), f.integrity.text());
    // Both fonts are measured before anything is drawn, since the box's full height is needed to
    // ask for room. The larger font is left set, for the verdict.
    p.setFont(font(8));
    const QFontMetricsF small(p.font(), p.device());
    p.setFont(font(11, true));
    const QFontMetricsF fm(p.font(), p.device());
    const double inner = flow.width() - 2 * fm.height();
    const double verdictHeight =
        fm.boundingRect(QRectF(0, 0, inner, 1e6), Qt::TextWordWrap, verdict).height();
    const double explainedHeight =
        small.boundingRect(QRectF(0, 0, inner, 1e6), Qt::TextWordWrap, explained).height();
    // The 1.2 lines are the gaps used below: 0.5 above the verdict, 0.2 between the texts and 0.5
    // under the explanation.
    const double h = fm.height() * 1.2 + verdictHeight + explainedHeight;
    flow.room(h);
    const QRectF box(0, flow.y(), flow.width(), h);
    p.save();
    // A changed file stands out in white on black, as it does on any printer.
    if (changed)
        p.fillRect(box, Qt::black);
    // The thin border is for an unchanged file alone. A verdict that is neither changed nor
    // unchanged gets the thick one, with black text on white.
    p.setPen(QPen(Qt::black, changed || !unchanged ? 8 : 4));
    p.drawRect(box);
    p.setPen(changed ? Qt::white : Qt::black);
    p.drawText(QRectF(fm.height(), box.top() + fm.height() * 0.5, inner, verdictHeight),
               Qt::TextWordWrap, verdict);
    p.setFont(font(8));
    p.drawText(
        QRectF(fm.height(), box.top() + fm.height() * 0.7 + verdictHeight, inner, explainedHeight),
        Qt::TextWordWrap, explained);
    p.restore();
    flow.down(h + fm.height() * 0.6);
}

void certificatesSection(Flow& flow, const RecordFacts& f) {
    flow.heading(QStringLiteral("Certificates"));
    QList<QStringList> certs{{QStringLiteral("instrument"), QStringLiteral("certificate"),
                              QStringLiteral("calibrated"), QStringLiteral("due"),
                              QStringLiteral("on the run's day")}};
    for (const RecordFacts::Certificate& c : f.certificates)
        certs.append({c.what, c.number, c.calibrated, c.due, c.state});
    // The shares add up to 1.10, so with all five columns at their limit columnWidths divides each
    // by 1.1, and the first ends at about 0.31 of the width.
    flow.table(certs, {0.34, 0.18, 0.12, 0.16, 0.3}, {}, 8);
}

// What an auditor asks first: the current, how far from the target, over what.
void currentSummary(Flow& flow, const RecordFacts& f) {
    const CurrentBudget& b = f.budget;
    flow.heading(QStringLiteral("The current realised through the shunt"));
    QList<QPair<QString, QString>> rows{
        {QStringLiteral("I = U_S / R_S"), RecordText::currentText(b)},
        {QStringLiteral("deviation from the target"), RecordText::deviationText(b, f)},
        {QStringLiteral("over"), RecordText::spanText(f)},
    };
    // The row is left out when no input is named as dominant.
    if (const QString top = RecordText::dominantText(b); !top.isEmpty())
        rows.append({QStringLiteral("dominated by"), top});
    flow.table(labelled(rows), {0.28, 0.72}, {}, 9, false);
}

void currentSection(Flow& flow, const RecordFacts& f) {
    const CurrentBudget& b = f.budget;
    // The budget's heading, its two lines and its table on one page.
    flow.painter().setFont(font(7));
    // The 34 lines are a fixed allowance, not measured from the rows. A budget that outgrows it
    // can be parted from its heading, though the table itself is still kept whole where it fits on
    // a page.
    flow.room(QFontMetricsF(flow.painter().font(), flow.painter().device()).height() * 34);
    flow.heading(QStringLiteral("Uncertainty budget (GUM, JCGM 100:2008), k = 2"));
    QList<QPair<QString, QString>> rows{
        {QStringLiteral("U_S"),
         QStringLiteral("%1 V, the mean of the readings").arg(NumberText::fixed(b.meanShuntV, 7))},
    };
    if (b.resistanceOhm)
        rows.append({QStringLiteral("R_S"),
                     QStringLiteral("%1 \u03a9, %2")
                         .arg(QString::number(*b.resistanceOhm, 'f', 8), b.resistanceFrom)});
    // Shown only when the budget gives both figures, as the sentence compares k = 2 with the other
    // factor.
    if (b.effectiveDof && b.kForEffectiveDof)
        rows.append({QStringLiteral("effective degrees of freedom"),
                     QStringLiteral("%1: k = 2 covers less than 95 %; k = %2 would")
                         .arg(QString::number(*b.effectiveDof, 'g', 3))
                         .arg(*b.kForEffectiveDof)});
    flow.table(labelled(rows), {0.28, 0.72}, {}, 8, false);
    // The four columns from index 3 on are right-aligned; the last argument keeps the table on one
    // page.
    flow.table(RecordText::budgetCells(b), {0.25, 0.27, 0.1, 0.1, 0.11, 0.1, 0.07}, {3, 4, 5, 6}, 7,
               true, true);
    QStringList notes;
    for (const BudgetInput& in : b.inputs)
        if (!in.note.isEmpty())
            notes << QStringLiteral("%1: %2.").arg(in.name, in.note);
    // Made into a sentence with a capital and a full stop, so a warning comes without either and
    // must not be empty.
    for (const QString& w : b.warnings)
        notes << w[0].toUpper() + w.mid(1) + u'.';
    // Bold is chosen by the note's wording. Whoever rewords the texts about an expired interval
    // must keep "PAST" or "past its" in them, or the emphasis is lost.
    for (const QString& n : notes)
        flow.paragraph(n, 8,
                       n.contains(QLatin1String("PAST")) || n.contains(QLatin1String("past its")));
}

// The three lists run in parallel: entry i of each is about the same run, and the facts and
// summaries must be at least as long as the runs. Each run starts on a page of its own.
void render(Flow& flow, const QList<Run>& runs, const QList<RunSummary>& summaries,
            const QList<RecordFacts>& facts, double bandFraction) {
    QPainter& p = flow.painter();
    p.setPen(Qt::black);
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (i > 0)
            flow.newPage();
        const RecordFacts& f = facts[i];
        const RunSummary& s = summaries[i];
        flow.heading(
            runs.size() == 1
                ? QStringLiteral("Record of a lamp run")
                : QStringLiteral("Record of a lamp run, %1 of %2").arg(i + 1).arg(runs.size()),
            16);
        flow.paragraph(
            QStringLiteral("%1, %2 to %3. Made by tessaline-report %4 on %5.")
                .arg(QFileInfo(s.file).absoluteFilePath(), s.start, s.end,
                     QString::fromLatin1(BuildVersion::Number),
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd"))),
            8);
        integrityBox(flow, f, s.file);
        currentSummary(flow, f);

        flow.heading(QStringLiteral("The run"));
        flow.table(labelled(sheetRows(f)), {0.28, 0.72}, {}, 9, false);
        certificatesSection(flow, f);
        currentSection(flow, f);

        flow.heading(QStringLiteral("Deviations and events during the run"));
        QList<QStringList> deviations{{QStringLiteral("time"), QStringLiteral("what")}};
        for (const auto& d : f.deviations)
            deviations.append({d.first, d.second});
        // One row is the header alone, so nothing was found and a sentence takes the table's
        // place.
        if (deviations.size() == 1)
            flow.paragraph(QStringLiteral("None: the event log and the run file record nothing "
                                          "while the run lasted."));
        else
            flow.table(deviations, {0.2, 0.8}, {}, 8);
        if (!f.sheetNotes.isEmpty()) {
            flow.heading(QStringLiteral("What the sheet notes of the run file"), 10);
            for (const QString& n : f.sheetNotes)
                flow.paragraph(n, 8);
        }

        // The plot, the statistics and the signatures start on a fresh page, whatever is left of
        // the one before.
        flow.newPage();
        flow.heading(QStringLiteral("Statistics and plot"));
        p.setFont(font(8));
        const int plotHeight = static_cast<int>(flow.width() * 0.5);
        // Asked for before y() is read below, since a page break sets it back to the top.
        flow.room(plotHeight);
        RunPlot(runs[i], bandFraction, RunPlot::Palette::print())
            .draw(p,
                  QRect(0, static_cast<int>(flow.y()), static_cast<int>(flow.width()), plotHeight));
        flow.down(plotHeight + QFontMetricsF(p.font(), p.device()).height());
        flow.table(labelled(ReportText::runRows(s)), {0.3, 0.7}, {}, 8, false);

        // Two lines to sign, kept together at the end of the run's record.
        p.setFont(font(10));
        const QFontMetricsF fm(p.font(), p.device());
        // Nine lines cover the block: a heading of 12 points takes about 2.3 lines of this
        // 10-point type, and two signatures of 3.2 lines each bring that to about 8.7.
        flow.room(fm.height() * 9);
        flow.heading(QStringLiteral("Review"), 12);
        for (const QString& who : {QStringLiteral("Checked by"), QStringLiteral("Approved by")}) {
            flow.down(fm.height() * 2.2);
            const double y = flow.y();
            // Set again because heading() has left its own bold 12-point font on the painter.
            p.setFont(font(10));
            p.drawText(QPointF(0, y), who + u':');
            // Measured from the longer label for both rows, so that the two lines to sign start at
            // the same place.
            const double name = fm.horizontalAdvance(QStringLiteral("Approved by:")) + fm.height();
            p.save();
            p.setPen(QPen(Qt::black, 2));
            p.drawLine(QPointF(name, y + 6), QPointF(flow.width() * 0.62, y + 6));
            p.drawText(QPointF(flow.width() * 0.66, y), QStringLiteral("Date:"));
            p.drawLine(QPointF(flow.width() * 0.66 + fm.horizontalAdvance(QStringLiteral("Date:")) +
                                   fm.height(),
                               y + 6),
                       QPointF(flow.width(), y + 6));
            p.restore();
            flow.down(fm.height());
        }
    }
    // newPage() closes the pages before it; the last one has no successor and would stay without a
    // footer.
    flow.finishPage();
}

// Used for both passes, so that they are laid out alike. Page size, margins and resolution are set
// before the painter starts, as the first page begins with it.
bool begin(QPdfWriter& writer, QPainter& painter) {
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(18, 15, 18, 12), QPageLayout::Millimeter));
    // Pen widths and small offsets in this file are in these pixels: the integrity box's border of
    // 8 is 8/300 inch, about 0.7 mm.
    writer.setResolution(300);
    writer.setTitle(QStringLiteral("Record of a lamp run"));
    writer.setCreator(QStringLiteral("tessaline-report"));
    return painter.begin(&writer);
}

} // namespace

namespace RecordPage {

// Draws on a painter that is already active. With no writer nothing is moved to another page, and
// no footer is drawn. Only the width of `page` counts here, so the caller puts the painter's
// origin at the page's top left corner.
void drawCurrentPage(QPainter& painter, const QRect& page, const RecordFacts& facts) {
    Flow flow(painter, nullptr, page, QString(), 0);
    painter.setPen(Qt::black);
    flow.heading(QStringLiteral("The current and its uncertainty"), 14);
    // Bold for any verdict other than unchanged.
    flow.paragraph(QStringLiteral("Run file: %1").arg(facts.integrity.text()), 10,
                   facts.integrity.kind != SheetVerdict::Kind::Unchanged);
    currentSummary(flow, facts);
    certificatesSection(flow, facts);
    currentSection(flow, facts);
}

// The lists must hold at least one run, as the footer is named after the first. The path is not
// opened until the counting pass has gone through, so a failure there leaves a file already at
// that path alone.
Result<void> write(const QList<Run>& runs, const QList<RunSummary>& summaries,
                   const QList<RecordFacts>& facts, double bandFraction, const QString& path) {
    const QString footer =
        QStringLiteral("Record of %1").arg(QFileInfo(summaries.first().file).fileName());
    // Laid out once to count the pages, then for good with "page N of M".
    int pages = 0;
    {
        // Declared ahead of the writer and the painter so that it is destroyed after them, as the
        // writer writes into it.
        QBuffer scratch;
        scratch.open(QIODevice::WriteOnly);
        QPdfWriter writer(&scratch);
        QPainter painter;
        if (!begin(writer, painter))
            return Failure(QStringLiteral("%1: the record cannot be laid out").arg(path));
        // The count is not known yet, so the footer goes without numbers. It takes one line either
        // way, and the space kept for it is the same, so the breaks fall where they will in the
        // second pass.
        Flow flow(painter, &writer, writer.pageLayout().paintRectPixels(writer.resolution()),
                  footer, 0);
        render(flow, runs, summaries, facts, bandFraction);
        // Pages are numbered from 1, so the number of the last page is the count.
        pages = flow.page();
        painter.end();
    }
    QPdfWriter writer(path);
    QPainter painter;
    if (!begin(writer, painter))
        return Failure(QStringLiteral("%1: the record cannot be written").arg(path));
    Flow flow(painter, &writer, writer.pageLayout().paintRectPixels(writer.resolution()), footer,
              pages);
    render(flow, runs, summaries, facts, bandFraction);
    // The file is completed when the painter ends, so this result is checked too, and not only
    // that of the start.
    if (!painter.end())
        return Failure(QStringLiteral("%1: the record cannot be written").arg(path));
    return {};
}

} // namespace RecordPage
