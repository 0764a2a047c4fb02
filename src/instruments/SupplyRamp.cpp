#include "instruments/SupplyRamp.h"

#include "instruments/Link.h"
#include "instruments/SupplyCommandSet.h"

namespace {

// One command with its wait; a failed write may be tried once more after the line has been
// put right.
bool send(Link& link, const Command& command, const std::function<bool()>& writeFailed) {
    if (link.sendAndWait(command, SupplyRamp::StepWaitMs))
        return true;
    return writeFailed && writeFailed() && link.sendAndWait(command, SupplyRamp::StepWaitMs);
}

} // namespace

namespace SupplyRamp {

bool down(Link& link, const SupplyCommandSet& supply, float& current, float step,
          const std::function<void(float)>& sent, const std::function<bool()>& writeFailed) {
    // A current left by a run always comes with its step; the default only guards the loop.
    if (!(step > 0.0f))
        step = 0.15f;
    bool allWritten = true;
    while (current > 0.0f) {
        // A current so large that a step no longer moves it (or no number at all) goes
        // straight to 0 rather than round this loop for ever.
        const float next = current - step;
        current = next > 0.0f && next < current ? next : 0.0f;
        const bool written = send(link, supply.current(current), writeFailed);
        allWritten = written && allWritten;
        if (written && sent)
            sent(current);
    }
    allWritten = send(link, supply.voltageOff(), writeFailed) && allWritten;
    current = 0.0f;
    return allWritten;
}

bool zeroAtOnce(Link& link, const SupplyCommandSet& supply) {
    const bool current = link.sendAndWait(supply.current(0.0f), StepWaitMs);
    const bool voltage = link.sendAndWait(supply.voltageOff(), StepWaitMs);
    return current && voltage;
}

} // namespace SupplyRamp
