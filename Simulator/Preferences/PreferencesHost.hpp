// What the machine's preferences store needs of the machine it runs in, and nothing more: a line of
// its transcript, the count of work brought in from outside, its shutdown, and a helper thread for the
// watcher. The store's own code reaches the machine only through this interface, so that a program
// without a machine (the `defaults` tool) links nothing of the machine's runtime. Any thread.
#pragma once

#include "Simulator/Runtime/Transcript.hpp"

#include <functional>
#include <string>

namespace sim {

class PreferencesHost {
public:
    virtual ~PreferencesHost() = default;

    // A line of the machine's transcript about a problem of the store.
    virtual void report(const std::string& text) = 0;
    // Work brought in from outside the machine (another process's write, a change the watcher found):
    // the machine is not quiet until it ends.
    virtual void beginExternalWork() = 0;
    virtual void endExternalWork() = 0;
    // Whether the machine has shut down.
    virtual bool isShutDown() = 0;
    // Calls `wake` at shutdown, to make the helper thread look up from its host waits.
    virtual void onShutdown(std::function<void()> wake) = 0;
    // Starts a thread that serves the machine from outside; joined at shutdown.
    virtual void spawnHelper(const std::string& osName, std::function<void()> body) = 0;
};

// The host of the store that `machine.part<PreferencesStore>()` makes: the machine itself. A template,
// compiled only where the machine is known (Simulator/Runtime/Machine.hpp).
template <typename TheMachine>
class MachinePreferencesHost final : public PreferencesHost {
public:
    explicit MachinePreferencesHost(TheMachine& machine) : machine_(machine) {}

    void report(const std::string& text) override { machine_.report(LineKind::system, text); }
    void beginExternalWork() override { machine_.scheduler().beginExternalWork(); }
    void endExternalWork() override { machine_.scheduler().endExternalWork(); }
    bool isShutDown() override { return machine_.scheduler().isShutDown(); }
    void onShutdown(std::function<void()> wake) override { machine_.onShutdown(std::move(wake)); }
    void spawnHelper(const std::string& osName, std::function<void()> body) override {
        machine_.spawnHelper(osName, std::move(body));
    }

private:
    TheMachine& machine_;
};

} // namespace sim
