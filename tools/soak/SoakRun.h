#pragma once

#include "bench/BenchConfig.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

struct SoakOptions {
    double hours = 1.0;
    bool classic = false;
    QString folder; // empty: a temporary folder
    float targetAmps = 8.0f;
    QString lamp = QStringLiteral("SOAK");         // the lamp name typed at the run start
    QString system = QStringLiteral("Soak shunt"); // the measuring system's name in the register
    BenchConfig bench;
    QString screenshot; // a PNG of the main window at the end, when set
};

struct SoakFigures {
    long long passes = 0;
    long long records = 0; // records and lines this run added to its run file
    long long lines = 0;
    double virtualHours = 0;
    double wallSeconds = 0;
    // The process's CPU time over the monitoring passes (from the loop's start to lamp off)
    // per pass: the program's own work, and the bench's; negative when no pass ran.
    double cpuMsPerPass = -1;
    long rssStartKb = 0;
    long rssEndKb = 0;
    double maxCurrent = 0;
    double inBandPct = 0;
    // The hours the bench's lamp has burned at the end, for a lamp that ages; else negative.
    double lampHours = -1;
    // The longest the program went without a sign of life for its guard, in the virtual time
    // of its blocking sleeps; negative when unknown.
    qint64 longestBeatGapMs = -1;
    QStringList messages; // boxes the run showed other than the expected ones

    QString line() const;
    bool madeFile = true; // the run file was new: its header is one of the lines

    bool complete() const { return records == passes && lines == passes + (madeFile ? 1 : 0); }
};

SoakFigures runSoak(const SoakOptions& options);

// When a soak in `folder` starts its virtual clock: an hour after the latest record of the run
// files in its Data folder, so that soak runs made one after another in one folder follow each
// other in time; `fallback` when it holds none.
QDateTime soakStart(const QString& folder, const QDateTime& fallback);
