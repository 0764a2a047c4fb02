#pragma once

#include "report/LampLog.h"
#include "report/LampsIni.h"
#include "report/RunCurrent.h"
#include "report/RunSplit.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// One run in a lamp's history.
struct HistoryRun {
    QString file;  // the run file's name in the Data folder
    QString start; // its first record's wall time, as the file writes it
    qint64 startedAt = 0;
    qint64 endedAt = 0;
    double calShuntVoltage = 0;
    std::optional<int> milliamps; // the target current, where the shunt register tells it
    // How the run's lamp is known: from the run file's name or Events.log ("run file"), from
    // the one LampInfo.csv record whose date and duration fit it ("lamp test log"), or not.
    QString lampFrom;
    // The lamp's burning hours before the run: the lit time of its earlier runs (nothing for
    // a run of no known lamp); the run's own lit time; and the burning hours where its stable
    // mean stands (nothing when it never was stable): the mean of those of the measurements
    // it averages, the middle of its stable span where none is missing.
    std::optional<double> hoursBefore;
    double litHours = 0;
    std::optional<double> stableHours;
    std::optional<qint64> stableAfterS;
    double lampVStableMean = 0; // NaN when it never became stable
    std::optional<double> changePct;
    bool overAgeing = false;
};

// A lamp followed across the runs of a Data folder, in time order.
struct LampHistoryEntry {
    QString lamp;     // empty for the runs no file names and no record fits
    QDate installed;  // from Lamps.ini; invalid when it says nothing
    QDate replacedOn; // for the runs of a name before its lamp was installed: that day
    LampFacts facts;  // what Lamps.ini says of the lamp (nothing for one it replaced)
    QList<HistoryRun> runs;
    double hours = 0; // its burning hours in these runs
    // What the changes at each current are taken from, in the order the currents first
    // appear. Runs whose current is not known are compared at their CalShuntVoltage.
    struct Reference {
        std::optional<int> milliamps;
        double calShuntVoltage = 0;
        double volts = 0;
        bool certificate = false;
    };
    QList<Reference> references;
    // Why runs at a current have no change: no run there became stable with its lamp lit.
    QStringList noVerdict;
    // The change furthest from 0 among its runs; the lamp is over when it passes the limit.
    std::optional<double> ageingPct;
    bool overAgeing = false;
};

struct LampHistoryReport {
    QList<LampHistoryEntry> lamps;
    // What the files say that does not add up: copies counted once, runs of one lamp that
    // overlap, records of the lamp test log that disagree with their runs or fit none.
    QStringList notes;
};

namespace LampHistory {

// How far a lamp test log record's duration may lie from its run's: the record takes the
// duration shown by the pass before "Turn Lamp Off" was confirmed, the run file has one more.
inline constexpr int PassesOfSlack = 2;

// The lamps of `runs` (the whole runs of a Data folder's run files, judged for stability)
// with the records of its lamp test log (nothing when it has none), what Lamps.ini says and
// the runs' currents. `ageingPct` is the change in percent beyond which a run and its lamp
// are marked.
LampHistoryReport build(const QList<Run>& runs, const std::optional<LampLogContent>& log,
                        const QMap<QString, LampFacts>& facts, const RunCurrent& currents,
                        double ageingPct);

// Which record of `records` is the one of each run: its index, or -1. A record fits a run
// when its lamp is the run's (any lamp for a run that names none, one of them for a run whose
// file's name could hold several), its date is that of the run's last record or the one
// before, and its duration lies within PassesOfSlack median passes (and a second) of the
// run's. A named lamp's runs take its records in time order; a run that names no lamp gets a
// record only where no other could be its own.
QList<qsizetype> matchRecords(const QList<Run>& runs, const QList<LampRun>& records);

// A run's lit time in seconds: the span of its records less the time they say the lamp was
// dark (each record standing for the time since the one before).
qint64 litSeconds(const Run& run);

} // namespace LampHistory
