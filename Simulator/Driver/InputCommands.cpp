// What a person does with the mouse, the trackpad and System Settings' mouse and trackpad panes.
#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Driver/Numbers.hpp"
#include "Simulator/Driver/Session.hpp"
#include "Simulator/HID/Devices.hpp"
#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/Input/MouseMotion.hpp"
#include "Simulator/Input/ScrollDevices.hpp"
#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Notifications.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace sim::driver {

namespace {

std::string decimals(double value, int places) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.*f", places, value);
    return text.data();
}

void wheel(Invocation& invocation) {
    invocation.expectArguments(2, 4);
    const auto& device = invocation.argument(1, "DEVICE");
    const auto notches = static_cast<int>(
        invocation.integer(2, "NOTCHES", -ScrollDevices::maximumNotches, ScrollDevices::maximumNotches));
    WheelSpeed speed = WheelSpeed::slow;
    ScrollAxis axis = ScrollAxis::vertical;
    for (std::size_t i = 3; i < invocation.words.size(); ++i) {
        if (invocation.words[i] == "fast") {
            speed = WheelSpeed::fast;
        } else if (invocation.words[i] == "horizontal") {
            axis = ScrollAxis::horizontal;
        } else {
            throw CommandError("\"" + invocation.words[i] + "\" is not fast or horizontal");
        }
    }
    if (notches == 0) {
        throw CommandError("NOTCHES must be a whole number from -1000 to 1000 other than 0");
    }
    if (const auto error = invocation.machine.part<ScrollDevices>().wheel(device, notches, speed, axis)) {
        throw CommandError(*error);
    }
    // The notches take their time; the next command comes after the last one.
    const std::int64_t spacing = speed == WheelSpeed::fast ? fastNotchNanoseconds : slowNotchNanoseconds;
    invocation.machine.advance(spacing * std::abs(notches));
}

void scroll(Invocation& invocation) {
    invocation.expectArguments(2, 3);
    const auto& device = invocation.argument(1, "DEVICE");
    constexpr double largest = ScrollDevices::maximumPoints;
    const double dy = invocation.number(2, "DY", -largest, largest, "points");
    const double dx =
        invocation.words.size() > 3 ? invocation.number(3, "DX", -largest, largest, "points") : 0.0;
    if (const auto error = invocation.machine.part<ScrollDevices>().scroll(device, dy, dx)) {
        throw CommandError(*error);
    }
    // A gesture with its momentum lasts about a second and a half.
    invocation.machine.advanceSeconds(2);
}

void move(Invocation& invocation) {
    invocation.expectArguments(3, 4);
    const auto& device = invocation.argument(1, "DEVICE");
    constexpr int largest = MouseMotion::maximumCountsPerReport;
    const auto dx = static_cast<int>(invocation.integer(2, "DX", -largest, largest, "counts a report"));
    const auto dy = static_cast<int>(invocation.integer(3, "DY", -largest, largest, "counts a report"));
    int count = 1;
    if (invocation.words.size() > 4) {
        const auto& repeat = invocation.words[4];
        if (!repeat.starts_with("x")) {
            throw CommandError(quotedWord(repeat) + " is not xCOUNT");
        }
        count = static_cast<int>(
            wholeNumberArgument(std::string_view(repeat).substr(1), "COUNT", 1, MouseMotion::maximumReports));
    }
    std::shared_ptr<const MovementProgress<MovementSummary>> progress;
    if (const auto error = invocation.machine.part<MouseMotion>().move(device, dx, dy, count, &progress)) {
        throw CommandError(*error);
    }
    // The reports take their time; the next command comes after the last one, and so does what they
    // did.
    invocation.machine.advance(progress->summary().nanoseconds);
    const MovementSummary summary = progress->summary();
    invocation.machine.report(LineKind::system,
                              device + " sent " + std::to_string(summary.reports) + " report" +
                                  (summary.reports == 1 ? "" : "s") + " of " + std::to_string(dx) + "," +
                                  std::to_string(dy) + " counts: the pointer moved " +
                                  decimals(summary.pointsX, 1) + "," + decimals(summary.pointsY, 1) +
                                  " points to " + decimals(summary.x, 1) + "," + decimals(summary.y, 1));
}

bool onOrOff(const Invocation& invocation, std::size_t index) {
    const auto& value = invocation.argument(index, "on or off");
    if (value != "on" && value != "off") {
        throw CommandError("\"" + value + "\" is not on or off");
    }
    return value == "on";
}

void settings(Invocation& invocation) {
    invocation.expectArguments(2, 2);
    const auto& what = invocation.argument(1, "natural-scrolling, tracking-speed, double-click or linear");
    auto& store = invocation.machine.part<PreferencesStore>();
    auto& hid = invocation.machine.part<HIDEventSystem>();
    // System Settings writes the user's global preference, then tells whom it concerns.
    if (what == "natural-scrolling") {
        const bool on = onOrOff(invocation, 2);
        store.setValueAsOtherProcess(globalDomain, naturalScrollingKey, on);
        invocation.machine.report(LineKind::system, std::string("natural scrolling turned ") +
                                                        (on ? "on" : "off") + " in System Settings");
        invocation.machine.part<NotificationBus>().post(
            NotificationChannel::distributed,
            PostedNotification("SwipeScrollDirectionDidChangeNotification"));
    } else if (what == "tracking-speed") {
        const double speed = invocation.number(2, "the tracking speed", 0, 3);
        store.setValueAsOtherProcess(globalDomain, trackingSpeedKey, speed);
        invocation.machine.report(LineKind::system,
                                  "tracking speed set to " + shortestReal(speed) + " in System Settings");
    } else if (what == "double-click") {
        const double seconds = invocation.number(2, "the double-click time", 0, 10, "seconds");
        if (seconds == 0) {
            throw CommandError("the double-click time must be above 0 seconds");
        }
        store.setValueAsOtherProcess(globalDomain, doubleClickThresholdKey, seconds);
        hid.setSystemProperty(clickTimeKey, static_cast<std::int64_t>(std::llround(seconds * 1e9)));
        invocation.machine.report(LineKind::system, "double-click speed set to " + shortestReal(seconds) +
                                                        " s in System Settings");
    } else if (what == "linear") {
        const bool on = onOrOff(invocation, 2);
        store.setValueAsOtherProcess(globalDomain, linearPointerKey, on);
        for (const auto& service : hid.services()) {
            if (service.kind != DeviceKind::trackpad) {
                hid.setServiceProperty(service.id, linearScalingKey, on ? 1 : 0);
            }
        }
        invocation.machine.report(LineKind::system, std::string("linear pointer scaling turned ") +
                                                        (on ? "on" : "off") + " in System Settings");
    } else {
        throw CommandError("\"" + what +
                           "\" is not natural-scrolling, tracking-speed, double-click or linear");
    }
}

std::string kindName(DeviceKind kind) {
    switch (kind) {
    case DeviceKind::wheelMouse:
        return "mouse";
    case DeviceKind::magicMouse:
        return "magic mouse";
    case DeviceKind::trackpad:
        return "trackpad";
    }
    return "?";
}

void showHid(Invocation& invocation) {
    auto& hid = invocation.machine.part<HIDEventSystem>();
    auto& devices = invocation.machine.part<DeviceRegistry>();
    for (const auto& service : hid.services()) {
        std::string title = "?";
        std::string details;
        for (const auto& device : devices.devices()) {
            if (device.id == service.id) {
                title = device.description.name;
                details = " (" + kindName(device.description.kind) + ", " +
                          std::to_string(device.description.pollingHz) + " Hz, " +
                          std::to_string(device.description.dpi) + " dpi)";
            }
        }
        invocation.session.print("  " + title + details);
        for (const auto& [key, value] : service.properties) {
            if (key == userCurvesKey) {
                const auto* curves = value.array();
                const std::size_t size = curves == nullptr ? 0 : curves->size();
                invocation.session.print("    " + key + " = " + std::to_string(size) + " curves");
                continue;
            }
            if (key == productKey || key == usagePairsKey) {
                continue;
            }
            invocation.session.print("    " + key + " = " + value.compactDescription());
        }
        if (service.kind != DeviceKind::trackpad) {
            std::string line = "    pointer moves";
            for (const double counts : {1.0, 4.0, 16.0, 64.0}) {
                line += " " + decimals(hid.pointsPerCount(service.id, counts), 2);
            }
            invocation.session.print(line + " points per count at 1/4/16/64 counts a report");
        }
    }
    for (const auto& [key, value] : hid.systemProperties()) {
        invocation.session.print("  event system: " + key + " = " + value.compactDescription());
    }
}

} // namespace

void addInputCommands(std::vector<Command>& table) {
    table.push_back({"wheel", "wheel DEVICE NOTCHES [fast] [horizontal]",
                     "the wheel turns (positive: away from the user); fast: a spin", wheel});
    table.push_back({"scroll", "scroll DEVICE DY [DX]",
                     "a two-finger or Magic Mouse scroll with phases and momentum", scroll});
    table.push_back({"move", "move DEVICE DX DY [xCOUNT]",
                     "COUNT reports of relative counts at the device's rate", move});
    table.push_back({"settings", "settings WHAT VALUE",
                     "System Settings: natural-scrolling on|off, tracking-speed VALUE, double-click SECONDS, "
                     "linear on|off",
                     settings});
}

void addInputShows(Shows& shows) {
    shows.emplace_back("hid", showHid);
}

} // namespace sim::driver
