// A pointer measurement as a person runs one: the "Measure" key written from another terminal, and a
// hand on the mouse.
#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Driver/Session.hpp"
#include "Simulator/Input/Hand.hpp"
#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MainBundle.hpp"

#include <array>
#include <cstdio>
#include <functional>
#include <limits>

namespace sim::driver {

namespace {

std::string decimals(double value, int places) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.*f", places, value);
    return text.data();
}

// The panel's phase (the instruction's first word), seconds left and samples so far, in a line:
// "SLOW, 11 s left, samples so far: 9234".
std::string panelProgress(const MeasurementPanel& panel) {
    std::string text;
    for (std::size_t at = 0; at < panel.lines.size(); ++at) {
        std::string line = at == 0 ? panel.lines[at].substr(0, panel.lines[at].find(':')) : panel.lines[at];
        // The panel's columns ("11 s left     samples so far: 0") are set apart by commas.
        for (auto gap = line.find("  "); gap != std::string::npos; gap = line.find("  ", gap + 2)) {
            const auto next = line.find_first_not_of(' ', gap);
            if (next == std::string::npos) {
                line.erase(gap);
                break;
            }
            line.replace(gap, next - gap, ", ");
        }
        if (!line.empty()) {
            text += (text.empty() ? "" : ", ") + line;
        }
    }
    return text.empty() ? "the panel shows nothing yet" : text;
}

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
        const auto looked = [&invocation, &device](const MeasurementPanel& panel) {
            invocation.progress("hand " + device + " follow: " + panelProgress(panel));
        };
        const auto error = machine.part<Hand>().follow(
            device, [&machine](const std::string& stretch) { machine.report(LineKind::system, stretch); },
            invocation.stop,
            invocation.stepSeconds > 0 ? std::function<void(const MeasurementPanel&)>(looked) : nullptr);
        if (error) {
            throw CommandError(*error);
        }
        if (invocation.stopped() && measurementPanel(machine)) {
            machine.report(LineKind::system, "the hand let go of " + device +
                                                 " (stopped); the measurement panel goes on without it");
        }
        return;
    } else {
        throw CommandError("\"" + how + "\" is not slow, normal, fast or follow");
    }
    invocation.expectArguments(3, 3);
    const double seconds = invocation.number(3, "SECONDS");
    auto& hand = invocation.machine.part<Hand>();
    if (const auto error = hand.refusal(device, seconds)) {
        throw CommandError(*error);
    }
    // The movement takes its time; the next command comes after it, and so does what it did. At a
    // person's terminal it goes in steps that join up, and a stop ends it where the hand is.
    HandSummary summary;
    double moved = 0;
    do {
        const double step = invocation.nextStep(seconds - moved);
        std::shared_ptr<const MovementProgress<HandSummary>> progress;
        if (const auto error = hand.move(device, speed, step, &progress)) {
            throw CommandError(*error);
        }
        invocation.machine.advanceSeconds(step);
        summary += progress->summary();
        moved += step;
        invocation.progress("hand " + device + " " + how + ": " + decimals(seconds - moved, 1) + " s left, " +
                            std::to_string(summary.reports) + " reports");
    } while (moved < seconds && !invocation.stopped());
    invocation.machine.report(LineKind::system,
                              describeMovement(device, speed, moved, summary,
                                               moved < seconds ? "it was stopped" : std::string_view()));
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
    table.back().takesDevice = sendsCounts;
    // follow only while a measurement panel is there to follow, which it needs.
    table.back().words = [](const std::vector<std::string>& typed,
                            const KnownNames& names) -> std::optional<std::vector<std::string>> {
        if (typed.size() != 2 || names.measuring) {
            return std::nullopt;
        }
        return std::vector<std::string>{"slow", "normal", "fast"};
    };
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
