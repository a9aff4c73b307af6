// A test fixture with a fresh simulated machine whose main thread runs its run loop. The test body is
// the controller: it acts on the machine and lets time pass; it is not a machine thread.
#pragma once

#include "support/TemporaryHome.hpp"

#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace test {

// What a test reads back of its machine: the transcript, the deliveries and the HID property writes,
// far more than any test makes.
inline constexpr sim::MachineRecord testRecord{100'000, 20'000, 10'000};
// The default machine, with the test's record.
inline sim::MachineSettings recordedSettings() {
    sim::MachineSettings settings;
    settings.record = testRecord;
    return settings;
}

class MachineTest : public ::testing::Test {
protected:
    // Boots the machine with the given settings (virtual time unless they say otherwise), a home of its
    // own and the test's record (unless the settings ask for another). Called by SetUp with the defaults; a
    // test may call it again before using the machine.
    void boot(sim::MachineSettings settings = {});
    void SetUp() override;
    void TearDown() override;

    sim::Machine& machine() { return scope_->machine(); }
    // Runs `work` on the main thread and returns once the machine has settled again.
    void onMain(std::function<void()> work) { machine().onMain(std::move(work)); }
    void advance(double seconds) { machine().advanceSeconds(seconds); }

    TemporaryHome home_;

private:
    std::optional<sim::MachineScope> scope_;
};

} // namespace test
