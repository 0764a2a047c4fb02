#pragma once

#include <functional>

class Link;
class SupplyCommandSet;

namespace SupplyRamp {

inline constexpr int StepWaitMs = 200;
// The one ramp step of every ramp, up and down, the program's, its guard's and a start's.
inline constexpr float Step = 0.15f;

// The ramp-down of lamp off: the current goes down from `current` to 0 in steps of `step`,
// summed in single precision, each sent and followed by 200 ms; then the supply's voltage
// goes to 0. Every step goes down from the last one that was written, so the supply never
// moves by more than one step. `current` ends at the last current written (0 once the ramp
// is through); `sent` hears each current whose command was written, and only those: a step
// that reached nobody must not pass for one the supply took. False when a command could not
// be written; a ramp that stopped short sends no voltage off. `writeFailed`, when given, may
// put the line right (open it again) before the command is tried once more.
bool down(Link& link, const SupplyCommandSet& supply, float& current, float step,
          const std::function<void(float current)>& sent = {},
          const std::function<bool()>& writeFailed = {});

// The two zero commands at once, for a current that cannot be trusted to ramp from: the
// current set to 0, then the voltage.
bool zeroAtOnce(Link& link, const SupplyCommandSet& supply);

} // namespace SupplyRamp
