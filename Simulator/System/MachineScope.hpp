// A simulated Mac for as long as a scope lives: made, booted and made the current machine, then shut
// down. For the controller (a test or the driver), on one thread.
#pragma once

#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/Runtime/MachineSettings.hpp"

#include <memory>

namespace sim {

// Boots a machine from its settings and makes it the current one for as long as the scope lives, then
// shuts it down. Booting brings up the parts that exist from power-on: the user's preferences, with
// the global ones of the settings written and other processes' writes watched from the start.
class MachineScope {
public:
    explicit MachineScope(MachineSettings settings = {});
    ~MachineScope();
    MachineScope(const MachineScope&) = delete;
    MachineScope& operator=(const MachineScope&) = delete;

    Machine& machine() { return *machine_; }
    Machine* operator->() { return machine_.get(); }

private:
    std::unique_ptr<Machine> machine_;
};

} // namespace sim
