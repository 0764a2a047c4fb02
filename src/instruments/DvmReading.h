#pragma once

#include <QString>

#include <optional>

class Link;

namespace DvmReading {

inline constexpr int SelectWaitMs = 200;
inline constexpr int ReadWaitMs = 400;
inline constexpr int AfterReadWaitMs = 200;

// The value of a DVM reply: the number at its start (sign, digits, one point, exponent),
// blanks, tabs and line feeds skipped; the first other character ends it; no number gives 0.
double replyValue(const QString& reply, bool* heldNumber = nullptr);

// What a call of ReadDvmAverage read and went through. A figure it has nothing to say about
// is absent, and whoever keeps the figures keeps the one they had.
struct Outcome {
    // The mean of the readings, once the call ran to its end.
    std::optional<float> mean;
    // Their sample standard deviation: 0 as soon as the readings begin (after the channel's
    // selection), the deviation once more than one reading ran to the end.
    std::optional<float> deviation;
    // The raw text of the last reply read.
    std::optional<QString> lastReply;

    bool completed = true;  // false when a serial failure ended the call early
    int readings = 0;       // readings taken
    bool allNumbers = true; // every reply taken held a number
    bool allFit = true;     // every value, and the mean and deviation, fit a single
    int waitedMs = 0;       // the fixed waits the call went through
    // Whether the mean can be trusted: the call ran to its end and every reply held a number
    // that a single can hold.
    bool trustworthy() const { return completed && allNumbers && allFit; }
};

// How long a call that runs to its end waits in all.
int fullDurationMs(int channel, int count);

// Where a reading lets the window's handlers run.
enum class Events {
    BeforeEachReading, // the loop's and the run start's readings
    None,              // a reading inside a ramp-down, which no handler may interrupt
};

// ReadDvmAverage: selects `channel` (1 lamp voltage, 2 shunt voltage, any other value
// selects nothing), takes `count` readings and gives their mean and sample standard
// deviation and the last reply; the caller keeps them. The window's events are processed
// before each reading. A serial failure ends the call at once. A reading counts only as the
// answer to its own "READ?": what waited on the line before it was sent is dropped, and of
// several lines that came the last is the answer.
Outcome ReadDvmAverage(Link& link, int channel, int count,
                       Events events = Events::BeforeEachReading);

} // namespace DvmReading
