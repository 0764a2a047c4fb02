/*
 * Puts run summaries, lamp totals and lamp histories into words, as aligned text tables and as
 * JSON. The structs come in finished and are only formatted here; nothing is kept between calls.
 * Cells and rows are built first and aligned afterwards, when the widest of them is known, while
 * JSON values are made as finished text and joined with their keys. A missing figure is a dash in
 * the tables and null in the JSON. ReportPictures takes its texts from here too, and relies on the
 * labels of the run rows and on the line order of the history table.
 */
#include "report/ReportText.h"

#include "common/DateText.h"
#include "common/NumberFormat.h"
#include "common/Rounding.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace {

// Stands in the tables where a figure is missing; the JSON has null there.
const QString NoFigure = QStringLiteral("-");

// NaN and infinity give the dash. The sign goes when no digit from 1 to 9 is left: "-0.00000"
// becomes "0.00000", while "-0.00001" keeps its minus.
QString fixedOrNone(double v, int decimals) {
    if (!std::isfinite(v))
        return NoFigure;
    QString text = NumberText::fixed(v, decimals);
    // A mean a hair below zero is no negative figure at the decimals shown.
    if (text.startsWith(u'-') && !text.contains(QRegularExpression(QStringLiteral("[1-9]"))))
        text.remove(0, 1);
    return text;
}

// The shortest text that reads back as the same double; null for no figure.
QString jsonNumber(double v) {
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(v))
        return QStringLiteral("null");
    // Negative zero equals 0 as well and would otherwise come out as "-0".
    if (v == 0)
        return QStringLiteral("0");
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Figures computed from the records carry no more digits than they can mean.
double rounded(double v, int decimals) {
    // NaN and infinity pass through unchanged, so that jsonNumber() still sees them and writes
    // null.
    if (!std::isfinite(v))
        return v;
    // With 6 decimals, 12.34567891 is scaled to 12345678.91, rounded to 12345679 and divided back
    // to 12.345679. Halves go away from zero.
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

QString lineList(const QList<int>& lines) {
    QStringList parts;
    for (const int l : lines)
        parts << QString::number(l);
    return parts.join(QStringLiteral(", "));
}

// An empty or unfamiliar release ends in the last text, so the row "written by" is never blank. It
// is used when the run itself names no writer.
QString releaseText(const QString& release) {
    if (release == QLatin1String("current"))
        return QStringLiteral("current release (Tessaline, four decimals of lamp voltage)");
    if (release == QLatin1String("classic"))
        return QStringLiteral("earlier release (TessalineClassic, six decimals of lamp voltage)");
    return QStringLiteral("(the lamp voltage's decimals do not say)");
}

// The records that are none of the figures above, by kind: "dark 00:12:10, line down
// 00:20:13, overload 1".
QString unmeasuredText(const RunSummary& s) {
    // The kinds with something to show are listed in a fixed order. The count at the end is for
    // when none of them has: 100 passes with 98 measurements and no time or overload noted give "2
    // records".
    QStringList kinds;
    if (s.darkS > 0)
        kinds << QStringLiteral("dark ") + LampLog::durationText(s.darkS);
    if (s.lineDownS > 0)
        kinds << QStringLiteral("line down ") + LampLog::durationText(s.lineDownS);
    if (s.overloads > 0)
        kinds << QStringLiteral("overload %1").arg(s.overloads);
    // A run whose only such record is its first: no time, but still a record.
    if (kinds.isEmpty() && s.measurements < s.passes)
        kinds << QStringLiteral("%1 records").arg(s.passes - s.measurements);
    return kinds.isEmpty() ? QStringLiteral("none") : kinds.join(QStringLiteral(", "));
}

// Zero and one have words of their own; from two on the number is written.
QString timesText(int n) {
    return n == 0   ? QStringLiteral("none")
           : n == 1 ? QStringLiteral("once")
                    : QStringLiteral("%1 times").arg(n);
}

// Rows of cells in columns two blanks apart: the columns `numbers` to the right, the others
// to the left.
QString columns(const QList<QStringList>& rows, const QList<qsizetype>& numbers, int indent) {
    // The first row, as a rule the headings, sets the number of columns: there must be one, and no
    // later row may have more cells, as `widths` is indexed by cell.
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QString out;
    for (const QStringList& row : rows) {
        QString line(indent, u' ');
        for (qsizetype i = 0; i < row.size(); ++i) {
            // Padding fills up and cuts nothing: in a column whose widest cell is "12.50", a
            // number "3.10" gets one blank in front.
            line += numbers.contains(i) ? row[i].rightJustified(widths[i])
                                        : row[i].leftJustified(widths[i]);
            if (i + 1 < row.size())
                line += QStringLiteral("  ");
        }
        // The last cell is often an empty verdict, and its padding would leave blanks at the end
        // of the line.
        while (line.endsWith(u' '))
            line.chop(1);
        out += line + u'\n';
    }
    return out;
}

// An empty label is padded like the others, so a continuation row's value lines up below the one
// it continues. Having no rows is allowed here and gives an empty text.
QString table(const QList<QPair<QString, QString>>& rows, int indent) {
    qsizetype width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    QString out;
    for (const auto& row : rows)
        out += QString(indent, u' ') + row.first.leftJustified(width + 2) + row.second + u'\n';
    return out;
}

} // namespace

namespace ReportText {

// Names the file in place of the lamp, so that the reader can still tell such runs apart; the
// folder is left out.
QString unknownLamp(const QString& file) {
    return QStringLiteral("unknown (file %1)").arg(QFileInfo(file).fileName());
}

// The sign is decided on the text, not on the value: 0.25 gives "+0.250 %", but 0.0004 shows as
// "0.000 %" and gets no plus, just as fixedOrNone() takes the minus from a negative zero.
QString signedPercent(double v) {
    const QString text = fixedOrNone(v, 3);
    const bool zero = !text.contains(QRegularExpression(QStringLiteral("[1-9]")));
    return (v > 0 && !zero ? QStringLiteral("+") : QString()) + text + QStringLiteral(" %");
}

QString passesText(qsizetype passes) {
    return passes == 1 ? QStringLiteral("1 pass") : QStringLiteral("%1 passes").arg(passes);
}

// An empty text means that the thing is not known, which JSON says with null rather than "".
QString jsonStringOrNull(const QString& text) {
    return text.isEmpty() ? QStringLiteral("null") : jsonString(text);
}

// Returns the text with its quotation marks, ready to stand as a JSON value; whoever inserts it
// adds none.
QString jsonString(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + u'"';
}

// The rows of one run in the order shown, for the text table and for the PDF page alike. An empty
// label marks a row that continues the one above it. ReportPictures::writePdf sorts the rows by
// these labels, so a label changed here must be changed there too.
QList<QPair<QString, QString>> runRows(const RunSummary& s) {
    // The lamp voltages are shown with as many decimals as the run file has, held between 4 and 9:
    // a 0 gives 4, a 6 stays 6.
    const int v = std::clamp(s.lampDecimals, 4, 9);
    QList<QPair<QString, QString>> rows;
    rows.append({QStringLiteral("file"), s.file});
    rows.append({QStringLiteral("lamp"), s.lamp.isEmpty() ? unknownLamp(s.file) : s.lamp});
    rows.append({QStringLiteral("written by"),
                 s.writtenBy.isEmpty() ? releaseText(s.release) : s.writtenBy});
    rows.append({QStringLiteral("start"), s.start});
    rows.append({QStringLiteral("end"), s.end});
    // The lamp test log's duration of the same run is taken at the click of "Turn Lamp Off",
    // a pass or two before the run file's last record.
    rows.append({QStringLiteral("duration"),
                 QStringLiteral("%1 (%2), the run file's first record to its last")
                     .arg(LampLog::durationText(s.durationS), passesText(s.passes))});
    // Brought to single precision before it is printed, as in the picture's header and the history
    // table, so that the same voltage reads the same everywhere.
    rows.append(
        {QStringLiteral("CalShuntVoltage"),
         NumberText::plainSingle(NumberText::toSingle(s.calShuntVoltage)) + QStringLiteral(" V")});
    rows.append({QStringLiteral("percent difference"),
                 QStringLiteral("mean %1 %, standard deviation %2 %")
                     .arg(fixedOrNone(s.meanPct, 5), fixedOrNone(s.stdPct, 5))});
    rows.append({QString(), QStringLiteral("min %1 %, max %2 %")
                                .arg(fixedOrNone(s.minPct, 4), fixedOrNone(s.maxPct, 4))});
    // The shares count measured passes. When every pass was measured the two are the same, and the
    // shorter wording is true.
    const QString ofPasses = s.measurements == s.passes
                                 ? QStringLiteral("% of the passes")
                                 : QStringLiteral("% of the measured passes");
    rows.append(
        {QStringLiteral("inside the band \u00b1%1 %").arg(NumberText::plainDouble(s.bandPct)),
         fixedOrNone(s.inBandPct, 2) + u' ' + ofPasses});
    // The 0.004 is plain text here while the share arrives ready made in inScalePct, so the label
    // has to follow if that scale changes.
    rows.append({QStringLiteral("inside the plot's \u00b10.004 %"),
                 fixedOrNone(s.inScalePct, 2) + u' ' + ofPasses});
    rows.append({QStringLiteral("lamp voltage"),
                 QStringLiteral("first %1 V, last %2 V")
                     .arg(fixedOrNone(s.lampVFirst, v), fixedOrNone(s.lampVLast, v))});
    rows.append({QString(), QStringLiteral("min %1 V, max %2 V")
                                .arg(fixedOrNone(s.lampVMin, v), fixedOrNone(s.lampVMax, v))});
    // Finiteness is tested here and not left to fixedOrNone(), so that the unit goes with the
    // figure: a lone dash, not a dash followed by "V/h". The drift gets two decimals more than the
    // voltage, at most 9: 4 gives 6, and 8 gives 9.
    rows.append({QStringLiteral("lamp voltage drift"),
                 std::isfinite(s.lampVDriftPerH) ? QStringLiteral("%1 V/h").arg(NumberText::fixed(
                                                       s.lampVDriftPerH, std::min(v + 2, 9)))
                                                 : NoFigure});
    // The rule is printed even when the lamp never became stable, since "never" means nothing
    // without the limits it was judged by.
    const QString rule = QStringLiteral("(drift within \u00b1%1 %/min over %2 min)")
                             .arg(NumberText::plainDouble(s.rule.driftPctPerMinute),
                                  NumberText::plainDouble(s.rule.windowMinutes));
    rows.append(
        {QStringLiteral("stable after"),
         (s.stableAfterS ? LampLog::durationText(*s.stableAfterS) : QStringLiteral("never")) +
             u' ' + rule});
    // As with the drift, a missing mean is a dash without "mean" and "V" around it.
    rows.append({QStringLiteral("stable lamp voltage"),
                 std::isfinite(s.lampVStableMean)
                     ? QStringLiteral("mean %1 V").arg(fixedOrNone(s.lampVStableMean, v))
                     : NoFigure});
    rows.append({QStringLiteral("drifted out"), timesText(s.driftedOut)});
    // Two gaps, the longer of 15 seconds, read "2 periods, the longest 15 s".
    rows.append({QStringLiteral("missing records"),
                 s.gaps == 0
                     ? QStringLiteral("none")
                     : QStringLiteral("%1 %2, the longest %3 s")
                           .arg(s.gaps)
                           .arg(s.gaps == 1 ? QStringLiteral("period") : QStringLiteral("periods"))
                           .arg(s.longestGapS)});
    rows.append({QStringLiteral("no measurement"), unmeasuredText(s)});
    rows.append({QStringLiteral("skipped lines"),
                 s.badLines.isEmpty() ? QStringLiteral("none") : lineList(s.badLines)});
    return rows;
}

// `additions` may be shorter than `runs` or empty; value(i) then gives a default entry.
QString runTable(const QList<RunSummary>& runs, const QList<RunAdditions>& additions) {
    QString out;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (i > 0)
            out += u'\n';
        out += QStringLiteral("Run %1 of %2\n").arg(i + 1).arg(runs.size());
        const RunAdditions more = additions.value(i);
        // The added rows are joined to the run's own before table() measures the labels, so both
        // share one value column. `after` follows as it is and has to bring its own line ends.
        out += table(runRows(runs[i]) + more.rows, 2) + more.after;
    }
    return out;
}

// One object a run, under the key "runs". Figures worked out from the records are rounded to 6 or
// 9 decimals, which drops the noise of the arithmetic; voltages and extremes taken over from them
// are written in full.
QString runJson(const QList<RunSummary>& runs, const QList<RunAdditions>& additions) {
    QStringList items;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const RunSummary& s = runs[i];
        QStringList lines;
        QStringList bad;
        for (const int l : s.badLines)
            bad << QString::number(l);
        // Each value is finished JSON already: strings carry their quotation marks, and missing
        // figures are the word null.
        QList<QPair<QString, QString>> fields = {
            {"file", jsonString(s.file)},
            {"lamp", jsonStringOrNull(s.lamp)},
            {"release", jsonStringOrNull(s.release)},
            {"start", jsonString(s.start)},
            {"end", jsonString(s.end)},
            {"duration_s", QString::number(s.durationS)},
            {"passes", QString::number(s.passes)},
            {"cal_shunt_voltage", jsonNumber(s.calShuntVoltage)},
            {"mean_pct", jsonNumber(rounded(s.meanPct, 9))},
            {"std_pct", jsonNumber(rounded(s.stdPct, 9))},
            {"min_pct", jsonNumber(s.minPct)},
            {"max_pct", jsonNumber(s.maxPct)},
            {"in_band_pct", jsonNumber(rounded(s.inBandPct, 6))},
            {"in_scale_pct", jsonNumber(rounded(s.inScalePct, 6))},
            {"lamp_v_first", jsonNumber(s.lampVFirst)},
            {"lamp_v_last", jsonNumber(s.lampVLast)},
            {"lamp_v_min", jsonNumber(s.lampVMin)},
            {"lamp_v_max", jsonNumber(s.lampVMax)},
            {"lamp_v_drift_per_h", jsonNumber(rounded(s.lampVDriftPerH, 9))},
            {"stable_after_s",
             s.stableAfterS ? QString::number(*s.stableAfterS) : QStringLiteral("null")},
            {"lamp_v_stable_mean", jsonNumber(rounded(s.lampVStableMean, 9))},
            {"drifted_out", QString::number(s.driftedOut)},
            {"gaps", QString::number(s.gaps)},
            {"longest_gap_s", QString::number(s.longestGapS)},
            {"bad_lines", u'[' + bad.join(QStringLiteral(", ")) + u']'},
            {"measurements", QString::number(s.measurements)},
            {"dark_s", QString::number(s.darkS)},
            {"line_down_s", QString::number(s.lineDownS)},
            {"overloads", QString::number(s.overloads)},
        };
        // The added fields follow the run's own and are written by the same loop, so their values
        // too must be finished JSON and their keys must not repeat one above.
        fields += additions.value(i).json;
        // Key and value go in by one arg() call, so a file name that contains "%2" is not taken
        // for a place to fill.
        for (const auto& [key, value] : fields)
            lines << QStringLiteral("      \"%1\": %2").arg(key, value);
        items << QStringLiteral("    {\n") + lines.join(QStringLiteral(",\n")) +
                     QStringLiteral("\n    }");
    }
    // Separators are set between items by join() and not after each one, so the last has no
    // trailing comma. Without runs the array is empty and the text is still valid JSON.
    return QStringLiteral("{\n  \"runs\": [\n") + items.join(QStringLiteral(",\n")) +
           QStringLiteral("\n  ]\n}\n");
}

// Opens columns() to callers outside this file, with the same conditions: at least one row, and
// none longer than the first. `numbers` holds the indexes, from 0, of the columns set to the
// right.
QString columnTable(const QList<QStringList>& rows, const QList<qsizetype>& numbers, int indent) {
    return columns(rows, numbers, indent);
}

// Lets others write figures by the same rules, null for a missing one included, for instance in
// the fields they add to a run.
QString jsonFigure(double v) {
    return jsonNumber(v);
}

// The limit is read just for lamps marked overLimit, so it must be given whenever one of them is.
QString lampTable(const QList<LampTotal>& lamps, std::optional<double> limitHours) {
    QList<QStringList> rows;
    // The last heading is blank because its column holds the verdict, which is empty for lamps
    // within the limit.
    rows.append({QStringLiteral("lamp"), QStringLiteral("runs"), QStringLiteral("hours"),
                 QStringLiteral("burning time"), QStringLiteral("first"), QStringLiteral("last"),
                 QString()});
    for (const LampTotal& t : lamps)
        rows.append(
            {t.lamp, QString::number(t.runs), NumberText::fixed(t.hours(), 2),
             LampLog::durationText(t.seconds), NumberText::date(t.first), NumberText::date(t.last),
             t.overLimit ? QStringLiteral("OVER %1 h").arg(NumberText::plainDouble(*limitHours))
                         : QString()});
    // Runs, hours and burning time are set to the right. The heading row is always there, so
    // columns() has its first row even without lamps.
    return columns(rows, {1, 2, 3}, 0) +
           QStringLiteral("\nhours and burning time: the sum of the lamp's LampInfo.csv durations, "
                          "each taken at the click\nof \"Turn Lamp Off\", a pass or two before "
                          "the run file's last record\n");
}

// The totals of lampTable() for programs: hours with up to six decimals instead of two, and the
// verdict as true or false without the limit itself.
QString lampJson(const QList<LampTotal>& lamps) {
    QStringList items;
    for (const LampTotal& t : lamps) {
        items << QStringLiteral("    {\"lamp\": %1, \"runs\": %2, \"hours\": %3, \"first\": %4, "
                                "\"last\": %5, \"over_limit\": %6}")
                     .arg(jsonString(t.lamp))
                     .arg(t.runs)
                     .arg(jsonNumber(rounded(t.hours(), 6)), jsonString(NumberText::date(t.first)),
                          jsonString(NumberText::date(t.last)),
                          t.overLimit ? QStringLiteral("true") : QStringLiteral("false"));
    }
    return QStringLiteral("{\n  \"lamps\": [\n") + items.join(QStringLiteral(",\n")) +
           QStringLiteral("\n  ]\n}\n");
}

// The first case that fits wins: an entry with a replacement date is titled by it even when an
// installation date is there too. The title begins in lower case because it also stands within
// lines.
QString lampTitle(const LampHistoryEntry& lamp) {
    if (lamp.lamp.isEmpty())
        return QStringLiteral("unknown lamp");
    if (lamp.replacedOn.isValid())
        return QStringLiteral("lamp %1 before %2 (the lamp it replaced)")
            .arg(lamp.lamp, NumberText::date(lamp.replacedOn));
    if (lamp.installed.isValid())
        return QStringLiteral("lamp %1, installed %2")
            .arg(lamp.lamp, NumberText::date(lamp.installed));
    return QStringLiteral("lamp %1").arg(lamp.lamp);
}

// One line for each reference, then the reasons why there is no verdict, where there are any.
// ReportPictures counts these lines to find where the table starts, so historyTable() must print
// them all, one to a line.
QStringList referenceLines(const LampHistoryEntry& lamp) {
    QStringList lines;
    for (const LampHistoryEntry::Reference& r : lamp.references)
        lines << QStringLiteral("%1 the change is from %2 %3 V")
                     .arg(referenceName(r),
                          r.certificate ? QStringLiteral("its certificate's")
                                        : QStringLiteral("its first stable run's"),
                          NumberText::fixed(r.volts, 4));
    return lines + lamp.noVerdict;
}

// A reference goes by its current when that is known, otherwise by the shunt voltage, which still
// tells two references of a lamp apart.
QString referenceName(const LampHistoryEntry::Reference& r) {
    return r.milliamps ? QStringLiteral("at %1").arg(RunCurrent::text(*r.milliamps))
                       : QStringLiteral("at CalShuntVoltage %1 V (its current unknown)")
                             .arg(NumberText::plainSingle(NumberText::toSingle(r.calShuntVoltage)));
}

// Each lamp gives its title line, its reference lines, the column headings and its runs, in this
// order; the notes stand once at the very end. ReportPictures skips the first lines by count, so a
// line added before the headings would shift what it draws.
QString historyTable(const QList<LampHistoryEntry>& lamps, double ageingPct) {
    QString out;
    const QString limit = QStringLiteral("\u00b1%1 %").arg(NumberText::plainDouble(ageingPct));
    // Gathered over all lamps, so the note on the asterisk is printed once, and only if some row
    // carries one.
    bool fromLog = false;
    for (const LampHistoryEntry& lamp : lamps) {
        if (!out.isEmpty())
            out += u'\n';
        out += lampTitle(lamp) + QStringLiteral(": ") +
               (lamp.runs.size() == 1 ? QStringLiteral("1 run")
                                      : QStringLiteral("%1 runs").arg(lamp.runs.size()));
        // Runs of unknown lamps may belong to several, so hours and ageing would mean nothing for
        // them; the line says instead where a name was looked for.
        if (!lamp.lamp.isEmpty())
            out += QStringLiteral(", %1 hours, ageing %2 (limit %3)%4")
                       .arg(NumberText::fixed(lamp.hours, 2),
                            lamp.ageingPct ? signedPercent(*lamp.ageingPct) : NoFigure, limit,
                            lamp.overAgeing ? QStringLiteral(": OVER") : QString());
        else
            out += QStringLiteral(" whose lamp neither their file, the event log nor one lamp "
                                  "test log record names");
        out += u'\n';
        for (const QString& line : referenceLines(lamp))
            out += QStringLiteral("  ") + line + u'\n';

        QList<QStringList> rows;
        rows.append({QStringLiteral("start"), QStringLiteral("run file"),
                     QStringLiteral("CalShuntVoltage"), QStringLiteral("current"),
                     QStringLiteral("hours before"), QStringLiteral("stable after"),
                     QStringLiteral("stable mean"), QStringLiteral("at hours"),
                     QStringLiteral("change"), QString()});
        for (const HistoryRun& h : lamp.runs) {
            // Compared letter for letter with the text that the history puts into lampFrom; a
            // different wording there would lose the asterisk.
            const bool logged = h.lampFrom == QLatin1String("lamp test log");
            fromLog = fromLog || logged;
            const QString change = h.changePct ? signedPercent(*h.changePct) : NoFigure;
            // An optional that is empty means not known and gives the dash, which keeps it apart
            // from a true 0.00.
            const auto hours = [](const std::optional<double>& v) {
                return v ? NumberText::fixed(*v, 2) : NoFigure;
            };
            rows.append(
                {h.start, h.file + (logged ? QStringLiteral(" *") : QString()),
                 NumberText::plainSingle(NumberText::toSingle(h.calShuntVoltage)) +
                     QStringLiteral(" V"),
                 h.milliamps ? RunCurrent::text(*h.milliamps) : NoFigure, hours(h.hoursBefore),
                 h.stableAfterS ? LampLog::durationText(*h.stableAfterS) : QStringLiteral("never"),
                 std::isfinite(h.lampVStableMean)
                     ? NumberText::fixed(h.lampVStableMean, 4) + QStringLiteral(" V")
                     : NoFigure,
                 hours(h.stableHours), change,
                 h.overAgeing ? QStringLiteral("OVER ") + limit : QString()});
        }
        // From "hours before" to "change" the columns are set to the right, so that the decimal
        // points line up. These are indexes into the heading row: a column added before them
        // shifts them all.
        out += columns(rows, {4, 5, 6, 7, 8}, 2);
    }
    // Without lamps the result is an empty text, with no note about hours that are not there.
    if (!lamps.isEmpty())
        out += QStringLiteral(
            "\nhours: the lamp's lit time in its run files (each run's first record to its last, "
            "less its dark spells);\n\"at hours\": where the stable mean stands, the middle of "
            "the measurements it averages\n");
    if (fromLog)
        out += QStringLiteral("* the lamp of the one LampInfo.csv record whose date and duration "
                              "fit the run\n");
    return out;
}

// The figures of historyTable() for programs, with more digits and null in place of the dash. The
// lines on references are left out; the reasons for a missing verdict are kept.
QString historyJson(const QList<LampHistoryEntry>& lamps) {
    QStringList items;
    const auto hours = [](const std::optional<double>& v) {
        return v ? jsonNumber(rounded(*v, 6)) : QStringLiteral("null");
    };
    for (const LampHistoryEntry& lamp : lamps) {
        QStringList runs;
        for (const HistoryRun& h : lamp.runs) {
            // The current is kept in milliamps and written in amperes: 300 becomes 0.3. Division
            // by 1000.0 keeps the fraction whatever the type of the figure.
            const QList<QPair<const char*, QString>> fields = {
                {"file", jsonString(h.file)},
                {"start", jsonString(h.start)},
                {"cal_shunt_voltage", jsonNumber(h.calShuntVoltage)},
                {"current_a",
                 h.milliamps ? jsonNumber(*h.milliamps / 1000.0) : QStringLiteral("null")},
                {"hours_before", hours(h.hoursBefore)},
                {"lit_hours", jsonNumber(rounded(h.litHours, 6))},
                {"stable_after_s",
                 h.stableAfterS ? QString::number(*h.stableAfterS) : QStringLiteral("null")},
                {"lamp_v_stable_mean", jsonNumber(rounded(h.lampVStableMean, 9))},
                {"stable_mean_hours", hours(h.stableHours)},
                {"change_pct",
                 h.changePct ? jsonNumber(rounded(*h.changePct, 9)) : QStringLiteral("null")},
            };
            QStringList pairs;
            for (const auto& [key, value] : fields)
                pairs << QStringLiteral("\"%1\": %2").arg(QLatin1String(key), value);
            runs << QStringLiteral("        {") + pairs.join(QStringLiteral(", ")) + u'}';
        }
        // An invalid QDate means that no such date is known.
        const auto date = [](const QDate& d) {
            return d.isValid() ? jsonString(NumberText::date(d)) : QStringLiteral("null");
        };
        // Each reason becomes a string of its own in the array, which is empty when there is none.
        QStringList why;
        for (const QString& line : lamp.noVerdict)
            why << jsonString(line);
        // All eight texts go in by one arg() call. Filled one after the other, a "%" with a digit
        // in a lamp's name or in the runs at %5 would be taken for a place of its own.
        items << QStringLiteral("    {\"lamp\": %1, \"installed\": %2, \"replaced_on\": %3, "
                                "\"hours\": %4, \"runs\": [\n%5\n      ], \"ageing_pct\": %6, "
                                "\"over_ageing\": %7, \"no_verdict\": [%8]}")
                     .arg(jsonStringOrNull(lamp.lamp), date(lamp.installed), date(lamp.replacedOn),
                          lamp.lamp.isEmpty() ? QStringLiteral("null")
                                              : jsonNumber(rounded(lamp.hours, 6)),
                          runs.join(QStringLiteral(",\n")),
                          lamp.ageingPct ? jsonNumber(rounded(*lamp.ageingPct, 9))
                                         : QStringLiteral("null"),
                          lamp.overAgeing ? QStringLiteral("true") : QStringLiteral("false"),
                          why.join(QStringLiteral(", ")));
    }
    return QStringLiteral("{\n  \"lamps\": [\n") + items.join(QStringLiteral(",\n")) +
           QStringLiteral("\n  ]\n}\n");
}

} // namespace ReportText
