#include "station/Figures.h"

const QStringList& Figures::eventKinds() {
    static const QStringList kinds = {
        QStringLiteral("line-failed"),
        QStringLiteral("line-back"),
        QStringLiteral("corrections-refused"),
        QStringLiteral("corrections-resumed"),
        QStringLiteral("record-failed"),
        QStringLiteral("record-back"),
        QStringLiteral("lamp-log-failed"),
        QStringLiteral("signal"),
        QStringLiteral("no-guard"),
        QStringLiteral("guard-back"),
        QStringLiteral("guard-ramp-down"),
        QStringLiteral("recovery"),
        QStringLiteral("ramp-down-failed"),
        QStringLiteral("not-confirmed-off"),
        QStringLiteral("run-begins"),
        QStringLiteral("run-ended"),
        QStringLiteral("lamp-stable"),
        QStringLiteral("lamp-drifting"),
        QStringLiteral("lamp-dark"),
        QStringLiteral("event-command-failed"),
        QStringLiteral("event-command-refused"),
        QStringLiteral("event-commands-dropped"),
    };
    return kinds;
}

QString Figures::runEndName(RunEnd how) {
    switch (how) {
    case RunEnd::LampOff:
        return QStringLiteral("lamp-off");
    case RunEnd::Exit:
        return QStringLiteral("exit");
    case RunEnd::Signal:
        return QStringLiteral("signal");
    case RunEnd::Guard:
        return QStringLiteral("guard");
    case RunEnd::Recovery:
        return QStringLiteral("recovery");
    case RunEnd::LeftOn:
        return QStringLiteral("left-on");
    case RunEnd::NotConfirmedOff:
        return QStringLiteral("not-confirmed-off");
    }
    return QStringLiteral("unknown");
}

const QList<RunEnd>& Figures::runEnds() {
    static const QList<RunEnd> all = {RunEnd::LampOff,        RunEnd::Exit,     RunEnd::Signal,
                                      RunEnd::Guard,          RunEnd::Recovery, RunEnd::LeftOn,
                                      RunEnd::NotConfirmedOff};
    return all;
}
