/*
 * Turns each way a run can end into a fixed text name, and lists the same ways for callers that go
 * through them all.
 */
#include "station/Figures.h"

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
    // Reached only by a value without a case above, such as a number cast to RunEnd.
    return QStringLiteral("unknown");
}

const QList<RunEnd>& Figures::runEnds() {
    // Built on the first call and shared afterwards; a new RunEnd must be added here by hand as
    // well as to the switch.
    static const QList<RunEnd> all = {RunEnd::LampOff,        RunEnd::Exit,     RunEnd::Signal,
                                      RunEnd::Guard,          RunEnd::Recovery, RunEnd::LeftOn,
                                      RunEnd::NotConfirmedOff};
    return all;
}
