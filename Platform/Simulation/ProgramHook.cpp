#include "Platform/Simulation/ProgramHook.hpp"

namespace {

// Set once during static initialisation, read only afterwards.
constinit const ProgramHook* registered = nullptr;

} // namespace

void registerProgramHook(const ProgramHook& hook) {
    registered = &hook;
}

const ProgramHook* programHook() {
    return registered;
}
