#pragma once

#include "common/Result.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <set>
#include <vector>

// How one simulated bench is built: which supply it has, how the instruments err, and
// which faults are switched on. Readings are counted from 1 over the bench's whole life.
struct BenchConfig {
    enum class Release { Current, Classic };

    // A time when the device behind the line is not there: from `fromMs` on, until it comes
    // back at `untilMs`, in bench time.
    struct Vanishing {
        qint64 fromMs;
        qint64 untilMs;
        // The DVM serial number of the device that comes back, when another stand's device
        // comes back in its place; empty: the same one.
        QString serialAfter = {};
    };

    // The command set of the program under test; the supply speaks it unless
    // `otherSupply` is set.
    Release release = Release::Current;
    double shuntOhms = 0.1;
    unsigned seed = 1;
    // No noise, no gain error, no drift: a run's command sequence is exactly predictable.
    bool quiet = false;
    double gainError = 2e-4;
    double driftPpmPerMinute = 3;
    // Standard deviation of the noise on a reading of either channel.
    double lampNoiseVolts = 2e-3;
    double shuntNoiseVolts = 3e-6;
    // When a reply becomes readable after its command.
    int replyDelayMs = 50;
    // When a late reply becomes readable: after the program's read 400 ms on, so it waits
    // in the buffer for the next one.
    int lateReplyDelayMs = 450;
    // Commands kept in the log; older ones are dropped.
    std::size_t logLimit = 4096;

    // --- the lamp's life ---
    // How fast the lamp's hot resistance grows with the hours it burns, in percent an hour
    // (0: a lamp that never ages), and the hours it had burned before the bench started.
    double ageingPctPerHour = 0;
    double burnedHours = 0;

    // The DVM's serial number in its reply to "*IDN?": another stand's DVM of the same model
    // answers with another one.
    QString dvmSerial = QStringLiteral("0");

    // --- faults ---
    bool dvmSilent = false;        // the DVM never answers
    int idnFromTry = 1;            // "*IDN?" is answered only from this try on
    std::set<int> emptyReadings;   // "READ?" numbers answered with nothing
    std::set<int> garbageReadings; // "READ?" numbers answered with line noise
    std::set<int> lateReadings;    // "READ?" numbers answered after lateReplyDelayMs
    bool otherSupply = false;      // the supply speaks the other command set
    qint64 deadAfterMs = -1;       // the line fails from then on; -1 never
    // Someone switches the supply's output off at its front panel then; -1 never. It stays
    // off: the program cannot switch it on again.
    qint64 supplyOffAtMs = -1;
    // The supply takes every command but acts on no ramp-down: a lower current, or a voltage
    // of 0 while it drives current, changes nothing (a supply in local mode, a broken one).
    bool ignoreRampDown = false;
    // The device drops out and comes back, perhaps more than once.
    std::vector<Vanishing> vanishings;

    // The command set the supply actually understands.
    Release supplyRelease() const;
};

// Switches on one fault given as NAME or NAME=VALUE (see faultHelp()). Fails with a readable
// reason for an unknown name or a bad value; `config` is then unchanged.
Result<void> applyFault(BenchConfig& config, const QString& nameEqValue);

// The fault names and their values, one per line, for a command line's help.
QString faultHelp();
