/*
 * Supplies the do-nothing bodies of the run observer's hooks, so that an observer overrides just
 * what it needs, and turns an end request into the wording of its log line.
 */
#include "run/RunObserver.h"

#include "lamp/RunEvents.h"

QString EndRequest::how() const {
    switch (reason) {
    case Reason::LampOff:
        return QString::fromLatin1(RunEvents::ByLampOff);
    case Reason::Exit:
        return QString::fromLatin1(RunEvents::ByExit);
    case Reason::Signal:
        return signalName;
    case Reason::LostLine:
        return QStringLiteral("the serial line failing");
    }
    // Every listed reason has returned by now; a value outside the enumeration gives a null
    // string.
    return {};
}

RunObserver::~RunObserver() = default;
void RunObserver::phaseChanged(RunPhase, RunPhase) {}
void RunObserver::identified(const QString&, const QString&) {}
// Has to count as success: RunStream::ask stops at the first failure, so a failing default would
// refuse every run.
Result<void> RunObserver::runBegins(const QDateTime&) {
    return {};
}
void RunObserver::shuntBaseline(float) {}
void RunObserver::targetRead(float) {}
void RunObserver::rampUpBegins() {}
Result<void> RunObserver::sending(float) {
    return {};
}
void RunObserver::sent(float, bool) {}
void RunObserver::rampHeld(float, const QString&) {}
void RunObserver::loopBegins() {}
void RunObserver::passBegins(int) {}
void RunObserver::firstRecordWritten(const QDateTime&) {}
void RunObserver::passDone(const PassReport&) {}
void RunObserver::endRequested(const EndRequest&, const std::optional<QString>&) {}
void RunObserver::rampDownBegins(const EndRequest&, bool) {}
void RunObserver::rampDownEnded(const RampDownEnd&) {}
void RunObserver::runEndedBeforeTheLamp() {}
void RunObserver::alive() {}
