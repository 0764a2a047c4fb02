/*
 * Takes a series of meter readings over the serial link and reduces them to a mean and a sample
 * deviation. After an optional channel selection, each pass sends a request, waits, reads what has
 * arrived, waits again and adds to two running sums. The calling thread is blocked through all the
 * waits, whose planned total fullDurationMs gives.
 */
#include "instruments/DvmReading.h"

#include "common/NumberParse.h"
#include "common/Rounding.h"
#include "instruments/Link.h"
#include "instruments/SerialLine.h"
#include "platform/Platform.h"

#include <cmath>

namespace DvmReading {

double replyValue(const QString& reply, bool* heldNumber) {
    return NumberText::leadingValue(reply, heldNumber);
}

int fullDurationMs(int channel, int count) {
    if (count <= 0)
        return 0;
    // Channel 1 with 5 readings: 200 + 5 * (400 + 200) = 3200 ms.
    return (channel == 1 || channel == 2 ? SelectWaitMs : 0) +
           count * (ReadWaitMs + AfterReadWaitMs);
}

Outcome ReadDvmAverage(Link& link, int channel, int count) {
    Outcome outcome;
    if (count <= 0)
        return outcome;
    if (channel == 1 || channel == 2) {
        const Command select{channel == 1 ? QByteArray("CONF:VOLT:DC 120,0.0001,(@FRON1)")
                                          : QByteArray("CONF:VOLT:DC 10,0.00001,(@FRON2)"),
                             Ending::CrLf};
        if (!link.send(select)) {
            outcome.completed = false;
            return outcome;
        }
        link.wait(SelectWaitMs);
        outcome.waitedMs += SelectWaitMs;
    }
    outcome.deviation = 0.0f;
    double sum = 0.0;
    double sumSquares = 0.0;
    for (int i = 0; i < count; ++i) {
        link.platform().processEvents();
        if (!link.send({"READ?", Ending::CrLf})) {
            outcome.completed = false;
            return outcome;
        }
        link.wait(ReadWaitMs);
        outcome.waitedMs += ReadWaitMs;
        QByteArray reply;
        // An empty reply is not a failure here: it counts as a reading of 0 and clears allNumbers.
        if (!link.line().read(&reply)) {
            outcome.completed = false;
            return outcome;
        }
        outcome.lastReply = QString::fromLatin1(reply);
        link.wait(AfterReadWaitMs);
        outcome.waitedMs += AfterReadWaitMs;
        bool held = false;
        const double value = replyValue(*outcome.lastReply, &held);
        if (!held)
            outcome.allNumbers = false;
        // An overload reads 9.9E+37, which a single holds; a reply beyond what a single can
        // hold is no reading of this meter.
        bool fits = true;
        // Only the flag is wanted; the sums go on in double.
        NumberText::toSingle(value, &fits);
        if (!fits)
            outcome.allFit = false;
        sum += value;
        sumSquares += value * value;
        ++outcome.readings;
    }
    // The results keep what a single can show: beyond its range, an infinity of the sign.
    bool fits = true;
    outcome.mean = NumberText::toSingle(sum / count, &fits);
    outcome.allFit = outcome.allFit && fits;
    if (count > 1) {
        // Readings 1, 2, 3 give sum 6 and squares 14, so (14 - 36 / 3) / 2 = 1 and the deviation
        // is 1. With nearly equal readings rounding can make the difference slightly negative;
        // fabs keeps the root from becoming NaN.
        outcome.deviation = NumberText::toSingle(
            std::sqrt(std::fabs((sumSquares - sum * sum / count) / (count - 1))), &fits);
        outcome.allFit = outcome.allFit && fits;
    }
    return outcome;
}

} // namespace DvmReading
