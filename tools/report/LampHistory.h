#pragma once

#include "report/LampLog.h"
#include "report/LampsIni.h"
#include "report/RunSplit.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// One run in a lamp's history.
struct HistoryRun {
    QString file;  // the run file's name in the Data folder
    QString start; // its first record's wall time, as the file writes it
    qint64 startedAt = 0;
    double calShuntVoltage = 0;
    // How the run's lamp is known: from the run file's name or Events.log ("run file"), from
    // the one LampInfo.csv record whose date and duration fit it ("lamp test log"), or not.
    QString lampFrom;
    std::optional<double> hoursBefore; // nothing without LampInfo.csv, or for no lamp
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
    std::optional<double> certificateV;
    std::optional<double> certificateCalShuntVoltage;
    QList<HistoryRun> runs;
    // What each CalShuntVoltage's changes are taken from, in the order they first appear.
    struct Reference {
        double calShuntVoltage = 0;
        double volts = 0;
        bool certificate = false;
    };
    QList<Reference> references;
    // The change furthest from 0 among its runs; the lamp is over when it passes the limit.
    std::optional<double> ageingPct;
    bool overAgeing = false;
};

namespace LampHistory {

// How far a lamp test log record's duration may lie from its run's: the record takes the
// duration shown by the pass before "Turn Lamp Off" was confirmed, the run file has one more.
inline constexpr int PassesOfSlack = 2;

// The lamps of `runs` (the whole runs of a Data folder's run files, judged for stability)
// with the records of its lamp test log (nothing when it has none) and what Lamps.ini says.
// `ageingPct` is the change in percent beyond which a run and its lamp are marked.
QList<LampHistoryEntry> build(const QList<Run>& runs, const std::optional<LampLogContent>& log,
                              const QMap<QString, LampFacts>& facts, double ageingPct);

// Which record of `records` is the one of each run: its index, or -1. A record fits a run
// when its lamp is the run's (any lamp for a run that names none), its date is that of the
// run's last record or the one before, and its duration lies within PassesOfSlack median
// passes (and a second) of the run's. A named lamp's runs take its records in time order; a
// run that names no lamp gets a record only where no other could be its own.
QList<qsizetype> matchRecords(const QList<Run>& runs, const QList<LampRun>& records);

} // namespace LampHistory
