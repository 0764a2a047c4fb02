#pragma once

#include "bench/BenchConfig.h"

#include <QString>
#include <QStringList>

struct SoakOptions {
    double hours = 1.0;
    bool classic = false;
    QString folder; // empty: a temporary folder
    float targetAmps = 8.0f;
    BenchConfig bench;
    QString screenshot; // a PNG of the main window at the end, when set
};

struct SoakFigures {
    long long passes = 0;
    long long records = 0;
    long long lines = 0;
    double virtualHours = 0;
    double wallSeconds = 0;
    long rssStartKb = 0;
    long rssEndKb = 0;
    double maxCurrent = 0;
    double inBandPct = 0;
    QStringList messages; // boxes the run showed other than the expected ones

    QString line() const;
    bool complete() const { return records == passes && lines == passes + 1; }
};

SoakFigures runSoak(const SoakOptions& options);
