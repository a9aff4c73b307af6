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

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace sim::driver {

namespace {

// Formats with a fixed number of decimals, rounded: 12.34 with one place becomes "12.3". snprintf
// cuts a longer text to the 63 characters the buffer has room for and still ends it with a NUL, so
// building the string from it stays within the array.
std::string decimals(double value, int places) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.*f", places, value);
    return text.data();
}

// Reads and checks the whole line before the first notch is sent, then alternates between giving
// ScrollDevices a part of the turn and letting that part's time pass.
void wheel(Invocation& invocation) {
    invocation.expectArguments(2, 4);
    const auto& device = invocation.argument(1, "DEVICE");
    // The 64-bit number is checked against the notch limits before the cast, so the narrowing to
    // int cannot change it.
    const auto notches = static_cast<int>(
        invocation.integer(2, "NOTCHES", -ScrollDevices::maximumNotches, ScrollDevices::maximumNotches));
    WheelSpeed speed = WheelSpeed::slow;
    ScrollAxis axis = ScrollAxis::vertical;
    // The options start at word 3 and may come in either order; without them the turn is slow and
    // vertical.
    for (std::size_t i = 3; i < invocation.words.size(); ++i) {
        const auto& option = invocation.words[i];
        if (option != "fast" && option != "horizontal") {
            throw CommandError(quotedWord(option) + " is not fast or horizontal");
        }
        // Looks for the same option among the words from 3 up to, but not including, `i`. The
        // search returns its end, position `i`, when there is none, so any other result is a
        // repeat: in `wheel M 5 fast fast` the second one, at 4, finds the first at 3. Starting at
        // 3 keeps a device that happens to be called "fast" from counting.
        if (std::find(invocation.words.begin() + 3, invocation.words.begin() + static_cast<std::ptrdiff_t>(i),
                      option) != invocation.words.begin() + static_cast<std::ptrdiff_t>(i)) {
            throw CommandError(option + " is given twice");
        }
        if (option == "fast") {
            speed = WheelSpeed::fast;
        } else {
            axis = ScrollAxis::horizontal;
        }
    }
    // The range check above has to admit 0 because it lies between the two limits, so it is turned
    // away separately. Past this point `total` is at least 1.
    if (notches == 0) {
        throw CommandError("NOTCHES must be a whole number " +
                           rangeText(std::int64_t{-ScrollDevices::maximumNotches},
                                     std::int64_t{ScrollDevices::maximumNotches}) +
                           " other than 0");
    }
    // The notches take their time; the next command comes after the last one. At a person's terminal
    // they go in steps, and a stop ends the turn after the notches of the step under way.
    const std::int64_t spacing = speed == WheelSpeed::fast ? fastNotchNanoseconds : slowNotchNanoseconds;
    // The count works on the magnitude, while the signed `notches` still goes to wheelPart for the
    // direction: for -5 the total is 5, and `sent` climbs from 0 to 5.
    const int total = std::abs(notches);
    int sent = 0;
    // The body runs at least once, so the device's error is found even when a stop has already
    // been asked for. When the command does not go in steps, nextReports gives the whole total and
    // one pass is enough.
    do {
        // A second divided by the spacing is the rate in notches a second: a spacing of 50,000,000
        // ns would give 20.
        const int step = invocation.nextReports(total - sent, static_cast<int>(1'000'000'000 / spacing));
        if (const auto error = invocation.machine.part<ScrollDevices>().wheelPart(device, notches, speed,
                                                                                  axis, sent, step)) {
            throw CommandError(*error);
        }
        // The clock moves by exactly the time of the notches just handed over, so the next part,
        // which starts at `sent`, follows on without a gap or an overlap.
        invocation.machine.advance(spacing * step);
        sent += step;
        invocation.progress("wheel " + device + ": " + std::to_string(sent) + " of " + std::to_string(total) +
                            " notches");
    } while (sent < total && !invocation.stopped());
    // Reached with notches left only after a stop, since the loop otherwise runs until all are
    // sent.
    if (sent < total) {
        invocation.session.print("  the wheel was stopped after " + std::to_string(sent) + " of " +
                                 std::to_string(total) + " notches");
    }
}

// Sends one gesture and then lets a fixed time pass. Unlike wheel and move it has no steps, so a
// stop request is not looked at here.
void scroll(Invocation& invocation) {
    invocation.expectArguments(2, 3);
    const auto& device = invocation.argument(1, "DEVICE");
    constexpr double largest = ScrollDevices::maximumPoints;
    const double dy = invocation.number(2, "DY", -largest, largest, "points");
    // The horizontal part is optional; left out, it is 0 and the scroll is purely vertical. The
    // vertical amount comes first on the line, the reverse of `move`.
    const double dx =
        invocation.words.size() > 3 ? invocation.number(3, "DX", -largest, largest, "points") : 0.0;
    if (const auto error = invocation.machine.part<ScrollDevices>().scroll(device, dy, dx)) {
        throw CommandError(*error);
    }
    // A gesture with its momentum lasts about a second and a half.
    invocation.machine.advanceSeconds(2);
}

// Sends `count` equal reports in one or more steps, adds up what each step did to the pointer, and
// reports the sum in a single line at the end.
void move(Invocation& invocation) {
    invocation.expectArguments(3, 4);
    const auto& device = invocation.argument(1, "DEVICE");
    constexpr int largest = MouseMotion::maximumCountsPerReport;
    // Both values are the counts of one report, not of the whole movement: `move M 3 4 x10` sends
    // 3,4 ten times.
    const auto dx = static_cast<int>(invocation.integer(2, "DX", -largest, largest, "counts a report"));
    const auto dy = static_cast<int>(invocation.integer(3, "DY", -largest, largest, "counts a report"));
    int count = 1;
    // The optional word is an x followed by the number: "x12" loses its first letter and "12" is
    // read as 12. The lower limit of 1 keeps the loop below from being given nothing to send.
    if (invocation.words.size() > 4) {
        const auto& repeat = invocation.words[4];
        if (!repeat.starts_with("x")) {
            throw CommandError(quotedWord(repeat) + " is not xCOUNT");
        }
        count = static_cast<int>(
            wholeNumberArgument(std::string_view(repeat).substr(1), "COUNT", 1, MouseMotion::maximumReports));
    }
    // The reports take their time; the next command comes after the last one, and so does the line
    // that sums them up. At a person's terminal they go in steps, and a stop ends them where they are.
    const auto found = invocation.machine.part<DeviceRegistry>().find(device);
    // A name the registry does not find gives a rate of 1, so the step can still be worked out; an
    // error that `move` returns is then thrown inside the loop.
    const int rate = found ? found->description.pollingHz : 1;
    MovementSummary summary;
    int sent = 0;
    do {
        const int reports = invocation.nextReports(count - sent, rate);
        // Filled in by `move` and read after its error has been ruled out, as the error path
        // throws before the pointer is used.
        std::shared_ptr<const MovementProgress<MovementSummary>> progress;
        if (const auto error =
                invocation.machine.part<MouseMotion>().move(device, dx, dy, reports, &progress)) {
            throw CommandError(*error);
        }
        // The step's duration is taken from the summary before the clock moves, but the figures
        // that are added up are read again afterwards, once the time of the reports has passed.
        invocation.machine.advance(progress->summary().nanoseconds);
        const MovementSummary step = progress->summary();
        summary.reports += step.reports;
        summary.nanoseconds += step.nanoseconds;
        summary.pointsX += step.pointsX;
        summary.pointsY += step.pointsY;
        // The position is replaced, not added: the distances of the steps sum up, while the
        // pointer is where the last step left it.
        summary.x = step.x;
        summary.y = step.y;
        sent += reports;
        invocation.progress("move " + device + ": " + std::to_string(sent) + " of " + std::to_string(count) +
                            " reports sent");
    } while (sent < count && !invocation.stopped());
    std::string line = device + " sent " + std::to_string(summary.reports) + " report" +
                       (summary.reports == 1 ? "" : "s") + " of " + std::to_string(dx) + "," +
                       std::to_string(dy) + " counts: the pointer moved " + decimals(summary.pointsX, 1) +
                       "," + decimals(summary.pointsY, 1) + " points to " + decimals(summary.x, 1) + "," +
                       decimals(summary.y, 1);
    // How far a count went, which is what the curves decide; and whether the screen's edge stopped the
    // pointer short of it.
    const double counts = std::hypot(dx, dy) * summary.reports;
    // `counts` is the length of one report times their number: 3,4 sent ten times is 50, and a
    // pointer that went 100 points gives "2.00 points a count". A movement of 0,0 has no counts,
    // and the test keeps it from dividing by zero.
    if (counts > 0) {
        line += ", " + decimals(std::hypot(summary.pointsX, summary.pointsY) / counts, 2) + " points a count";
    }
    const auto& settings = invocation.machine.settings();
    // Positions run from 0 to one less than the size, so on a screen 1440 points wide an x of 1439
    // is the right edge. The test looks at where the pointer ended and is skipped when the machine
    // has no screen.
    if (settings.hasScreen && (summary.x <= 0 || summary.y <= 0 || summary.x >= settings.screenWidth - 1 ||
                               summary.y >= settings.screenHeight - 1)) {
        line += " (the pointer stopped at the screen's edge)";
    }
    // As in `wheel`, reports are left over only after a stop; stopped at 30 of 100, the line says
    // 70 were unsent.
    if (sent < count) {
        line += "; it was stopped with " + std::to_string(count - sent) + " of " + std::to_string(count) +
                " reports unsent";
    }
    invocation.machine.report(LineKind::system, line);
}

// Shared by the check in onOrOff and by the completion in settingWords, so the words offered are
// the words accepted.
constexpr std::string_view onOrOffWords[] = {"on", "off"};

// Throws on anything outside the table. Whatever passes and is not "on" counts as off, so a third
// word in the table would need its own case here.
bool onOrOff(const Invocation& invocation, std::size_t index) {
    const auto& value = invocation.argument(index, "on or off");
    if (std::find(std::begin(onOrOffWords), std::end(onOrOffWords), value) == std::end(onOrOffWords)) {
        throw CommandError("\"" + value + "\" is not on or off");
    }
    return value == "on";
}

// The preference is written before the notification is posted, so an observer that reads the
// setting on being told finds the new value. The value is word 2, since word 1 is the setting's
// name.
void naturalScrolling(Invocation& invocation) {
    const bool on = onOrOff(invocation, 2);
    invocation.machine.part<PreferencesStore>().setValueAsOtherProcess(globalDomain, naturalScrollingKey, on);
    invocation.machine.report(LineKind::system, std::string("natural scrolling turned ") +
                                                    (on ? "on" : "off") + " in System Settings");
    invocation.machine.part<NotificationBus>().post(
        NotificationChannel::distributed, PostedNotification("SwipeScrollDirectionDidChangeNotification"));
}

// Writes the preference alone: this setting posts no notification and sets no HID property here.
void trackingSpeed(Invocation& invocation) {
    const double speed = invocation.number(2, "the tracking speed", 0, 3);
    invocation.machine.part<PreferencesStore>().setValueAsOtherProcess(globalDomain, trackingSpeedKey, speed);
    invocation.machine.report(LineKind::system,
                              "tracking speed set to " + shortestReal(speed) + " in System Settings");
}

// One setting lands in two places with different units: the preference holds seconds, the event
// system's property whole nanoseconds.
void doubleClick(Invocation& invocation) {
    const double seconds = invocation.number(2, "the double-click time", 0, 10, "seconds");
    // The range check includes its lower end, so 0 passes it and is refused here, before either
    // place is written.
    if (seconds == 0) {
        throw CommandError("the double-click time must be above 0 seconds");
    }
    invocation.machine.part<PreferencesStore>().setValueAsOtherProcess(globalDomain, doubleClickThresholdKey,
                                                                       seconds);
    // 0.5 seconds becomes 500,000,000. Rounding instead of cutting off matters because a decimal
    // fraction is often stored slightly below its value and would lose a nanosecond.
    invocation.machine.part<HIDEventSystem>().setSystemProperty(
        clickTimeKey, static_cast<std::int64_t>(std::llround(seconds * 1e9)));
    invocation.machine.report(LineKind::system,
                              "double-click speed set to " + shortestReal(seconds) + " s in System Settings");
}

// Writes the preference, then sets the property on each service the event system lists at that
// moment. A service that appears later is not reached by this loop.
void linear(Invocation& invocation) {
    const bool on = onOrOff(invocation, 2);
    auto& hid = invocation.machine.part<HIDEventSystem>();
    invocation.machine.part<PreferencesStore>().setValueAsOtherProcess(globalDomain, linearPointerKey, on);
    for (const auto& service : hid.services()) {
        // Trackpads keep their properties as they are; the setting is about pointing devices that
        // send counts.
        if (service.kind != DeviceKind::trackpad) {
            hid.setServiceProperty(service.id, linearScalingKey, on ? 1 : 0);
        }
    }
    invocation.machine.report(LineKind::system, std::string("linear pointer scaling turned ") +
                                                    (on ? "on" : "off") + " in System Settings");
}

// What System Settings lets the `settings` command change: each setting's name, whether it is
// switched on or off (or takes a number), and what changing it does.
struct Setting {
    std::string_view name;
    // Read by completion, which offers on and off for such a setting and nothing for one that
    // takes a number.
    bool switched;
    // Gets the whole command line and reads its value from word 2 itself, range check included.
    void (*change)(Invocation&);
};
// Both the dispatch in `settings` and the completion go through this table, so a new row works in
// both. The error texts and the command's help name the settings by hand and have to be extended
// with it.
constexpr Setting settingsTable[] = {
    {"natural-scrolling", true, naturalScrolling},
    {"tracking-speed", false, trackingSpeed},
    {"double-click", false, doubleClick},
    {"linear", true, linear},
};

// System Settings writes the user's global preference, then tells whom it concerns.
void settings(Invocation& invocation) {
    // Checked once for all the settings, so the functions in the table need not count their
    // arguments.
    invocation.expectArguments(2, 2);
    const auto& what = invocation.argument(1, "natural-scrolling, tracking-speed, double-click or linear");
    for (const auto& setting : settingsTable) {
        if (setting.name == what) {
            setting.change(invocation);
            return;
        }
    }
    throw CommandError("\"" + what + "\" is not natural-scrolling, tracking-speed, double-click or linear");
}

// The settings' names, then the values of a setting switched on or off.
std::optional<std::vector<std::string>> settingWords(const std::vector<std::string>& typed,
                                                     const KnownNames&) {
    // After {"settings"} the list holds the four names; after {"settings", "linear"} it is on and
    // off; after {"settings", "double-click"} it stays empty, as a number cannot be offered.
    std::vector<std::string> words;
    for (const auto& setting : settingsTable) {
        if (typed.size() == 1) {
            words.emplace_back(setting.name);
        } else if (typed.size() == 2 && typed[1] == setting.name && setting.switched) {
            words.assign(std::begin(onOrOffWords), std::end(onOrOffWords));
        }
    }
    return words;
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
    // Reached by a value outside the enumeration. Having no default case lets a compiler point out
    // a kind added later without a name.
    return "?";
}

// A property's value with its unit beside it, where a person would not read the raw number: the
// resolution in 16.16 fixed point, times in nanoseconds.
std::string withUnit(std::string_view key, const PropertyList& value) {
    // The raw value is kept in front and the unit is added to it. Values that are not numbers, and
    // booleans, come back without one.
    std::string text = value.compactDescription();
    const auto number = value.numberValue();
    if (!number || value.isBoolean()) {
        return text;
    }
    // In 16.16 fixed point the whole part sits above the lower 16 bits, so 26214400 divided by
    // 65536 reads as 400 dpi. For the click time, 500000000 ns divided by a million reads as 500
    // ms.
    if (key == pointerResolutionKey) {
        text += " (" + shortestReal(*number / 65536.0) + " dpi)";
    } else if (key == clickTimeKey) {
        text += " (" + shortestReal(*number / 1e6) + " ms)";
    } else if (key == linearScalingKey) {
        text += *number != 0 ? " (on: the pointer scales with the slider, no curves)" : " (off: curves)";
    }
    return text;
}

// Gives a text such as "mouse, 125 Hz, 400 dpi". The resolution is left out for a trackpad. Used
// by both `show devices` and `show hid`.
std::string deviceDetails(const DeviceDescription& description) {
    std::string details = kindName(description.kind) + ", " + std::to_string(description.pollingHz) + " Hz";
    if (description.kind != DeviceKind::trackpad) {
        details += ", " + std::to_string(description.dpi) + " dpi";
    }
    return details;
}

// Prints each service with its properties, then a sample of how the pointer answers to it, and the
// event system's own properties last.
void showHid(Invocation& invocation) {
    auto& hid = invocation.machine.part<HIDEventSystem>();
    auto& devices = invocation.machine.part<DeviceRegistry>();
    for (const auto& service : hid.services()) {
        std::string title = "?";
        std::string details;
        // A service carries no description, so its device is looked up by the id they share. One
        // without a matching device is titled "?" and has no details.
        for (const auto& device : devices.devices()) {
            if (device.id == service.id) {
                title = device.description.name;
                details = " (" + deviceDetails(device.description) + ")";
            }
        }
        invocation.session.print("  " + title + details);
        bool curves = false;
        for (const auto& [key, value] : service.properties) {
            // The curves are summed up as a number instead of being printed in full. A value that
            // is not an array counts as 0 curves, yet still marks the property as set, so the "not
            // set" line below does not appear.
            if (key == userCurvesKey) {
                const auto* set = value.array();
                const std::size_t size = set == nullptr ? 0 : set->size();
                invocation.session.print("    " + key + " = " + std::to_string(size) + " curves");
                curves = true;
                continue;
            }
            // Left out of the listing; the title line already names the device.
            if (key == productKey || key == usagePairsKey) {
                continue;
            }
            invocation.session.print("    " + key + " = " + withUnit(key, value));
        }
        if (service.kind != DeviceKind::trackpad) {
            if (!curves) {
                invocation.session.print("    " + std::string(userCurvesKey) + " not set: macOS' own curves");
            }
            std::string line = "    pointer:";
            // Asks for the points per count at four report sizes, which shows acceleration as
            // rising figures. The order must match the 1/4/16/64 in the text printed after them.
            for (const double counts : {1.0, 4.0, 16.0, 64.0}) {
                line += " " + decimals(hid.pointsPerCount(service.id, counts), 2);
            }
            invocation.session.print(line + " points for each count of this device when a report holds "
                                            "1/4/16/64 counts");
        }
    }
    for (const auto& [key, value] : hid.systemProperties()) {
        invocation.session.print("  event system: " + key + " = " + withUnit(key, value));
    }
}

// Goes through the devices twice, first for the longest name, then to print. Padding to that width
// plus two lines up the details: with names of 5 and 11 letters, 8 and 2 blanks follow.
void showDevices(Invocation& invocation) {
    const auto devices = invocation.machine.part<DeviceRegistry>().devices();
    std::size_t width = 0;
    for (const auto& device : devices) {
        width = std::max(width, device.description.name.size());
    }
    for (const auto& device : devices) {
        const auto& name = device.description.name;
        invocation.session.print("  " + name + std::string(width - name.size() + 2, ' ') +
                                 deviceDetails(device.description));
    }
    if (devices.empty()) {
        invocation.session.print("  (no devices are plugged in)");
    }
}

} // namespace

// After each push_back, `table.back()` is the entry just added, so its completion data has to be
// set before the next one is pushed. The three device commands narrow DEVICE with a test of the
// kind, so completion offers devices that can do what the command asks.
void addInputCommands(std::vector<Command>& table) {
    table.push_back({"wheel", "wheel DEVICE NOTCHES [fast] [horizontal]",
                     "the wheel turns (positive: away from the user); fast: a spin", wheel});
    table.back().takesDevice = hasWheel;
    table.push_back({"scroll", "scroll DEVICE DY [DX]",
                     "a two-finger or Magic Mouse scroll with phases and momentum", scroll});
    table.back().takesDevice = hasTouchSurface;
    table.push_back({"move", "move DEVICE DX DY [xCOUNT]",
                     "COUNT reports of relative counts at the device's rate", move});
    table.back().takesDevice = sendsCounts;
    // The help's first line is what the list of commands shows and must make sense alone; `help
    // settings` prints the lines after it as well.
    table.push_back({"settings", "settings WHAT VALUE",
                     "System Settings: natural-scrolling on|off, tracking-speed VALUE, double-click SECONDS, "
                     "linear on|off\n"
                     "natural-scrolling on|off: the scroll direction (on: content follows the fingers)\n"
                     "tracking-speed VALUE: the tracking-speed slider, from 0 to 3 (0.6875 by default)\n"
                     "double-click SECONDS: the double-click time, above 0 and up to 10 seconds\n"
                     "linear on|off: linear pointer scaling in place of the acceleration curves\n"
                     "for example: settings tracking-speed 1.5",
                     settings});
    table.back().words = settingWords;
}

// Both entries only read the machine and print, so they can be shown at any point of a script
// without letting time pass.
void addInputShows(Shows& shows) {
    shows.push_back({"devices", "the devices plugged in: kind, polling rate, resolution", showDevices});
    shows.push_back({"hid",
                     "every HID service's properties, in their units, and how far the device moves the "
                     "pointer",
                     showHid});
}

} // namespace sim::driver
