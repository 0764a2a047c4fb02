#pragma once

#include "common/Result.h"

struct RunJournal;

// What watches over a run from outside the program: told of the run when it begins to
// drive the supply and of every change of its journal (above all, every current sent), and
// told when the run has ended normally. Should the program end any other way, the guard
// ramps the lamp down itself.
class RunGuard {
public:
    virtual ~RunGuard();
    // The run began, or its journal changed.
    virtual void watch(const RunJournal& journal) = 0;
    // The run ended normally: the ramp-down is done and the port closed.
    virtual void release() = 0;
    // The program's sign of life, at every event processing, ramp step and pass; a guard
    // that hears none for long enough ends the program and ramps the lamp down. Cheap: it
    // says so at most once a second.
    virtual void beat() {}
    // Whether a guard watches the run: fails with why not (it could not be started).
    virtual Result<void> watching() const { return {}; }
    // Looks whether the guard still runs, without waiting: fails with why the run has no
    // guard now (a guard that has gone is found here, not only at the next journal).
    virtual Result<void> check() { return watching(); }
};

// A guard that watches nothing, for what runs the window in virtual time (the soak tool).
class NoGuard : public RunGuard {
public:
    void watch(const RunJournal&) override {}
    void release() override {}
};
