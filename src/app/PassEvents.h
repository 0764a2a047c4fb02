#pragma once

#include "run/RunObserver.h"

#include <QString>

class StationReport;

// The event log's lines for what a pass changed: the serial line lost or back, corrections
// refused or resumed, records failing or written again, other instruments behind the port.
// The first of the run's observers, so that these lines come before what the others make of
// the same pass.
class PassEvents : public RunObserver {
public:
    explicit PassEvents(StationReport& station) : station_(station) {}

    Result<void> runBegins(const QDateTime& start) override;
    void passDone(const PassReport& pass) override;

private:
    StationReport& station_;
    // The last pass's, for what changed since.
    QString refusedWhy_;
    QString recordProblem_;
    QString otherInstruments_;
};
