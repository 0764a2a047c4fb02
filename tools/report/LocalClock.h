#pragma once

#include <QDate>
#include <QList>
#include <QTime>
#include <QTimeZone>

#include <optional>

// The machine's wall clock read back into instants. Run files hold local times; at the
// autumn change the same hour is written twice and at the spring change an hour is never
// written, so a wall time alone does not always name one instant: the record before it
// decides.
class LocalClock {
public:
    explicit LocalClock(const QTimeZone& zone = QTimeZone::systemTimeZone());

    // Every instant (seconds since the epoch) at which the clock showed `date` `time`, earliest
    // first: one, two in the hour the clock goes back, none in the hour it skips.
    QList<qint64> instants(const QDate& date, const QTime& time);
    // The instant of a wall time that follows `previous`: of two, the earliest that is not
    // before `previous` (or the earliest when both are); a skipped wall time is read with
    // the offset in force before the change, as a clock not yet put forward would show it.
    qint64 instantAfter(const QDate& date, const QTime& time, std::optional<qint64> previous);
    // The earliest (`latest` false) or latest instant of a wall time, for the ends of a window.
    qint64 instant(const QDate& date, const QTime& time, bool latest);

    // Seconds the zone is ahead of UTC at `instant`.
    int offsetAt(qint64 instant);

private:
    QTimeZone zone_;
    // A span of instants with one offset and no change within a day of either end, so that
    // wall times mapping into it have no second reading.
    qint64 quietFrom_ = 1;
    qint64 quietTo_ = 0;
    int quietOffset_ = 0;
};
