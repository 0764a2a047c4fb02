/*
 * Turns the facts gathered about a run into words, table cells and JSON fragments. additions()
 * brings most of it together: it takes its sentences and table from the other functions, then sets
 * the same budget out a second time as JSON. The budget arrives already worked out; only the
 * ratios, such as ppm and percentage shares, are formed here. Its optional values steer the
 * wording, so a missing figure becomes a dash, "not given" or null and is never shown as zero.
 * takeProgramFromSheet() stands apart and changes a summary in place, so it has to run before that
 * summary is printed.
 */
#include "report/RecordText.h"

#include "common/NumberFormat.h"
#include "report/ReportText.h"

#include <cmath>

namespace {

// Counts significant digits, not decimals, and drops trailing zeros: 2.0 comes out as "2",
// 0.012345 as "0.0123".
QString shortText(double v, int digits = 3) {
    return QString::number(v, 'g', digits);
}

// These words appear in the budget table and are also the source of the JSON keys, so rewording
// one changes both.
QString distributionText(BudgetInput::Distribution d) {
    switch (d) {
    case BudgetInput::Distribution::Normal:
        return QStringLiteral("normal");
    case BudgetInput::Distribution::Rectangular:
        return QStringLiteral("rectangular");
    case BudgetInput::Distribution::TypeA:
        return QStringLiteral("type A");
    case BudgetInput::Distribution::Correction:
        return QStringLiteral("correction");
    }
    return {};
}

// Derived from the table's wording: "type A" becomes "type_a".
QString distributionKey(BudgetInput::Distribution d) {
    return distributionText(d).replace(u' ', u'_').toLower();
}

// A standard uncertainty in micro-units: "1.00 µΩ", "23.1 µV".
QString micro(double v, const QString& unit) {
    // The digit count is chosen on the scaled value: 0.000023 V is 23 and takes the shorter form.
    // The prefix is put in front of `unit`, so callers pass the bare unit.
    return QStringLiteral("%1 \u00b5%2")
        .arg(NumberText::fixed(v * 1e6, v * 1e6 < 10 ? 3 : 1), unit);
}

QString amps(double a) {
    return NumberText::fixed(a, 6) + QStringLiteral(" A");
}

QString microAmps(double a) {
    return NumberText::fixed(a * 1e6, 1) + QStringLiteral(" \u00b5A");
}

QString json(const QString& text) {
    return ReportText::jsonStringOrNull(text);
}

// An absent figure is written as null, which keeps it distinct from a measured zero.
QString jsonOr(const std::optional<double>& v) {
    return v ? ReportText::jsonFigure(*v) : QStringLiteral("null");
}

} // namespace

namespace RecordText {

// These names are values in the JSON, apart from the prose of the verdict's own text(); whoever
// compares them depends on the exact spelling.
QString verdictName(const SheetVerdict& v) {
    switch (v.kind) {
    case SheetVerdict::Kind::Unchanged:
        return QStringLiteral("unchanged");
    case SheetVerdict::Kind::Changed:
        return QStringLiteral("changed");
    case SheetVerdict::Kind::NoSheet:
        return QStringLiteral("no-sheet");
    case SheetVerdict::Kind::SheetUnusable:
        return QStringLiteral("unusable");
    case SheetVerdict::Kind::NotCompleted:
        return QStringLiteral("not-completed");
    }
    return {};
}

QString currentText(const CurrentBudget& b) {
    // The reason is taken from the first input's note, so this sentence relies on the budget
    // listing first the input that explains the missing resistance.
    if (!b.current)
        return QStringLiteral("- (no resistance of the shunt: %1)")
            .arg(b.inputs.isEmpty() ? QStringLiteral("no reading") : b.inputs.first().note);
    // A current without U is still reported, with a count of the inputs that stand in the way.
    if (!b.expanded) {
        int missing = 0;
        for (const BudgetInput& in : b.inputs)
            missing += in.given() ? 0 : 1;
        return QStringLiteral("%1, no expanded uncertainty: %2 of the budget's inputs not given")
            .arg(amps(*b.current))
            .arg(missing);
    }
    // The last figure is U relative to I: 0.000505 / 8.000097 * 1e6 is about 63 ppm.
    return QStringLiteral("%1, U = %2 (k = %3), %4 ppm of I")
        .arg(amps(*b.current), amps(*b.expanded), shortText(CurrentBudget::CoverageK),
             NumberText::fixed(*b.expanded / *b.current * 1e6, 0));
}

QString deviationText(const CurrentBudget& b, const RecordFacts& facts) {
    if (!b.deviationInU)
        return QStringLiteral("-");
    // Only the label is chosen here; the deviation was worked out with the budget. Without a
    // sheet, or with a target of zero or less on it, the text names where the target comes from
    // instead of giving a number.
    const QString target =
        facts.sheetRun && facts.sheetRun->start.targetCurrent > 0
            ? NumberText::plainSingle(facts.sheetRun->start.targetCurrent) + QStringLiteral(" A")
            : QStringLiteral("CalShuntVoltage over the register's resistance");
    // A negative number brings its own minus sign, so only the plus has to be added; exactly zero
    // gets neither.
    return QStringLiteral("%1%2 U (target %3)")
        .arg(*b.deviationInU > 0 ? QStringLiteral("+") : QString(),
             NumberText::fixed(*b.deviationInU, 2), target);
}

QString spanText(const RecordFacts& f) {
    return QStringLiteral("%1, from %2 (%3 readings)")
        .arg(f.stableSpan ? QStringLiteral("the stable span")
                          : QStringLiteral("the whole run (it never became stable)"),
             f.spanFrom)
        .arg(f.budget.readings);
}

// The share is printed unscaled, so dominant() has to deliver a percentage and not a fraction. An
// empty result tells additions() to leave the line out.
QString dominantText(const CurrentBudget& b) {
    const auto top = b.dominant();
    if (!top)
        return {};
    return QStringLiteral("%1 (%2 % of u_c(I)\u00b2)")
        .arg(top->first, NumberText::fixed(top->second, 0));
}

// Each row has seven cells, padded with empty strings where there is nothing to say, so that the
// columns stay aligned under the heading.
QList<QStringList> budgetCells(const CurrentBudget& b) {
    QList<QStringList> rows;
    rows.append({QStringLiteral("input"), QStringLiteral("value"), QStringLiteral("distribution"),
                 QStringLiteral("u(x)"), QStringLiteral("c"), QStringLiteral("u(I)"),
                 QStringLiteral("share")});
    for (const BudgetInput& in : b.inputs) {
        QStringList row{in.name, in.value, distributionText(in.distribution)};
        // given() guards the dereferences in the other branch: it must be true only when both the
        // standard uncertainty and the contribution are set.
        if (!in.given()) {
            row << QStringLiteral("not given") << QString() << QString() << QString();
        } else {
            // Shares go by squares, because the contributions combine as variances: 3 µA of a
            // combined 5 µA is 36 %, and 4 µA is the other 64 %. A combined value that is missing
            // or zero leaves the cell empty, which avoids dividing by zero.
            row << micro(*in.standardUncertainty, in.unit)
                << QStringLiteral("%1 A/%2").arg(shortText(in.sensitivity, 4), in.unit)
                << microAmps(*in.contribution)
                << (b.combined && *b.combined > 0
                        ? NumberText::fixed(100 * std::pow(*in.contribution / *b.combined, 2), 1) +
                              QStringLiteral(" %")
                        : QString());
        }
        rows.append(row);
    }
    // Without a combined value the table ends with the inputs. The block reads the expanded value
    // too, so the budget must set both together. The label spells out k = 2, so it has to follow
    // if CoverageK changes.
    if (b.combined) {
        rows.append({QStringLiteral("combined standard uncertainty u_c(I)"), QString(), QString(),
                     QString(), QString(), microAmps(*b.combined), QStringLiteral("100.0 %")});
        rows.append({QStringLiteral("expanded uncertainty U(I) = k u_c(I), k = 2"), QString(),
                     QString(), QString(), QString(), microAmps(*b.expanded), QString()});
    }
    return rows;
}

// With no sheet, or a sheet that names no program, the summary keeps what it already had.
void takeProgramFromSheet(RunSummary& summary, const RecordFacts& facts) {
    if (!facts.sheetRun || facts.sheetRun->start.program.isEmpty())
        return;
    const RunSheetStart& s = facts.sheetRun->start;
    // A program the report does not know has no release of the two, whatever its decimals.
    summary.release = s.program == QLatin1String("Tessaline")          ? QStringLiteral("current")
                      : s.program == QLatin1String("TessalineClassic") ? QStringLiteral("classic")
                                                                       : QString();
    // The date is shown only beside a version. Program Tessaline, release 3 and build 41 without a
    // date give "Tessaline 3, build 41, as the run's sheet says".
    QString build;
    if (!s.buildVersion.isEmpty())
        build = QStringLiteral(", build ") + s.buildVersion +
                (s.buildDate.isEmpty() ? QString() : QStringLiteral(" of ") + s.buildDate);
    summary.writtenBy = s.program + (s.release.isEmpty() ? QString() : u' ' + s.release) + build +
                        QStringLiteral(", as the run's sheet says");
}

RunAdditions additions(const RecordFacts& f) {
    RunAdditions more;
    const CurrentBudget& b = f.budget;
    more.rows.append({QStringLiteral("integrity"), f.integrity.text()});
    more.rows.append({QStringLiteral("current through the shunt"), currentText(b)});
    // The empty first cell makes this a continuation of the row above, so it has to stay directly
    // after the current.
    if (b.resistanceOhm)
        more.rows.append({QString(), QStringLiteral("R_S: ") + b.resistanceFrom});
    more.rows.append({QStringLiteral("deviation from the target"), deviationText(b, f)});
    // The two line numbers are used for this verdict only, here and in the JSON below.
    if (f.integrity.kind == SheetVerdict::Kind::Changed)
        more.headerNote = QStringLiteral("RUN FILE CHANGED AFTER THE RUN: first change between "
                                         "lines %1 and %2")
                              .arg(f.integrity.fromLine)
                              .arg(f.integrity.toLine);

    // The budget after the table.
    QString after =
        QStringLiteral("  uncertainty budget of the current (GUM), over %1:\n").arg(spanText(f));
    // The indexes 3 to 6 are u(x), c, u(I) and share, counted from zero in the rows of
    // budgetCells(); a column added or moved there has to be matched here.
    after += ReportText::columnTable(budgetCells(b), {3, 4, 5, 6}, 4);
    // Notes come in a fixed order: those of the inputs, the dominant input, the degrees of
    // freedom, then the budget's warnings.
    QStringList lines;
    for (const BudgetInput& in : b.inputs)
        if (!in.note.isEmpty())
            lines << QStringLiteral("%1: %2").arg(in.name, in.note);
    if (const QString top = dominantText(b); !top.isEmpty())
        lines << QStringLiteral("dominated by %1").arg(top);
    // The degrees of freedom matter only where they are few.
    if (b.effectiveDof && b.kForEffectiveDof)
        lines << QStringLiteral("effective degrees of freedom %1: k = 2 covers less than 95 %; "
                                "k = %2 would")
                     .arg(shortText(*b.effectiveDof, 3), shortText(*b.kForEffectiveDof));
    lines += b.warnings;
    // Every line ends with its own newline, so the block closes with one and whatever follows
    // starts on a fresh line.
    for (const QString& line : lines)
        after += QStringLiteral("    ") + line + u'\n';
    more.after = after;

    // The JSON.
    QStringList budget;
    // One arg() call fills all eight places in a single pass; in a chain of calls, a "%5" inside a
    // name or note would be taken for a placeholder. The sensitivity is a plain number that cannot
    // say it is absent, so given() decides whether it is written as null.
    for (const BudgetInput& in : b.inputs)
        budget << QStringLiteral(
                      "{\"input\": %1, \"distribution\": %2, \"value\": %3, \"unit\": %4, "
                      "\"standard_uncertainty\": %5, \"sensitivity\": %6, "
                      "\"contribution\": %7, \"note\": %8}")
                      .arg(json(in.name), json(distributionKey(in.distribution)), json(in.value),
                           json(in.unit), jsonOr(in.standardUncertainty),
                           in.given() ? ReportText::jsonFigure(in.sensitivity)
                                      : QStringLiteral("null"),
                           jsonOr(in.contribution), json(in.note));
    QStringList certificates;
    for (const RecordFacts::Certificate& c : f.certificates)
        certificates << QStringLiteral("{\"what\": %1, \"certificate\": %2, \"calibrated\": %3, "
                                       "\"due\": %4, \"state\": %5}")
                            .arg(json(c.what), json(c.number), json(c.calibrated), json(c.due),
                                 json(c.state));
    // The same warnings as in the text block, each encoded as a JSON string of its own.
    QStringList warnings;
    for (const QString& w : b.warnings)
        warnings << json(w);
    const SheetVerdict& v = f.integrity;
    // Each value is a finished JSON fragment, so text has to go through json() before it is put
    // here. The line range is an array, such as [12, 15], for a changed file and null for every
    // other verdict.
    more.json = {
        {QStringLiteral("integrity"),
         QStringLiteral("{\"verdict\": %1, \"text\": %2, \"first_change\": %3}")
             .arg(json(verdictName(v)), json(v.text()),
                  v.kind == SheetVerdict::Kind::Changed
                      ? QStringLiteral("[%1, %2]").arg(v.fromLine).arg(v.toLine)
                      : QStringLiteral("null"))},
        {QStringLiteral("current"), jsonOr(b.current)},
        {QStringLiteral("expanded_uncertainty"), jsonOr(b.expanded)},
        {QStringLiteral("coverage_k"), ReportText::jsonFigure(CurrentBudget::CoverageK)},
        {QStringLiteral("combined_uncertainty"), jsonOr(b.combined)},
        {QStringLiteral("effective_degrees_of_freedom"), jsonOr(b.effectiveDof)},
        {QStringLiteral("deviation_from_target_u"), jsonOr(b.deviationInU)},
        {QStringLiteral("shunt_resistance_used"), jsonOr(b.resistanceOhm)},
        {QStringLiteral("budget_span"),
         json(f.stableSpan ? QStringLiteral("stable") : QStringLiteral("whole run"))},
        {QStringLiteral("budget_readings"), QString::number(b.readings)},
        {QStringLiteral("budget"), u'[' + budget.join(QStringLiteral(", ")) + u']'},
        {QStringLiteral("certificates"), u'[' + certificates.join(QStringLiteral(", ")) + u']'},
        {QStringLiteral("warnings"), u'[' + warnings.join(QStringLiteral(", ")) + u']'},
    };
    return more;
}

} // namespace RecordText
