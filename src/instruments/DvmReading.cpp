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

namespace {

// The answer in what a read gave: the DVM ends each reply with CR LF, and of several the last
// is the answer to the question just asked (one cut short, without its line end, counts as a
// reply; a line feed alone is noise inside a reply, as the value's rule says).
QByteArray lastReply(const QByteArray& text) {
    const qsizetype end = text.endsWith("\r\n") ? text.size() - 2 : text.size();
    const qsizetype before = end > 0 ? text.lastIndexOf("\r\n", end - 1) : -1;
    if (before < 0)
        return text;
    const QByteArray last = text.mid(before + 2);
    return last.trimmed().isEmpty() ? text : last;
}

} // namespace

Outcome ReadDvmAverage(Link& link, int channel, int count, Events events) {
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
        if (events == Events::BeforeEachReading)
            link.platform().processEvents();
        QByteArray stale;
        // What waits now answers an earlier question (a late reply, a dead program's reading).
        (void)link.line().read(&stale); // a line that failed fails the write below
        if (!link.send({"READ?", Ending::CrLf})) {
            outcome.completed = false;
            return outcome;
        }
        link.wait(ReadWaitMs);
        outcome.waitedMs += ReadWaitMs;
        QByteArray reply;
        if (!link.line().read(&reply)) {
            outcome.completed = false;
            return outcome;
        }
        outcome.lastReply = QString::fromLatin1(lastReply(reply));
        link.wait(AfterReadWaitMs);
        outcome.waitedMs += AfterReadWaitMs;
        bool held = false;
        const double value = replyValue(*outcome.lastReply, &held);
        if (!held)
            outcome.allNumbers = false;
        // An overload reads 9.9E+37, which a single holds; a reply beyond what a single can
        // hold is no reading of this meter.
        bool fits = true;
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
        outcome.deviation = NumberText::toSingle(
            std::sqrt(std::fabs((sumSquares - sum * sum / count) / (count - 1))), &fits);
        outcome.allFit = outcome.allFit && fits;
    }
    return outcome;
}

} // namespace DvmReading
