#pragma once

#include "common/Result.h"
#include "instruments/AdapterIdentity.h"
#include "record/HashChain.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What a run's sheet says at its start: who ran it, with which instruments, under which
// settings. Texts are kept as the program had them; an empty one was not known or not asked
// (the earlier release asks for no instrument number).
struct RunSheetStart {
    QString program;      // "Tessaline"
    QString release;      // "3.4"
    QString buildVersion; // the code base's version and the build's day (launch's BuildVersion)
    QString buildDate;
    QString station; // the host name
    QString operatorLogin;
    QString operatorName; // from the password database; empty where it has none
    QString lamp;
    QString instrumentNumber;
    float targetCurrent = 0;
    float calShuntVoltage = 0;
    QString shuntName;       // the measuring system, as the register names it
    QString shuntResistance; // its resistance in ohms, as the register holds it
    int port = 0;
    QString device;            // the ports/comN link or /dev node the run opened
    QString dvmIdentification; // the DVM's whole reply to "*IDN?"
    AdapterIdentity adapter;
    // The Station.ini values in force.
    double stableWindowMinutes = 10;
    double stableDriftPctPerMinute = 0.01;
    QString metricsFolder; // empty: no figures file
    QString eventCommand;  // empty: no command
    // When the run's first record was written.
    QDateTime start;
};

// How a run ended.
struct RunSheetEnd {
    QDateTime at;
    // As the event log's end line says it ("Turn Lamp Off", "SIGTERM", "the guard's
    // ramp-down", ...: lamp/RunEvents).
    QString how;
    bool lampTestLogRecordWritten = false;
};

// One run of a run file as its sheet keeps it.
struct SheetRun {
    RunSheetStart start;
    qint64 firstLine = 0; // the run's first record's line in the run file
    // The file as it stood when the sheet began the run (the run's first record its last
    // line) and when the run ended.
    std::optional<HashChain::Point> atStart;
    std::optional<RunSheetEnd> end;
    std::optional<HashChain::Point> atEnd;
    // Who completed the sheet: "the program", or "the files" for a guard or a next start,
    // which know only the journal and the files.
    QString completedBy;
};

// Data/<run file>.sheet: every run of one run file, and the run file's SHA-256 at every
// 100th line, at each run's first record and at each run's end. JSON, replaced whole.
struct Sheet {
    static constexpr auto Suffix = ".sheet";
    static constexpr auto Format = "tessaline run sheet 1";

    QString runFile; // the run file's name in its Data folder
    QList<SheetRun> runs;
    QList<HashChain::Point> milestones;
    // What happened to the run file that the hashes alone would not explain, with its time.
    QStringList notes;

    // The sheet of a run file: "<run file>.sheet" beside it.
    static QString pathFor(const QString& runFilePath);
    // Every point the sheet holds, by the bytes they cover; the same point once.
    QList<HashChain::Point> points() const;
    // Whether the last run has its end.
    bool completed() const { return !runs.isEmpty() && runs.last().end.has_value(); }

    QByteArray encode() const;
    // Fails, with the reason, for text that is no sheet.
    static Result<Sheet> decode(const QByteArray& bytes);
    // missing() when there is none.
    static Result<Sheet> read(const QString& path);
    Result<void> write(const QString& path) const;
};

// A local time with its offset from UTC, "2026-01-05T08:00:38+01:00".
QString timeWithOffset(const QDateTime& at);
