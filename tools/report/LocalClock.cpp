/*
 * Turns local wall times into epoch seconds by reading them as if they were UTC and subtracting
 * the zone's offset. instants() finds the possible readings and remembers the quiet stretch around
 * the last unambiguous one; the other look-ups choose among its results and settle skipped times.
 * Since look-ups change that memory, one object must not serve two threads at once.
 */
#include "report/LocalClock.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 Day = 86400;

} // namespace

LocalClock::LocalClock(const QTimeZone& zone) : zone_(zone) {}

int LocalClock::offsetAt(qint64 instant) {
    return zone_.offsetFromUtc(QDateTime::fromSecsSinceEpoch(instant, Qt::UTC));
}

QList<qint64> LocalClock::instants(const QDate& date, const QTime& time) {
    const qint64 wall = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    // Almost every record of a run lies far from any change of the clock: one look-up per
    // span, not three per record.
    if (quietFrom_ <= quietTo_) {
        const qint64 at = wall - quietOffset_;
        if (at >= quietFrom_ && at <= quietTo_)
            return {at};
    }
    // The offsets in force within a day of the wall time; each that maps the wall time back
    // onto itself gives one reading.
    QList<int> offsets;
    // Where clocks go back from +2 h to +1 h, the probes give 7200 and 3600; 02:30 fits both, so
    // two instants 3600 s apart come out. A skipped time fits neither.
    for (const qint64 probe : {wall - Day, wall, wall + Day}) {
        const int offset = offsetAt(probe);
        if (!offsets.contains(offset))
            offsets.append(offset);
    }
    QList<qint64> found;
    for (const int offset : offsets) {
        const qint64 at = wall - offset;
        if (offsetAt(at) == offset && !found.contains(at))
            found.append(at);
    }
    std::sort(found.begin(), found.end());

    if (found.size() == 1) {
        const qint64 at = found.first();
        quietOffset_ = offsetAt(at);
        quietFrom_ = std::numeric_limits<qint64>::min() / 2;
        quietTo_ = std::numeric_limits<qint64>::max() / 2;
        if (zone_.hasTransitions()) {
            const QDateTime utc = QDateTime::fromSecsSinceEpoch(at, Qt::UTC);
            // previousTransition() looks strictly before its argument, so the added second lets a
            // change at `at` itself count. Two changes less than two days apart leave the span
            // empty, and the next call probes again.
            const QTimeZone::OffsetData before = zone_.previousTransition(utc.addSecs(1));
            const QTimeZone::OffsetData after = zone_.nextTransition(utc);
            if (before.atUtc.isValid())
                quietFrom_ = before.atUtc.toSecsSinceEpoch() + Day;
            if (after.atUtc.isValid())
                quietTo_ = after.atUtc.toSecsSinceEpoch() - Day;
        }
    }
    return found;
}

qint64 LocalClock::instantAfter(const QDate& date, const QTime& time,
                                std::optional<qint64> previous) {
    const QList<qint64> found = instants(date, time);
    if (found.isEmpty()) {
        const qint64 wall = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
        // If the offset went from +1 h to +2 h, a skipped 02:30 is read with 3600: the instant the
        // clock showed as 03:30.
        return wall - offsetAt(wall - Day);
    }
    for (const qint64 at : found)
        if (!previous || at >= *previous)
            return at;
    return found.first();
}

qint64 LocalClock::instant(const QDate& date, const QTime& time, bool latest) {
    const QList<qint64> found = instants(date, time);
    if (found.isEmpty()) {
        const qint64 wall = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
        return wall - offsetAt(wall - Day);
    }
    // Matters only for a repeated hour; a skipped time gives the same instant either way.
    return latest ? found.last() : found.first();
}
