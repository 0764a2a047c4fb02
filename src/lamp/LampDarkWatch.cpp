#include "lamp/LampDarkWatch.h"

LampDarkWatch::Change LampDarkWatch::add(const LampRecord& record) {
    floor_ = measurements_.floorVolts();
    switch (measurements_.classify(record)) {
    case RecordKind::Measurement:
        litOnce_ = true;
        if (darkSince_) {
            darkSince_.reset();
            return Change::LitAgain;
        }
        return Change::None;
    case RecordKind::Dark:
        // A run that has not been lit yet has no lamp to lose.
        if (!litOnce_ || darkSince_)
            return Change::None;
        darkSince_ = record.at;
        return Change::WentDark;
    case RecordKind::Overload:
    case RecordKind::LineDown:
        break;
    }
    return Change::None;
}
