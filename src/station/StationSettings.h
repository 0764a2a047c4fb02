#pragma once

#include "lamp/LampStability.h"
#include "station/TrustedPath.h"

#include <QString>
#include <QStringList>

#include <optional>

#include <unistd.h>

// What a station asks of the program beyond the lamp run itself, from `Station.ini`:
//
//   [metrics]
//   folder=/var/lib/tessaline/metrics     ; where the figures file goes
//   [events]
//   command=/usr/local/bin/lamp-alert     ; run for every event-log line
//   [lamp]
//   stable_window_min=10
//   stable_drift_pct_per_min=0.01
//
// The system's file (/etc/tessaline/Station.ini) is read first and the program folder's may
// override it, but for the event command: once the system's file has `[events] command`, even
// an empty one, the program folder's cannot change it. A key the program does not know, or a
// value it cannot use, turns that one feature off and is said in `problems`; nothing here
// stops the program. The lamp's rule is the exception: a `[lamp]` value it cannot use is said
// and its default holds, so that the program and the report judge a lamp by the same rule
// whatever the file holds.
struct StationSettings {
    static constexpr auto FileName = "Station.ini";
    static constexpr auto SystemFile = "/etc/tessaline/Station.ini";

    // Where `<program>.prom` goes; empty: no figures file.
    QString metricsFolder;
    // The command run for every event, checked as TrustedPath asks, together with the file
    // that names it; none: no command.
    std::optional<FileIdentity> eventCommand;
    // The lamp's stability rule: the defaults for what the files do not set, or set to a
    // value it cannot use.
    StabilityRule lampRule;
    // What the program says once, on standard error and in the event log, at start-up.
    QStringList problems;
    // A command Station.ini names that is not run (said in `problems` too): the figures say
    // so for as long as the program runs, as nothing else would tell the lab that no event
    // reaches it.
    bool commandRefused = false;

    // Never fails; neither file need exist. `systemFile` is another file in tests only; `uid`
    // is the user the command would run as.
    static StationSettings read(const QString& programFolder,
                                const QString& systemFile = QString::fromLatin1(SystemFile),
                                uid_t uid = ::geteuid());

    // The `[lamp]` rule alone, read exactly as read() reads it, with the problems of that
    // section (and of a file that cannot be read at all): for the report, which judges a
    // program folder's runs by the rule its programs used.
    struct LampSection {
        StabilityRule rule;
        QStringList problems;
    };
    static LampSection readLampRule(const QString& programFolder,
                                    const QString& systemFile = QString::fromLatin1(SystemFile));
};
