#pragma once

#include "lamp/LampRecord.h"

#include <array>
#include <optional>

// Which records of a run are measurements, record by record as they are written. A record
// written while the line was down is none; nor is one of a megavolt or more (the DVM's
// overload reads 9.9e37) or no finite number. Nor is a dark one: at or below FloorVolts,
// below half the median voltage of the run's lit records before it, or more than a tenth off
// the reading before it. The median keeps a lamp that went out but leaves the DVM a few
// millivolts, or a lead that came off and left it a few volts, from counting as lit; the
// tenth catches the pass in which the lamp went out or came on, whose averages hold readings
// of both (a lit lamp held at its current never moves that much in one pass).
//
// The median is kept in bands of 1/64 octave (1.1 %), so that the rule's memory does not
// grow with the run: the floor is half the lower edge of the median's band.
class MeasurementRule {
public:
    // No lit lamp at the currents the programs hold reads a tenth of a volt; a DVM across a
    // lamp that carries no current reads millivolts.
    static constexpr double FloorVolts = 0.1;
    static constexpr double DarkFraction = 0.5;
    static constexpr double LargestStep = 0.1;
    static constexpr double OverloadVolts = 1e6;

    // The kind of the run's next record; a measurement joins the median.
    RecordKind classify(const LampRecord& record);
    void restart() { *this = MeasurementRule(); }

    // Below this a record is dark (FloorVolts until the run has a lit record).
    double floorVolts() const;
    // Whether a reading lies at or below FloorVolts, or below the floor of the median: dark
    // whatever the reading before it was.
    bool belowFloor(double volts) const;
    qint64 measurements() const { return count_; }

private:
    static constexpr int BandsPerOctave = 64;
    static constexpr int LowestOctave = -4; // 1/16 V, below the floor
    static constexpr int Octaves = 24;      // up to 2^20 V, above the overload
    static constexpr int Bands = BandsPerOctave * Octaves;

    static int bandOf(double volts);
    static double lowerEdge(int band);

    std::optional<double> previous_; // the voltage of the record before, when it was a reading
    std::array<quint32, Bands> counts_{};
    qint64 count_ = 0;
    int median_ = 0;   // the band of the lower median
    qint64 below_ = 0; // lit records in the bands below it
};
