#pragma once

#include "record/Certificates.h"
#include "record/SheetCheck.h"
#include "record/SheetFile.h"
#include "report/CurrentBudget.h"
#include "report/LocalClock.h"
#include "report/RunSplit.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What a run's calibration record holds beyond its figures: the run file's integrity
// against its sheet, the sheet's own account of the run, the certificates it was measured
// with, the current with its budget, and every deviation with its time.
struct RecordFacts {
    SheetVerdict integrity;
    // The sheet's account of this run, where the sheet has one.
    std::optional<SheetRun> sheetRun;
    QStringList sheetNotes;
    // The span the budget is made over: from the first stable record, or the whole run.
    bool stableSpan = false;
    QString spanFrom;
    CurrentBudget budget;
    // The certificates the budget looked for: what each is, and its state on the run's day.
    struct Certificate {
        QString what;   // "shunt Bench shunt"
        QString number; // the certificate's number
        QString calibrated;
        QString due;
        QString state; // "in force", "past its interval", "not found", ...
    };
    QList<Certificate> certificates;
    // Every deviation with its time: the event log's lines while the run lasted, the
    // passes missing, the spells without current.
    QList<QPair<QString, QString>> deviations;
};

// Gathers the facts of each run, reading each file, sheet, event log and Certificates.ini
// once. `note` hears what the files hold that cannot be used.
class RecordGatherer {
public:
    RecordGatherer(LocalClock& clock, std::function<void(const QString&)> note);

    RecordFacts facts(const Run& run);
    // The run file's integrity against its sheet.
    SheetVerdict integrity(const QString& runFile);

private:
    struct LogLine {
        qint64 at = 0;
        QString when; // as the log writes it
        QString text;
    };
    const std::optional<Sheet>& sheet(const QString& runFile);
    const Certificates& certificates(const QString& runFile);
    const QList<LogLine>& log(const QString& runFile);
    void addDeviations(const Run& run, RecordFacts& facts);

    LocalClock& clock_;
    std::function<void(const QString&)> note_;
    QMap<QString, SheetVerdict> verdicts_;
    QMap<QString, std::optional<Sheet>> sheets_;
    QMap<QString, Certificates> books_;
    QMap<QString, QList<LogLine>> logs_;
};
