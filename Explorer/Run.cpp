#include "Explorer/Run.hpp"

#include "Explorer/Launch.hpp"
#include "Explorer/Random.hpp"
#include "Explorer/Workload.hpp"

#include "Platform/AppKit/NSApplication.hpp"
#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Driver/MachineFile.hpp"

#include <fstream>
#include <iostream>

namespace explore {

namespace {

sim::MachineSettings settingsOf(const nlohmann::json& machine, const std::filesystem::path& home) {
    // Read through the driver's own machine-file reader, so that `tavrin --machine` replays it alike.
    const auto file = home.parent_path() / "machine.json";
    std::ofstream(file) << machine.dump(2) << "\n";
    if (machine.contains("bundle")) {
        std::filesystem::create_directories(home.parent_path() / machine["bundle"].get<std::string>());
    }
    auto read = sim::driver::readMachineFile(file);
    if (auto* problem = std::get_if<std::string>(&read)) {
        throw std::runtime_error("the drawn machine does not read: " + *problem);
    }
    auto settings = std::get<sim::MachineSettings>(std::move(read));
    settings.userHome = home;
    settings.timeMode = sim::TimeMode::virtualTime;
    // The model reads every write a HID service was given (a trackpad must never get one); a run is a
    // few hundred steps, so keeping them all stays small.
    settings.record.propertyWrites = 1'000'000;
    return settings;
}

} // namespace

RunOutcome runOnce(const RunPlan& plan) {
    RunOutcome outcome;
    Random random(plan.seed);
    outcome.machine = plan.machine ? *plan.machine : drawMachine(random);
    std::filesystem::remove_all(plan.home);
    std::filesystem::create_directories(plan.home);
    const auto settings = settingsOf(outcome.machine, plan.home);
    Model model(outcome.machine.value("tapTimeout", 1.0));
    Workload workload(random, outcome.machine);

    auto launch = std::make_unique<Launch>(settings);
    double start = static_cast<double>(launch->machine().scheduler().continuousNow()) / 1e9;
    double elapsed = 0;
    std::optional<Violation> atLaunch = model.launched(launch->machine());
    const std::size_t total = plan.lines ? plan.lines->size() : plan.steps;
    const auto fail = [&](Violation violation) {
        outcome.failure = std::move(violation);
        outcome.failedAt = outcome.lines.empty() ? 0 : outcome.lines.size() - 1;
    };
    if (atLaunch) {
        fail(*atLaunch);
    }
    for (std::size_t i = 0; i < total && !outcome.failure; ++i) {
        if (launch->quit()) {
            // Quit by the last line: the program is launched again on the same home.
            elapsed += static_cast<double>(launch->machine().scheduler().continuousNow()) / 1e9 - start;
            launch.reset();
            launch = std::make_unique<Launch>(settings);
            start = static_cast<double>(launch->machine().scheduler().continuousNow()) / 1e9;
            workload.relaunched();
            if (auto violation = model.launched(launch->machine())) {
                fail(*violation);
                break;
            }
        }
        auto& machine = launch->machine();
        const std::string line = plan.lines ? (*plan.lines)[i] : workload.next(machine);
        const auto words = sim::driver::splitWords(line);
        if (words.empty() || words[0].starts_with("#")) {
            continue;
        }
        if (plan.verbose) {
            std::cerr << "  " << line << "\n";
        }
        model.before(machine, words);
        try {
            launch->execute(line);
        } catch (const sim::driver::CommandError& error) {
            if (plan.lines) {
                outcome.lines.push_back(line);
                fail({"driver-refused", line + ": " + error.message()});
            }
            // A drawn line the machine's state did not allow is left out of the run.
            continue;
        }
        outcome.lines.push_back(line);
        ++outcome.steps;
        if (launch->quit()) {
            if (auto violation = model.quitted(machine)) {
                fail(*violation);
            }
        } else if (auto violation = model.after(machine, words)) {
            fail(*violation);
        }
    }
    auto& machine = launch->machine();
    if (!outcome.failure && !launch->quit()) {
        // The script's end: the program quits through its quit path, as `tavrin --script` makes it.
        machine.onMain([] { NSApplication::sharedApplication().terminate(nullptr); });
        if (auto violation = model.quitted(machine)) {
            fail(*violation);
        }
    }
    const double end = static_cast<double>(machine.scheduler().continuousNow()) / 1e9;
    outcome.virtualSeconds = elapsed + (end - start);
    outcome.checks = model.checks();
    launch.reset();
    return outcome;
}

} // namespace explore
