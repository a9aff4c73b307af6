// One run of the explorer: a seed's machine and steps (drawn, or a script given back to replay and
// shrink), through as many launches of the program as its quits ask for, checked by the model after
// every step. The controller's thread.
#pragma once

#include "Explorer/Model.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace explore {

struct RunPlan {
    std::uint64_t seed = 0;
    std::size_t steps = 60;                        // drawn steps; unused with `lines`
    std::optional<nlohmann::json> machine;         // none: drawn from the seed
    std::optional<std::vector<std::string>> lines; // none: drawn from the seed
    std::filesystem::path home;                    // the simulated user's home (made afresh)
    bool verbose = false;                          // each line on standard error as it runs
};

struct RunOutcome {
    nlohmann::json machine;
    std::vector<std::string> lines; // what ran, launch after launch: a launch ends at the line it quit on
    std::uint64_t steps = 0;
    std::uint64_t checks = 0;
    double virtualSeconds = 0;
    std::optional<Violation> failure;
    std::size_t failedAt = 0; // the line (index into `lines`) after which the failure showed
};

RunOutcome runOnce(const RunPlan& plan);

} // namespace explore
