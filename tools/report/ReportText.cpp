#include "report/ReportText.h"

#include "common/DateText.h"
#include "common/NumberFormat.h"
#include "common/Rounding.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace {

const QString NoFigure = QStringLiteral("-");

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
    if (!std::isfinite(v))
        return QStringLiteral("null");
    if (v == 0)
        return QStringLiteral("0");
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Figures computed from the records carry no more digits than they can mean.
double rounded(double v, int decimals) {
    if (!std::isfinite(v))
        return v;
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

QString lineList(const QList<int>& lines) {
    QStringList parts;
    for (const int l : lines)
        parts << QString::number(l);
    return parts.join(QStringLiteral(", "));
}

QString releaseText(const QString& release) {
    if (release == QLatin1String("current"))
        return QStringLiteral("current release (Tessaline, four decimals of lamp voltage)");
    if (release == QLatin1String("classic"))
        return QStringLiteral("earlier release (TessalineClassic, six decimals of lamp voltage)");
    return QStringLiteral("(the lamp voltage's decimals do not say)");
}

QString timesText(int n) {
    return n == 0   ? QStringLiteral("none")
           : n == 1 ? QStringLiteral("once")
                    : QStringLiteral("%1 times").arg(n);
}

// Rows of cells in columns two blanks apart: the columns `numbers` to the right, the others
// to the left.
QString columns(const QList<QStringList>& rows, const QList<qsizetype>& numbers, int indent) {
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QString out;
    for (const QStringList& row : rows) {
        QString line(indent, u' ');
        for (qsizetype i = 0; i < row.size(); ++i) {
            line += numbers.contains(i) ? row[i].rightJustified(widths[i])
                                        : row[i].leftJustified(widths[i]);
            if (i + 1 < row.size())
                line += QStringLiteral("  ");
        }
        while (line.endsWith(u' '))
            line.chop(1);
        out += line + u'\n';
    }
    return out;
}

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

QString signedPercent(double v) {
    const QString text = fixedOrNone(v, 3);
    const bool zero = !text.contains(QRegularExpression(QStringLiteral("[1-9]")));
    return (v > 0 && !zero ? QStringLiteral("+") : QString()) + text + QStringLiteral(" %");
}

QString passesText(qsizetype passes) {
    return passes == 1 ? QStringLiteral("1 pass") : QStringLiteral("%1 passes").arg(passes);
}

QString jsonStringOrNull(const QString& text) {
    return text.isEmpty() ? QStringLiteral("null") : jsonString(text);
}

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

QList<QPair<QString, QString>> runRows(const RunSummary& s) {
    const int v = std::clamp(s.lampDecimals, 4, 9);
    QList<QPair<QString, QString>> rows;
    rows.append({QStringLiteral("file"), s.file});
    rows.append({QStringLiteral("lamp"),
                 s.lamp.isEmpty()
                     ? QStringLiteral("(neither the file's name nor the event log says)")
                     : s.lamp});
    rows.append({QStringLiteral("written by"), releaseText(s.release)});
    rows.append({QStringLiteral("start"), s.start});
    rows.append({QStringLiteral("end"), s.end});
    rows.append(
        {QStringLiteral("duration"),
         QStringLiteral("%1 (%2)").arg(LampLog::durationText(s.durationS), passesText(s.passes))});
    rows.append(
        {QStringLiteral("CalShuntVoltage"),
         NumberText::plainSingle(NumberText::toSingle(s.calShuntVoltage)) + QStringLiteral(" V")});
    rows.append({QStringLiteral("percent difference"),
                 QStringLiteral("mean %1 %, standard deviation %2 %")
                     .arg(fixedOrNone(s.meanPct, 5), fixedOrNone(s.stdPct, 5))});
    rows.append({QString(), QStringLiteral("min %1 %, max %2 %")
                                .arg(fixedOrNone(s.minPct, 4), fixedOrNone(s.maxPct, 4))});
    rows.append(
        {QStringLiteral("inside the band \u00b1%1 %").arg(NumberText::plainDouble(s.bandPct)),
         QStringLiteral("%1 % of the passes").arg(NumberText::fixed(s.inBandPct, 2))});
    rows.append({QStringLiteral("inside the plot's \u00b10.004 %"),
                 QStringLiteral("%1 % of the passes").arg(NumberText::fixed(s.inScalePct, 2))});
    rows.append({QStringLiteral("lamp voltage"),
                 QStringLiteral("first %1 V, last %2 V")
                     .arg(fixedOrNone(s.lampVFirst, v), fixedOrNone(s.lampVLast, v))});
    rows.append({QString(), QStringLiteral("min %1 V, max %2 V")
                                .arg(fixedOrNone(s.lampVMin, v), fixedOrNone(s.lampVMax, v))});
    rows.append({QStringLiteral("lamp voltage drift"),
                 std::isfinite(s.lampVDriftPerH) ? QStringLiteral("%1 V/h").arg(NumberText::fixed(
                                                       s.lampVDriftPerH, std::min(v + 2, 9)))
                                                 : NoFigure});
    const QString rule = QStringLiteral("(drift within \u00b1%1 %/min over %2 min)")
                             .arg(NumberText::plainDouble(s.rule.driftPctPerMinute),
                                  NumberText::plainDouble(s.rule.windowMinutes));
    rows.append(
        {QStringLiteral("stable after"),
         (s.stableAfterS ? LampLog::durationText(*s.stableAfterS) : QStringLiteral("never")) +
             u' ' + rule});
    rows.append({QStringLiteral("stable lamp voltage"),
                 std::isfinite(s.lampVStableMean)
                     ? QStringLiteral("mean %1 V").arg(fixedOrNone(s.lampVStableMean, v))
                     : NoFigure});
    rows.append({QStringLiteral("drifted out"), timesText(s.driftedOut)});
    rows.append({QStringLiteral("missing records"),
                 s.gaps == 0
                     ? QStringLiteral("none")
                     : QStringLiteral("%1 %2, the longest %3 s")
                           .arg(s.gaps)
                           .arg(s.gaps == 1 ? QStringLiteral("period") : QStringLiteral("periods"))
                           .arg(s.longestGapS)});
    rows.append({QStringLiteral("skipped lines"),
                 s.badLines.isEmpty() ? QStringLiteral("none") : lineList(s.badLines)});
    return rows;
}

QString runTable(const QList<RunSummary>& runs, const QList<RunAdditions>& additions) {
    QString out;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (i > 0)
            out += u'\n';
        out += QStringLiteral("Run %1 of %2\n").arg(i + 1).arg(runs.size());
        const RunAdditions more = additions.value(i);
        out += table(runRows(runs[i]) + more.rows, 2) + more.after;
    }
    return out;
}

QString runJson(const QList<RunSummary>& runs, const QList<RunAdditions>& additions) {
    QStringList items;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const RunSummary& s = runs[i];
        QStringList lines;
        QStringList bad;
        for (const int l : s.badLines)
            bad << QString::number(l);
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
        };
        fields += additions.value(i).json;
        for (const auto& [key, value] : fields)
            lines << QStringLiteral("      \"%1\": %2").arg(key, value);
        items << QStringLiteral("    {\n") + lines.join(QStringLiteral(",\n")) +
                     QStringLiteral("\n    }");
    }
    return QStringLiteral("{\n  \"runs\": [\n") + items.join(QStringLiteral(",\n")) +
           QStringLiteral("\n  ]\n}\n");
}

QString columnTable(const QList<QStringList>& rows, const QList<qsizetype>& numbers, int indent) {
    return columns(rows, numbers, indent);
}

QString jsonFigure(double v) {
    return jsonNumber(v);
}

QString lampTable(const QList<LampTotal>& lamps, std::optional<double> limitHours) {
    QList<QStringList> rows;
    rows.append({QStringLiteral("lamp"), QStringLiteral("runs"), QStringLiteral("hours"),
                 QStringLiteral("burning time"), QStringLiteral("first"), QStringLiteral("last"),
                 QString()});
    for (const LampTotal& t : lamps)
        rows.append(
            {t.lamp, QString::number(t.runs), NumberText::fixed(t.hours(), 2),
             LampLog::durationText(t.seconds), NumberText::date(t.first), NumberText::date(t.last),
             t.overLimit ? QStringLiteral("OVER %1 h").arg(NumberText::plainDouble(*limitHours))
                         : QString()});
    return columns(rows, {1, 2, 3}, 0);
}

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

QStringList referenceLines(const LampHistoryEntry& lamp) {
    QStringList lines;
    for (const LampHistoryEntry::Reference& r : lamp.references)
        lines << QStringLiteral("at %1 V the change is from %2 %3 V")
                     .arg(NumberText::plainSingle(NumberText::toSingle(r.calShuntVoltage)),
                          r.certificate ? QStringLiteral("its certificate's")
                                        : QStringLiteral("its first stable run's"),
                          NumberText::fixed(r.volts, 4));
    return lines;
}

QString historyTable(const QList<LampHistoryEntry>& lamps, double ageingPct) {
    QString out;
    const QString limit = QStringLiteral("\u00b1%1 %").arg(NumberText::plainDouble(ageingPct));
    bool fromLog = false;
    for (const LampHistoryEntry& lamp : lamps) {
        if (!out.isEmpty())
            out += u'\n';
        out += lampTitle(lamp) + QStringLiteral(": ") +
               (lamp.runs.size() == 1 ? QStringLiteral("1 run")
                                      : QStringLiteral("%1 runs").arg(lamp.runs.size()));
        if (!lamp.lamp.isEmpty())
            out += QStringLiteral(", ageing %1 (limit %2)%3")
                       .arg(lamp.ageingPct ? signedPercent(*lamp.ageingPct) : NoFigure, limit,
                            lamp.overAgeing ? QStringLiteral(": OVER") : QString());
        else
            out += QStringLiteral(" whose lamp neither their file, the event log nor one lamp "
                                  "test log record names");
        out += u'\n';
        for (const QString& line : referenceLines(lamp))
            out += QStringLiteral("  ") + line + u'\n';

        QList<QStringList> rows;
        rows.append({QStringLiteral("start"), QStringLiteral("run file"),
                     QStringLiteral("CalShuntVoltage"), QStringLiteral("hours before"),
                     QStringLiteral("stable after"), QStringLiteral("stable mean"),
                     QStringLiteral("change"), QString()});
        for (const HistoryRun& h : lamp.runs) {
            const bool logged = h.lampFrom == QLatin1String("lamp test log");
            fromLog = fromLog || logged;
            const QString change = h.changePct ? signedPercent(*h.changePct) : NoFigure;
            rows.append(
                {h.start, h.file + (logged ? QStringLiteral(" *") : QString()),
                 NumberText::plainSingle(NumberText::toSingle(h.calShuntVoltage)) +
                     QStringLiteral(" V"),
                 h.hoursBefore ? NumberText::fixed(*h.hoursBefore, 2) : NoFigure,
                 h.stableAfterS ? LampLog::durationText(*h.stableAfterS) : QStringLiteral("never"),
                 std::isfinite(h.lampVStableMean)
                     ? NumberText::fixed(h.lampVStableMean, 4) + QStringLiteral(" V")
                     : NoFigure,
                 change, h.overAgeing ? QStringLiteral("OVER ") + limit : QString()});
        }
        out += columns(rows, {3, 4, 5, 6}, 2);
    }
    if (fromLog)
        out += QStringLiteral("\n* the lamp of the one LampInfo.csv record whose date and duration "
                              "fit the run\n");
    return out;
}

QString historyJson(const QList<LampHistoryEntry>& lamps) {
    QStringList items;
    for (const LampHistoryEntry& lamp : lamps) {
        QStringList runs;
        for (const HistoryRun& h : lamp.runs) {
            runs << QStringLiteral(
                        "        {\"file\": %1, \"start\": %2, \"cal_shunt_voltage\": %3, "
                        "\"hours_before\": %4, \"stable_after_s\": %5, "
                        "\"lamp_v_stable_mean\": %6, \"change_pct\": %7}")
                        .arg(jsonString(h.file), jsonString(h.start), jsonNumber(h.calShuntVoltage),
                             h.hoursBefore ? jsonNumber(rounded(*h.hoursBefore, 6))
                                           : QStringLiteral("null"),
                             h.stableAfterS ? QString::number(*h.stableAfterS)
                                            : QStringLiteral("null"),
                             jsonNumber(rounded(h.lampVStableMean, 9)),
                             h.changePct ? jsonNumber(rounded(*h.changePct, 9))
                                         : QStringLiteral("null"));
        }
        const auto date = [](const QDate& d) {
            return d.isValid() ? jsonString(NumberText::date(d)) : QStringLiteral("null");
        };
        items << QStringLiteral(
                     "    {\"lamp\": %1, \"installed\": %2, \"replaced_on\": %3, "
                     "\"runs\": [\n%4\n      ], \"ageing_pct\": %5, \"over_ageing\": %6}")
                     .arg(jsonStringOrNull(lamp.lamp), date(lamp.installed), date(lamp.replacedOn),
                          runs.join(QStringLiteral(",\n")),
                          lamp.ageingPct ? jsonNumber(rounded(*lamp.ageingPct, 9))
                                         : QStringLiteral("null"),
                          lamp.overAgeing ? QStringLiteral("true") : QStringLiteral("false"));
    }
    return QStringLiteral("{\n  \"lamps\": [\n") + items.join(QStringLiteral(",\n")) +
           QStringLiteral("\n  ]\n}\n");
}

} // namespace ReportText
