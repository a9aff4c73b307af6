/*
 * Makes the machine current before asking for its preferences, and at the end shuts it down and
 * destroys it before clearing the current machine.
 */
#include "Simulator/System/MachineScope.hpp"

#include "Simulator/Preferences/Preferences.hpp"

namespace sim {

MachineScope::MachineScope(MachineSettings settings)
    : machine_(std::make_unique<Machine>(std::move(settings))) {
    Machine::install(machine_.get());
    machine_->part<PreferencesStore>();
}

MachineScope::~MachineScope() {
    machine_->shutdown();
    machine_.reset();
    Machine::install(nullptr);
}

} // namespace sim
