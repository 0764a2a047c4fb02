#include "report/LampHistory.h"

#include "common/Rounding.h"
#include "report/RunSummary.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

bool fits(const Run& run, const LampRun& record) {
    if (run.records.isEmpty() || (!run.lamp.isEmpty() && run.lamp != record.lamp))
        return false;
    const qsizetype n = run.records.size();
    if (record.date != run.records[n - 1].date && (n < 2 || record.date != run.records[n - 2].date))
        return false;
    const qint64 duration = run.records.last().at - run.records.first().at;
    const double slack = LampHistory::PassesOfSlack * RunSummarise::medianPeriod(run.records) + 1.0;
    return std::fabs(static_cast<double>(duration - record.seconds)) <= slack;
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

} // namespace

namespace LampHistory {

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

QList<LampHistoryEntry> build(const QList<Run>& wholeRuns, const std::optional<LampLogContent>& log,
                              const QMap<QString, LampFacts>& facts, double ageingPct) {
    QList<Run> runs;
    for (const Run& run : wholeRuns)
        if (!run.records.isEmpty())
            runs.append(run);
    std::stable_sort(runs.begin(), runs.end(),
                     [](const Run& a, const Run& b) { return a.started < b.started; });
    const QList<LampRun> records = log ? log->runs : QList<LampRun>();
    const QList<qsizetype> matched = matchRecords(runs, records);

    QList<QString> lamps;
    QList<QString> lampFrom;
    for (qsizetype r = 0; r < runs.size(); ++r) {
        if (!runs[r].lamp.isEmpty()) {
            lamps.append(runs[r].lamp);
            lampFrom.append(QStringLiteral("run file"));
        } else if (matched[r] >= 0) {
            lamps.append(records[matched[r]].lamp);
            lampFrom.append(QStringLiteral("lamp test log"));
        } else {
            lamps.append(QString());
            lampFrom.append(QString());
        }
    }
    // Each record's lamp as a lamp of its time: its run's start decides, else its own date.
    QList<Identity> recordIdentity;
    QList<qsizetype> runOfRecord(records.size(), -1);
    for (qsizetype r = 0; r < runs.size(); ++r)
        if (matched[r] >= 0)
            runOfRecord[matched[r]] = r;
    for (qsizetype k = 0; k < records.size(); ++k)
        recordIdentity.append(identityOf(
            records[k].lamp,
            runOfRecord[k] >= 0 ? runs[runOfRecord[k]].records.first().date : records[k].date,
            facts));

    QMap<Identity, LampHistoryEntry> entries;
    for (qsizetype r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        const Identity id = identityOf(lamps[r], run.records.first().date, facts);
        LampHistoryEntry& entry = entries[id];
        if (entry.runs.isEmpty()) {
            entry.lamp = id.lamp;
            const LampFacts f = facts.value(id.lamp);
            if (id.replaced) {
                entry.replacedOn = f.installed;
            } else if (!id.lamp.isEmpty()) {
                entry.installed = f.installed;
                entry.certificateV = f.certificateV;
                entry.certificateCalShuntVoltage = f.certificateCalShuntVoltage;
            }
        }
        const RunSummary s = RunSummarise::summarise(run, 1.4e-5);
        HistoryRun h;
        h.file = QFileInfo(run.file).fileName();
        h.start = s.start;
        h.startedAt = run.started;
        h.calShuntVoltage = s.calShuntVoltage;
        h.lampFrom = lampFrom[r];
        h.stableAfterS = s.stableAfterS;
        h.lampVStableMean = s.lampVStableMean;

        // The lamp test log is written in time order: what stands above this run's record
        // ended before it began. A run without a record of its own stands above the first
        // record dated after its first day and the first of a later run.
        if (log && !id.lamp.isEmpty()) {
            qsizetype position = records.size();
            if (matched[r] >= 0) {
                position = matched[r];
            } else {
                for (qsizetype k = 0; k < records.size(); ++k) {
                    const bool later =
                        records[k].date > run.records.first().date ||
                        (runOfRecord[k] >= 0 && runs[runOfRecord[k]].started > run.started);
                    if (later) {
                        position = k;
                        break;
                    }
                }
            }
            qint64 seconds = 0;
            for (qsizetype k = 0; k < position; ++k)
                if (recordIdentity[k] == id)
                    seconds += records[k].seconds;
            h.hoursBefore = static_cast<double>(seconds) / 3600.0;
        }
        entry.runs.append(h);
    }

    QList<LampHistoryEntry> out;
    std::optional<LampHistoryEntry> unknown;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        LampHistoryEntry& entry = it.value();
        if (!entry.lamp.isEmpty()) {
            // Each CalShuntVoltage has its own reference: the certificate where it holds,
            // else the lamp's first run at it that became stable.
            QMap<float, double> reference;
            for (HistoryRun& h : entry.runs) {
                if (!std::isfinite(h.lampVStableMean))
                    continue;
                const float key = NumberText::toSingle(h.calShuntVoltage);
                if (!reference.contains(key)) {
                    const LampFacts f{entry.certificateV, entry.certificateCalShuntVoltage, {}};
                    const bool certificate = f.certifies(h.calShuntVoltage);
                    reference.insert(key, certificate ? *entry.certificateV : h.lampVStableMean);
                    entry.references.append({h.calShuntVoltage, reference[key], certificate});
                }
                h.changePct = (h.lampVStableMean - reference[key]) / reference[key] * 100.0;
                h.overAgeing = std::fabs(*h.changePct) > ageingPct;
                if (!entry.ageingPct || std::fabs(*h.changePct) > std::fabs(*entry.ageingPct))
                    entry.ageingPct = h.changePct;
                entry.overAgeing = entry.overAgeing || h.overAgeing;
            }
            out.append(entry);
        } else {
            unknown = entry;
        }
    }
    if (unknown)
        out.append(*unknown);
    return out;
}

} // namespace LampHistory
