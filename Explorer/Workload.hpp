// What one seed draws: a simulated Mac (as a machine file's JSON) and, step by step, the next command
// line of what users and macOS do, valid for the machine's state at that moment. The controller's
// thread.
#pragma once

#include "Explorer/Random.hpp"

#include "Simulator/Runtime/Machine.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>

namespace explore {

// The machine a seed runs on, as a machine file says it.
nlohmann::json drawMachine(Random& random);

class Workload {
public:
    Workload(Random& random, const nlohmann::json& machine);
    // The next line, drawn for the machine as it is now.
    std::string next(sim::Machine& machine);
    // The program was launched again after it quit: what the workload kept of the last launch goes.
    void relaunched() { buttonsDown_.clear(); }

private:
    std::string wait();
    std::string defaultsWrite();
    std::string menuStep(sim::Machine& machine);

    Random& random_;
    double tapTimeout_ = 1;
    int plugged_ = 0;
    std::set<std::pair<std::string, int>> buttonsDown_;
};

} // namespace explore
