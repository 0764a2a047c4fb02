/*
 * Supplies the fixed list of event kinds, built on the first call, that FiguresFile::text() writes
 * in this order even at a count of 0; other kinds follow it once they have been counted.
 */
#include "station/Figures.h"

const QStringList& Figures::eventKinds() {
    static const QStringList kinds = {
        QStringLiteral("line-failed"),
        QStringLiteral("line-back"),
        QStringLiteral("corrections-refused"),
        QStringLiteral("corrections-resumed"),
        QStringLiteral("record-failed"),
        QStringLiteral("record-back"),
        QStringLiteral("signal"),
        QStringLiteral("no-guard"),
        QStringLiteral("guard-back"),
        QStringLiteral("guard-ramp-down"),
        QStringLiteral("recovery"),
        QStringLiteral("not-confirmed-off"),
        QStringLiteral("lamp-stable"),
        QStringLiteral("lamp-drifting"),
    };
    return kinds;
}
