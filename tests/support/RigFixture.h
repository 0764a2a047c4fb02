#pragma once

#include "support/ScriptedDvm.h"
#include "support/WindowRig.h"

#include <gtest/gtest.h>

#include <memory>

// The window rig as the window tests' fixtures derive from it. The line is the test's to
// choose: scripted() or bench(config). `rig` names the rig itself, for the tests that reach
// it by that name.
class RigFixture : public WindowRig {
public:
    explicit RigFixture(const ReleaseDescription& release, const WindowRig::Files& files = {})
        : WindowRig(release, files) {}

    WindowRig& rig = *this;
};

namespace rig_detail {
// Made before the rig that refers to it.
template <class Release> struct HeldRelease { Release heldRelease; };
} // namespace rig_detail

// ... on a release of its own, `release`.
template <class Release>
class ReleaseRig : public rig_detail::HeldRelease<Release>, public RigFixture {
public:
    explicit ReleaseRig(const WindowRig::Files& files = {})
        : RigFixture(this->heldRelease, files) {}
};

// ... as a test fixture, on a scripted line that `dvm` answers once the test calls
// dvm.serve(line).
template <class Release> class WindowTest : public ::testing::Test, public ReleaseRig<Release> {
protected:
    explicit WindowTest(const WindowRig::Files& files = {}) : ReleaseRig<Release>(files) {}

    // Builds the window and runs its first activation.
    void start() { this->rig.open(line); }

    ScriptedLine& line = this->rig.scripted();
    ScriptedDvm dvm;
};
