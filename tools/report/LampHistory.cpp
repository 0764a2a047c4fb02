#include "report/LampHistory.h"

#include "common/DateText.h"
#include "common/NumberFormat.h"
#include "common/Rounding.h"
#include "report/RunSummary.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

QString nameOf(const Run& run) {
    return QFileInfo(run.file).fileName();
}

QString startOf(const Run& run) {
    return RunSummarise::wallTime(run.records.first());
}

bool datesFit(const Run& run, const LampRun& record) {
    const qsizetype n = run.records.size();
    return record.date == run.records[n - 1].date ||
           (n > 1 && record.date == run.records[n - 2].date);
}

bool lampFits(const Run& run, const LampRun& record) {
    if (!run.lamp.isEmpty())
        return run.lamp == record.lamp;
    return run.lampCandidates.isEmpty() || run.lampCandidates.contains(record.lamp);
}

bool fits(const Run& run, const LampRun& record) {
    if (run.records.isEmpty() || !lampFits(run, record) || !datesFit(run, record))
        return false;
    const qint64 duration = run.records.last().at - run.records.first().at;
    const double slack = LampHistory::PassesOfSlack * RunSummarise::medianPeriod(run.records) + 1.0;
    return std::fabs(static_cast<double>(duration - record.seconds)) <= slack;
}

// The lit seconds from the run's first record up to each of its records.
QList<qint64> litUpTo(const Run& run) {
    QList<qint64> lit;
    lit.reserve(run.records.size());
    qint64 sum = 0;
    for (qsizetype i = 0; i < run.records.size(); ++i) {
        if (i > 0 && run.records[i].kind != RecordKind::Dark)
            sum += run.records[i].at - run.records[i - 1].at;
        lit.append(sum);
    }
    return lit;
}

bool sameRecord(const RunRecord& a, const RunRecord& b) {
    return a.at == b.at && a.lampVoltage == b.lampVoltage &&
           a.calShuntVoltage == b.calShuntVoltage && a.avgShuntVoltage == b.avgShuntVoltage &&
           a.percentDifference == b.percentDifference;
}

// Whether every record of `part` stands in `whole` too. A run's records follow each other in
// time.
bool standsIn(const Run& part, const Run& whole) {
    if (part.records.first().at < whole.records.first().at ||
        part.records.last().at > whole.records.last().at)
        return false;
    for (const RunRecord& r : part.records) {
        auto at = std::lower_bound(whole.records.begin(), whole.records.end(), r.at,
                                   [](const RunRecord& w, qint64 t) { return w.at < t; });
        while (at != whole.records.end() && at->at == r.at && !sameRecord(*at, r))
            ++at;
        if (at == whole.records.end() || at->at != r.at)
            return false;
    }
    return true;
}

// A backup copy of a run file in the Data folder ("… - Copy.csv"), whole or taken while its
// run went on, holds a run's records again, however its runs are split: a run whose every
// record stands in one other run is counted once, in the file that holds the most of it (of
// two alike, the one with the shorter name, the copy's being longer).
QList<Run> withoutCopies(const QList<Run>& runs, QStringList* notes) {
    QList<qsizetype> order(runs.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (runs[a].records.size() != runs[b].records.size())
            return runs[a].records.size() > runs[b].records.size();
        return nameOf(runs[a]).size() < nameOf(runs[b]).size();
    });
    QList<qsizetype> kept;
    QList<QPair<qint64, QString>> copies;
    for (const qsizetype i : order) {
        const Run& run = runs[i];
        const auto whole = std::find_if(kept.cbegin(), kept.cend(),
                                        [&](qsizetype k) { return standsIn(run, runs[k]); });
        if (whole == kept.cend()) {
            kept.append(i);
            continue;
        }
        const Run& of = runs[*whole];
        copies.append(
            {run.started,
             run.records.size() == of.records.size()
                 ? QStringLiteral("%1: its run from %2 is a copy of the one in %3; counted once")
                       .arg(nameOf(run), startOf(run), nameOf(of))
                 : QStringLiteral("%1: its run from %2 is %3 records of the one in %4 from %5 "
                                  "(a copy taken while it ran); counted once")
                       .arg(nameOf(run), startOf(run))
                       .arg(run.records.size())
                       .arg(nameOf(of), startOf(of))});
    }
    std::stable_sort(copies.begin(), copies.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& copy : copies)
        notes->append(copy.second);
    QList<Run> out;
    for (const qsizetype k : kept)
        out.append(runs[k]);
    std::stable_sort(out.begin(), out.end(),
                     [](const Run& a, const Run& b) { return a.started < b.started; });
    return out;
}

// A lamp of one name before and after the day Lamps.ini says it was installed are two lamps.
struct Identity {
    QString lamp;
    bool replaced = false;
    bool operator<(const Identity& o) const {
        return lamp != o.lamp ? lamp < o.lamp : replaced > o.replaced;
    }
    bool operator==(const Identity& o) const = default;
};

Identity identityOf(const QString& lamp, const QDate& day, const QMap<QString, LampFacts>& facts) {
    const LampFacts f = facts.value(lamp);
    return {lamp, !lamp.isEmpty() && f.installed.isValid() && day < f.installed};
}

QString titleOf(const Identity& id, const QMap<QString, LampFacts>& facts) {
    return id.replaced ? QStringLiteral("lamp %1 before %2")
                             .arg(id.lamp, NumberText::date(facts.value(id.lamp).installed))
                       : QStringLiteral("lamp %1").arg(id.lamp);
}

QString atText(const std::optional<int>& milliamps, double calShuntVoltage) {
    return milliamps ? QStringLiteral("at %1").arg(RunCurrent::text(*milliamps))
                     : QStringLiteral("at CalShuntVoltage %1 V (its current unknown)")
                           .arg(NumberText::plainSingle(NumberText::toSingle(calShuntVoltage)));
}

// What the lamp test log says against the runs: a run with no record of its own, but one
// of its lamp and day whose duration disagrees with the run's; a run with none at all; and
// records that belong to no run here.
void checkLampLog(const QList<Run>& runs, const QList<LampRun>& records, const QString& logName,
                  QList<qsizetype> matched, QStringList* notes) {
    QList<bool> taken(records.size(), false);
    for (const qsizetype k : matched)
        if (k >= 0)
            taken[k] = true;
    QMap<QString, QStringList> alikeRuns;
    for (qsizetype r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        if (matched[r] >= 0 || run.lamp.isEmpty())
            continue;
        QList<qsizetype> sameDay;
        for (qsizetype k = 0; k < records.size(); ++k)
            if (!taken[k] && records[k].lamp == run.lamp && datesFit(run, records[k]))
                sameDay.append(k);
        const QString lasted =
            LampLog::durationText(run.records.last().at - run.records.first().at);
        // Records that fit this run as well as the one that took them: runs alike, with one
        // record fewer than runs, leave no telling which run has none.
        bool alike = false;
        for (qsizetype k = 0; k < records.size(); ++k)
            alike = alike || (taken[k] && fits(run, records[k]));
        if (alike) {
            alikeRuns[run.lamp].append(nameOf(run));
            continue;
        }
        if (sameDay.size() == 1) {
            const LampRun& record = records[sameDay.first()];
            taken[sameDay.first()] = true;
            notes->append(QStringLiteral("%1:%2: lamp %3 burned %4 in its run of %5 from %6 by "
                                         "the lamp test log, %7 by the run file; the run file's "
                                         "hours are taken")
                              .arg(logName)
                              .arg(record.line)
                              .arg(run.lamp, LampLog::durationText(record.seconds), nameOf(run),
                                   startOf(run), lasted));
        } else {
            notes->append(QStringLiteral("%1: no record for lamp %2's run of %3 from %4 (%5 by "
                                         "the run file); its hours are counted all the same")
                              .arg(logName, run.lamp, nameOf(run), startOf(run), lasted));
        }
    }
    for (auto it = alikeRuns.cbegin(); it != alikeRuns.cend(); ++it) {
        const auto ofLamp = [&](const auto& list) {
            return std::count_if(list.begin(), list.end(),
                                 [&](const auto& item) { return item.lamp == it.key(); });
        };
        notes->append(QStringLiteral("%1: lamp %2 has %3 records for %4 runs, alike in day and "
                                     "duration: which run has none cannot be told; the hours "
                                     "come from the run files all the same")
                          .arg(logName, it.key())
                          .arg(ofLamp(records))
                          .arg(ofLamp(runs)));
    }
    // One line a lamp for the records left over.
    QMap<QString, QList<qsizetype>> left;
    for (qsizetype k = 0; k < records.size(); ++k)
        if (!taken[k])
            left[records[k].lamp].append(k);
    for (auto it = left.cbegin(); it != left.cend(); ++it) {
        QStringList lines;
        qint64 seconds = 0;
        bool fitsSome = false;
        for (const qsizetype k : it.value()) {
            lines << QString::number(records[k].line);
            seconds += records[k].seconds;
            for (const Run& run : runs)
                fitsSome = fitsSome || (run.lamp.isEmpty() && fits(run, records[k]));
        }
        const qsizetype n = it.value().size();
        notes->append(
            QStringLiteral("%1: %2 of lamp %3 (line%4 %5) %6; their %7 are not in its hours")
                .arg(logName,
                     n == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(n),
                     it.key(), n == 1 ? QString() : QStringLiteral("s"),
                     lines.join(QStringLiteral(", ")),
                     fitsSome ? QStringLiteral("fit several runs of unnamed files alike")
                              : QStringLiteral("fit no run file here"),
                     LampLog::durationText(seconds)));
    }
}

} // namespace

namespace LampHistory {

qint64 litSeconds(const Run& run) {
    return run.records.isEmpty() ? 0 : litUpTo(run).last();
}

QList<qsizetype> matchRecords(const QList<Run>& runs, const QList<LampRun>& records) {
    QList<qsizetype> matched(runs.size(), -1);
    QList<bool> taken(records.size(), false);

    // A named lamp's runs and its records both come in time order: each run takes the first
    // record of its lamp after the one before took that fits it. Records that look alike (one
    // lamp, one day, one duration) are so told apart without a guess.
    QList<qsizetype> order(runs.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return runs[a].started < runs[b].started; });
    QMap<QString, qsizetype> next;
    for (const qsizetype r : order) {
        if (runs[r].lamp.isEmpty())
            continue;
        for (qsizetype k = next.value(runs[r].lamp, 0); k < records.size(); ++k) {
            if (!taken[k] && fits(runs[r], records[k])) {
                matched[r] = k;
                taken[k] = true;
                next[runs[r].lamp] = k + 1;
                break;
            }
        }
    }
    // A log whose records are out of order (edited, or put together from two) still has a
    // record for each run: the first one left that fits it.
    for (const qsizetype r : order) {
        if (runs[r].lamp.isEmpty() || matched[r] >= 0)
            continue;
        for (qsizetype k = 0; k < records.size(); ++k)
            if (!taken[k] && fits(runs[r], records[k])) {
                matched[r] = k;
                taken[k] = true;
                break;
            }
    }

    // A run that names no lamp gets the record that fits it only when no other record left
    // fits it and no other such run fits that record; each sure pair may leave another sure.
    QList<QList<qsizetype>> candidates(runs.size());
    QList<QList<qsizetype>> fitsRuns(records.size());
    for (qsizetype r = 0; r < runs.size(); ++r)
        if (runs[r].lamp.isEmpty())
            for (qsizetype k = 0; k < records.size(); ++k)
                if (!taken[k] && fits(runs[r], records[k])) {
                    candidates[r].append(k);
                    fitsRuns[k].append(r);
                }
    for (bool changed = true; changed;) {
        changed = false;
        for (qsizetype r = 0; r < runs.size(); ++r) {
            if (matched[r] >= 0)
                continue;
            QList<qsizetype> open;
            for (const qsizetype k : candidates[r])
                if (!taken[k])
                    open.append(k);
            if (open.size() != 1)
                continue;
            const qsizetype k = open.first();
            qsizetype otherRuns = 0;
            for (const qsizetype other : fitsRuns[k])
                otherRuns += other != r && matched[other] < 0 ? 1 : 0;
            if (otherRuns > 0)
                continue;
            matched[r] = k;
            taken[k] = true;
            changed = true;
        }
    }
    return matched;
}

LampHistoryReport build(const QList<Run>& wholeRuns, const std::optional<LampLogContent>& log,
                        const QMap<QString, LampFacts>& facts, const RunCurrent& currents,
                        double ageingPct) {
    LampHistoryReport report;
    QList<Run> sorted;
    for (const Run& run : wholeRuns)
        if (!run.records.isEmpty())
            sorted.append(run);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Run& a, const Run& b) { return a.started < b.started; });
    const QList<Run> runs = withoutCopies(sorted, &report.notes);
    const QList<LampRun> records = log ? log->runs : QList<LampRun>();
    const QList<qsizetype> matched = matchRecords(runs, records);
    if (log)
        checkLampLog(runs, records, log->path, matched, &report.notes);

    QMap<Identity, LampHistoryEntry> entries;
    QMap<Identity, qint64> latestEnd; // the latest end among an identity's runs so far
    QMap<Identity, QString> latestRun;
    for (qsizetype r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        QString lamp = run.lamp;
        QString lampFrom = lamp.isEmpty() ? QString() : QStringLiteral("run file");
        if (lamp.isEmpty() && matched[r] >= 0) {
            lamp = records[matched[r]].lamp;
            lampFrom = QStringLiteral("lamp test log");
        }
        const Identity id = identityOf(lamp, run.records.first().date, facts);
        LampHistoryEntry& entry = entries[id];
        if (entry.runs.isEmpty()) {
            entry.lamp = id.lamp;
            if (id.replaced) {
                entry.replacedOn = facts.value(id.lamp).installed;
            } else if (!id.lamp.isEmpty()) {
                entry.facts = facts.value(id.lamp);
                entry.installed = entry.facts.installed;
            }
        }
        const RunSummary s = RunSummarise::summarise(run, 1.4e-5);
        const QList<qint64> lit = litUpTo(run);
        HistoryRun h;
        h.file = nameOf(run);
        h.start = s.start;
        h.startedAt = run.started;
        h.endedAt = run.records.last().at;
        h.calShuntVoltage = s.calShuntVoltage;
        h.milliamps = currents.milliampsAt(s.calShuntVoltage);
        h.lampFrom = lampFrom;
        h.litHours = static_cast<double>(lit.last()) / 3600.0;
        h.stableAfterS = s.stableAfterS;
        h.lampVStableMean = s.lampVStableMean;
        if (!id.lamp.isEmpty()) {
            h.hoursBefore = entry.hours;
            // The stable mean stands where the measurements it averages stand on average, in
            // burning hours: the middle of its stable span, unless records are missing from
            // it (a line down), which would shift the mean of an ageing lamp's voltage.
            if (run.stableAt && std::isfinite(s.lampVStableMean)) {
                double sum = 0;
                qint64 count = 0;
                for (qsizetype i = 0; i < run.records.size(); ++i)
                    if (run.records[i].at >= *run.stableAt && run.records[i].measured()) {
                        sum += static_cast<double>(lit[i]);
                        ++count;
                    }
                if (count > 0)
                    h.stableHours = entry.hours + sum / static_cast<double>(count) / 3600.0;
            }
            entry.hours += h.litHours;
            if (latestEnd.contains(id) && run.started <= latestEnd.value(id))
                report.notes.append(
                    QStringLiteral("%1: its runs in %2 and in %3 from %4 overlap, though a lamp "
                                   "burns in one run at a time (two lamps of one name?); both "
                                   "are counted")
                        .arg(titleOf(id, facts), latestRun.value(id), h.file, h.start));
            if (!latestEnd.contains(id) || h.endedAt > latestEnd.value(id)) {
                latestEnd[id] = h.endedAt;
                latestRun[id] = h.file;
            }
        }
        entry.runs.append(h);
    }

    std::optional<LampHistoryEntry> unknown;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        LampHistoryEntry& entry = it.value();
        if (entry.lamp.isEmpty()) {
            unknown = entry;
            continue;
        }
        // A lamp's voltage belongs to its current: each current has its own reference, the
        // certificate given for it, else the lamp's first run there that became stable with
        // its lamp lit. A run of no known current is compared only at its CalShuntVoltage.
        const auto keyOf = [](const HistoryRun& h) {
            return h.milliamps ? QStringLiteral("A %1").arg(*h.milliamps)
                               : QStringLiteral("V %1").arg(NumberText::toSingle(h.calShuntVoltage),
                                                            0, 'g', 9);
        };
        QMap<QString, double> reference;
        QStringList keys;
        for (const HistoryRun& h : entry.runs) {
            const QString key = keyOf(h);
            if (!keys.contains(key))
                keys.append(key);
            if (reference.contains(key))
                continue;
            const bool certificate =
                h.milliamps && entry.facts.certificateMilliamps() == h.milliamps;
            if (!certificate && !std::isfinite(h.lampVStableMean))
                continue;
            reference.insert(key, certificate ? *entry.facts.certificateV : h.lampVStableMean);
            entry.references.append({h.milliamps, h.calShuntVoltage, reference[key], certificate});
        }
        for (const QString& key : keys) {
            if (reference.contains(key))
                continue;
            for (const HistoryRun& h : entry.runs)
                if (keyOf(h) == key) {
                    entry.noVerdict.append(
                        QStringLiteral("%1 no run became stable with its lamp lit: no reference, "
                                       "no change")
                            .arg(atText(h.milliamps, h.calShuntVoltage)));
                    break;
                }
        }
        for (HistoryRun& h : entry.runs) {
            if (!std::isfinite(h.lampVStableMean) || !reference.contains(keyOf(h)))
                continue;
            const double ref = reference.value(keyOf(h));
            h.changePct = (h.lampVStableMean - ref) / ref * 100.0;
            h.overAgeing = std::fabs(*h.changePct) > ageingPct;
            if (!entry.ageingPct || std::fabs(*h.changePct) > std::fabs(*entry.ageingPct))
                entry.ageingPct = h.changePct;
            entry.overAgeing = entry.overAgeing || h.overAgeing;
        }
        report.lamps.append(entry);
    }
    if (unknown)
        report.lamps.append(*unknown);
    return report;
}

} // namespace LampHistory
