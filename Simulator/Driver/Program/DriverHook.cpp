// The `tavrin` program's hook into the application object: the object's first use boots the simulated
// Mac that the command line describes, the end of launching starts the driver, and the quit path ends
// the run with the driver's status. Linked into the `tavrin` executable alone, which so registers it
// before `main`; tests make their machines themselves.
#include "Platform/Simulation/ProgramHook.hpp"
#include "Simulator/Driver/Session.hpp"

#include <utility>

namespace {

class DriverHook final : public ProgramHook {
public:
    DriverHook() { registerProgramHook(*this); }

    void boot() const override { sim::driver::Session::boot(); }

    void launched(std::function<void()> quit) const override {
        if (auto* session = sim::driver::Session::current()) {
            session->start(std::move(quit));
        }
    }

    void terminated() const override {
        if (auto* session = sim::driver::Session::current()) {
            session->finish();
        }
    }
};

const DriverHook hook;

} // namespace
