// One launch of the program on a simulated Mac of its own, as the `tavrin` program runs it: a main
// thread that boots the machine and runs the entry point's four steps, and the calling thread as the
// controller that runs the driver's commands one line at a time. The controller's thread only.
#pragma once

#include "Simulator/Driver/Session.hpp"
#include "Simulator/Runtime/MachineSettings.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace explore {

class Launch {
public:
    explicit Launch(sim::MachineSettings settings);
    ~Launch();
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    sim::Machine& machine() { return session_->machine(); }
    // Runs one command line as a script's line runs, and waits until the machine is quiet again. A line
    // the driver refuses throws its CommandError.
    void execute(const std::string& line);
    // The program went through its quit path (Quit chosen, a signal).
    bool quit() const { return quit_.load(); }
    // Ends the machine; its threads are joined.
    void end();

private:
    std::thread main_;
    sim::driver::Session* session_ = nullptr;
    std::promise<void> ready_;
    std::promise<void> release_;
    std::atomic<bool> quit_ = false;
    bool ended_ = false;
};

} // namespace explore
