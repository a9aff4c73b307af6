// A pointer measurement as a person runs one: the "Measure" key written from another terminal, and a
// hand on the mouse.
#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Driver/Session.hpp"
#include "Simulator/Input/Hand.hpp"
#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MainBundle.hpp"

#include <limits>

namespace sim::driver {

namespace {

void measure(Invocation& invocation) {
    invocation.expectArguments(0, 0);
    auto& machine = invocation.machine;
    const auto domain = machine.part<MainBundle>().preferencesDomain();
    // The next number after the one the key holds: every request is a change the program hears of, and
    // a script that starts afresh writes 1, 2, 3 on every run.
    auto& store = machine.part<PreferencesStore>();
    std::int64_t request = 1;
    if (const auto held = store.value(domain, "Measure")) {
        if (const auto* number = held->integer();
            number != nullptr && *number > 0 && *number < std::numeric_limits<std::int64_t>::max()) {
            request = *number + 1;
        }
    }
    machine.report(LineKind::system, "defaults write " + domain + " Measure -int " + std::to_string(request) +
                                         " (from another terminal)");
    store.setValueAsOtherProcess(domain, "Measure", request);
}

void hand(Invocation& invocation) {
    invocation.expectArguments(2, 3);
    const auto& device = invocation.argument(1, "DEVICE");
    const auto& how = invocation.argument(2, "slow, normal, fast or follow");
    HandSpeed speed = HandSpeed::still;
    if (how == "slow") {
        speed = HandSpeed::slow;
    } else if (how == "normal") {
        speed = HandSpeed::normal;
    } else if (how == "fast") {
        speed = HandSpeed::fast;
    } else if (how == "follow") {
        invocation.expectArguments(2, 2);
        auto& machine = invocation.machine;
        const auto error = machine.part<Hand>().follow(
            device, [&machine](const std::string& stretch) { machine.report(LineKind::system, stretch); });
        if (error) {
            throw CommandError(*error);
        }
        return;
    } else {
        throw CommandError("\"" + how + "\" is not slow, normal, fast or follow");
    }
    invocation.expectArguments(3, 3);
    const double seconds = invocation.number(3, "SECONDS");
    std::shared_ptr<const MovementProgress<HandSummary>> progress;
    if (const auto error = invocation.machine.part<Hand>().move(device, speed, seconds, &progress)) {
        throw CommandError(*error);
    }
    // The movement takes its time; the next command comes after it, and so does what it did.
    invocation.machine.advanceSeconds(seconds);
    invocation.machine.report(LineKind::system,
                              describeMovement(device, speed, seconds, progress->summary()));
}

} // namespace

void addMeasurementCommands(std::vector<Command>& table) {
    table.push_back({"measure", "measure",
                     "asks for a pointer measurement: the Measure key written from another terminal",
                     measure});
    table.push_back(
        {"hand", "hand DEVICE slow|normal|fast SECONDS, hand DEVICE follow",
         "a hand moves the mouse: slow wide circles, ordinary strokes, or quick flicks back and forth "
         "that keep the pointer on the screen; "
         "follow does what the measurement panel asks until it closes",
         hand});
}

void addMeasurementShows(Shows& shows) {
    shows.push_back({"measurement", "the measurement panel: its phase, seconds left, samples so far",
                     [](Invocation& invocation) {
                         const auto panel = measurementPanel(invocation.machine);
                         if (!panel) {
                             invocation.session.print("  no measurement panel is on the screen");
                             return;
                         }
                         invocation.session.print("  " + panel->title);
                         for (const auto& line : panel->lines) {
                             if (!line.empty()) {
                                 invocation.session.print("    " + line);
                             }
                         }
                     }});
}

} // namespace sim::driver
