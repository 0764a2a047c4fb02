#include "lamp/LampDarkWatch.h"

LampDarkWatch::Change LampDarkWatch::add(const LampRecord& record) {
    floor_ = measurements_.floorVolts();
    const bool belowFloor = measurements_.belowFloor(record.volts);
    switch (measurements_.classify(record)) {
    case RecordKind::Measurement:
        litOnce_ = true;
        if (darkSince_) {
            darkSince_.reset();
            return Change::LitAgain;
        }
        return Change::None;
    case RecordKind::Dark:
        // A run that has not been lit yet has no lamp to lose. A reading above the floor that
        // is dark only for its step from the one before (a lamp warming up fast, a voltage
        // that jumped, the pass in which the lamp went out) is no lamp gone out: the next
        // reading below the floor says that.
        if (!litOnce_ || darkSince_ || !belowFloor)
            return Change::None;
        darkSince_ = record.at;
        return Change::WentDark;
    case RecordKind::Overload:
    case RecordKind::LineDown:
        break;
    }
    return Change::None;
}
