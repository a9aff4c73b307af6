/*
 * Launches the program on a temporary home in real time and, until the given seconds are up,
 * rewrites its preferences and feeds it wheel notches, clicks and moves in short rounds. An
 * observer at the window server counts what comes out at the far end, and those counts decide the
 * verdict: a run in which no scroll or no button event arrived reports a problem, since the tap
 * was then not exercised. The launch lives in an inner block so that it is gone before its home is
 * deleted.
 */
#include "Explorer/Stress.hpp"

#include "Explorer/Launch.hpp"
#include "Explorer/Random.hpp"

#include "Platform/AppKit/NSApplication.hpp"
#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/Input/PointerButtons.hpp"
#include "Simulator/Input/ScrollDevices.hpp"
#include "Simulator/Preferences/Preferences.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace explore {

StressOutcome stress(double seconds) {
    StressOutcome outcome;
    // The process id keeps two runs at the same time apart; the removal below clears what an
    // earlier process with the same id left.
    const auto home = std::filesystem::temp_directory_path() / ("tavrin-stress-" + std::to_string(getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    sim::MachineSettings settings;
    settings.userHome = home;
    settings.timeMode = sim::TimeMode::real;
    {
        Launch launch(settings);
        auto& machine = launch.machine();
        std::atomic<std::uint64_t> wheels = 0;
        std::atomic<std::uint64_t> buttons = 0;
        machine.part<sim::WindowServer>().setDeliveryObserver(
            [&](const std::string&, const sim::Event& event) {
                if (event.type == sim::eventType::scrollWheel) {
                    wheels.fetch_add(1, std::memory_order_relaxed);
                } else if (event.type == sim::eventType::otherMouseDown ||
                           event.type == sim::eventType::keyDown) {
                    // A press counts whether it arrives as a mouse button or as a key press;
                    // releases are not counted.
                    buttons.fetch_add(1, std::memory_order_relaxed);
                }
            });
        auto& preferences = machine.part<sim::PreferencesStore>();
        auto& scroll = machine.part<sim::ScrollDevices>();
        auto& pointerButtons = machine.part<sim::PointerButtons>();
        // The seed is fixed, but the number of rounds depends on the host's speed, so two runs
        // need not end alike.
        Random random(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        const std::string domain = "org.tavrin.Tavrin";
        std::uint64_t round = 0;
        while (std::chrono::steady_clock::now() < until) {
            ++round;
            // Every switch and tuning key, as another process writes them; a tuning key's change
            // makes the program reapply everything on its main thread at once.
            for (const char* key : {"Scroll", "Buttons", "Enabled", "NoAcceleration"}) {
                // The tap must keep running: Scroll or Buttons always stays on.
                const bool value = std::string_view(key) == "Scroll" ? round % 4 != 0 : random.chance(0.5);
                preferences.setValueAsOtherProcess(domain, key, value);
            }
            // Odd rounds write PointerSpeed and even ones SpeedScale, so the two take turns.
            preferences.setValueAsOtherProcess(domain, round % 2 ? "PointerSpeed" : "SpeedScale",
                                               random.real(0.5, 2));
            // Four switches and one tuning key: 10 rounds make 50 flips.
            outcome.flips += 5;
            scroll.wheel("mouse", static_cast<int>(random.between(1, 3)) * (random.chance(0.5) ? 1 : -1),
                         random.chance(0.3) ? sim::WheelSpeed::fast : sim::WheelSpeed::slow,
                         sim::ScrollAxis::vertical);
            pointerButtons.click("mouse", random.chance(0.5) ? 3 : 4);
            if (round % 4 == 0) {
                launch.execute("move mouse 3 -2 x10");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        machine.onMain([] { NSApplication::sharedApplication().terminate(nullptr); });
        outcome.wheelEvents = wheels.load();
        outcome.buttonEvents = buttons.load();
        launch.end();
    }
    std::filesystem::remove_all(home);
    if (outcome.wheelEvents == 0 || outcome.buttonEvents == 0) {
        outcome.problem = "nothing flowed through the tap (" + std::to_string(outcome.wheelEvents) +
                          " scroll events, " + std::to_string(outcome.buttonEvents) + " button events)";
    }
    return outcome;
}

} // namespace explore
