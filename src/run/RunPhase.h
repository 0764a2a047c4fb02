#pragma once

// Where a run stands; every decision about a run reads it, never the window's widgets.
enum class RunPhase {
    Idle,        // no run
    Starting,    // the run start drives the instruments; the lamp is not on yet
    RampingUp,   // the current goes up to the target
    Monitoring,  // the passes
    RampingDown, // the current goes down to 0
    // A ramp-down that did not reach the supply, or after which current still flows: it may
    // still drive the lamp. Nothing ends this run but the operator's settling of it before a
    // new one, or the guard once the program has ended.
    LeftOn,
};

// In a run that drives (or is about to drive) the supply.
inline bool drivesTheSupply(RunPhase phase) {
    return phase == RunPhase::Starting || phase == RunPhase::RampingUp ||
           phase == RunPhase::Monitoring || phase == RunPhase::RampingDown;
}
