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
        step = Step;
    // Each step goes down from the last current that went out, so that a line that comes
    // back in the middle of the ramp never makes the supply jump by more than one step. A
    // step that fails is tried again, but a ramp-down that loses more than its own number of
    // steps ends where the supply was left, without the voltage's off: the supply keeps that
    // current rather than drop from it at once.
    int steps = 0;
    for (float c = current; c > 0.0f;) {
        const float next = c - step;
        c = next > 0.0f && next < c ? next : 0.0f;
        ++steps;
    }
    bool allWritten = true;
    for (int tries = 0; current > 0.0f && tries < 2 * steps; ++tries) {
        // A current so large that a step no longer moves it (or no number at all) goes
        // straight to 0 rather than round this loop for ever.
        const float next = current - step;
        const float target = next > 0.0f && next < current ? next : 0.0f;
        if (!send(link, supply.current(target), writeFailed)) {
            allWritten = false;
            continue;
        }
        current = target;
        if (sent)
            sent(current);
    }
    if (current > 0.0f)
        return false;
    return send(link, supply.voltageOff(), writeFailed) && allWritten;
}

bool zeroAtOnce(Link& link, const SupplyCommandSet& supply) {
    const bool current = link.sendAndWait(supply.current(0.0f), StepWaitMs);
    const bool voltage = link.sendAndWait(supply.voltageOff(), StepWaitMs);
    return current && voltage;
}

} // namespace SupplyRamp
