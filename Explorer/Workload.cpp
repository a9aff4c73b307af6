/*
 * Draws the explorer's random input: first a machine description as JSON, then one driver command
 * line at a time. The line is chosen by looking at the machine as it stands and drawing a kind of
 * step by weight, again if that kind has nothing to act on; waits, preference writes and menu
 * steps have their own helpers. A line is only a proposal: runOnce executes it and leaves it out
 * of the run when the driver refuses it. Each draw uses up numbers from the random stream, so an
 * added or removed draw changes what the same seed gives from there on.
 */
#include "Explorer/Workload.hpp"

#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/HID/Devices.hpp"
#include "Simulator/Input/Keyboard.hpp"
#include "Simulator/System/Menus.hpp"
#include "Simulator/System/StatusBar.hpp"
#include "Simulator/System/Workspace.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace explore {

namespace {

// Trimming stops at the decimal point, so whole numbers keep their own zeros: 10 is printed as
// 10.000, shrinks to "10." and then to 10. 0.5 gives 0.5, and 0.0004 rounds to 0.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    std::string shown = text;
    while (shown.back() == '0') {
        shown.pop_back();
    }
    if (shown.back() == '.') {
        shown.pop_back();
    }
    return shown;
}

// Only a space calls for quotes: a title such as Open at Login is wrapped so that it stays one
// argument of the command line.
std::string inQuotes(const std::string& text) {
    return text.find(' ') == std::string::npos ? text : "\"" + text + "\"";
}

const std::vector<std::string> applications = {"com.apple.finder",
                                               "com.apple.Safari",
                                               "com.google.Chrome",
                                               "com.apple.dt.Xcode",
                                               "com.apple.systempreferences",
                                               "org.mozilla.firefox"};

} // namespace

// A value listed twice is twice as likely, so a rate of 1000 comes up two times in five. Several
// rarer settings are written only when drawn and are otherwise absent from the JSON. runOnce skips
// this call when the plan brings its own machine, and the steps then start from the seed's first
// numbers instead of continuing after these.
nlohmann::json drawMachine(Random& random) {
    nlohmann::json machine = nlohmann::json::object();
    nlohmann::json devices = nlohmann::json::array();
    devices.push_back({{"name", "mouse"},
                       {"kind", "mouse"},
                       {"rate", random.pick(std::vector<int>{125, 500, 1000, 1000, 8000})},
                       {"dpi", random.pick(std::vector<int>{400, 400, 800, 1600, 3200})}});
    if (random.chance(0.2)) {
        devices.back()["clickTime"] = 0.5;
    }
    if (random.chance(0.8)) {
        devices.push_back({{"name", "trackpad"}, {"kind", "trackpad"}});
        if (random.chance(0.3)) {
            devices.back()["clickTime"] = 0.4;
        }
    }
    if (random.chance(0.3)) {
        devices.push_back({{"name", "magic"}, {"kind", "magic-mouse"}});
    }
    machine["devices"] = devices;
    machine["naturalScrolling"] = random.chance(0.6);
    machine["trackingSpeed"] =
        random.pick(std::vector<double>{0, 0.125, 0.5, 0.6875, 0.6875, 1, 1.5, 2.2, 3});
    machine["layout"] =
        random.pick({"us", "us", "us(dvorak)", "dvorak-qwerty", "de", "fr", "ch", "ru", "jp"});
    machine["keyboard"] = random.pick({"ansi", "ansi", "iso", "jis"});
    machine["frontmost"] =
        random.chance(0.1) ? nlohmann::json(nullptr) : nlohmann::json(random.pick(applications));
    // The weights add up to 10, so they read as 70, 20 and 10 percent: a draw of 7.5 passes the
    // first weight, leaves 0.5 and falls in the second, not-asked. The two permissions are drawn
    // separately, so one may be granted and the other denied.
    const auto permission = [&] {
        const auto drawn = random.weighted({7, 2, 1});
        return drawn == 0 ? "granted" : drawn == 1 ? "not-asked" : "denied";
    };
    machine["permissions"] = {{"accessibility", permission()}, {"inputMonitoring", permission()}};
    machine["answer"] = random.chance(0.8) ? "allow" : "deny";
    machine["revokedTap"] = random.pick({"times-out", "keeps-running", "stops"});
    // The workload and the model read this value too, so waits can be aimed at the timeout the
    // machine was given. Both fall back to 1.0 when a machine lacks the key.
    machine["tapTimeout"] = random.pick(std::vector<double>{1, 1, 0.5, 2});
    if (random.chance(0.1)) {
        machine["refuseMonitorClient"] = true;
    }
    if (random.chance(0.15)) {
        machine["downloadsWritable"] = false;
    }
    if (random.chance(0.1)) {
        machine["loginItemLaunch"] = true;
    }
    if (random.chance(0.1)) {
        machine["refuseNotificationPort"] = true;
    }
    if (random.chance(0.5)) {
        machine["bundle"] = "Tavrin.app"; // so that Open at Login can be switched
    }
    // Half the runs hand the turn among ready threads in an order drawn from the seed, so that
    // interleavings the first-come order never takes are tried too.
    if (random.chance(0.5)) {
        // The shift leaves 52 bits, few enough for a double to hold exactly, so the number
        // survives JSON tools that read numbers as doubles.
        machine["turnOrderSeed"] = random.next() >> 12;
    }
    if (random.chance(0.3)) {
        machine["timebase"] = "125/3";
        machine["timestamps"] = random.chance(0.5) ? "ticks" : "nanoseconds";
    }
    return machine;
}

Workload::Workload(Random& random, const nlohmann::json& machine) : random_(random) {
    tapTimeout_ = machine.value("tapTimeout", 1.0);
}

// The weights add up to 11.5, so about half the waits land near a known delay, a quarter last a
// tenth of a second or less, and the rest run up to a minute.
std::string Workload::wait() {
    // Often nothing, often about the program's own delays: a reapply 0.5 s after Accessibility
    // changed, 1.5 s after a new device, the tap timeout, the measurement panel's 4-s close.
    const double near[] = {0.5, 1.5, tapTimeout_, 4};
    switch (random_.weighted({3, 6, 1.5, 1})) {
    case 0:
        return "wait " + number(random_.pick(std::vector<double>{0, 0.001, 0.01, 0.1}));
    case 1: {
        const double base = near[random_.between(0, 3)];
        // Aims just before, at or just after a delay: base 1.5 with -0.001 gives "wait 1.499". The
        // floor of zero matters only for a given machine whose tapTimeout is under 0.01, as drawn
        // ones start at 0.5.
        return "wait " + number(std::max(0.0, base + random_.pick(std::vector<double>{-0.01, -0.001, 0, 0.001,
                                                                                      0.01, 0.1})));
    }
    case 2:
        return "wait " + number(random_.real(0, 10));
    default:
        return "wait " + number(random_.real(10, 60));
    }
}

// Of a hundred lines about 15 delete a key, 17 (a fifth of the remaining 85) write macOS' own
// settings and 68 set one of the program's keys. Measure and AskedAccessibility are deleted here
// but not set.
std::string Workload::defaultsWrite() {
    const std::string domain = "org.tavrin.Tavrin";
    if (random_.chance(0.15)) {
        const auto key = random_.pick({"Enabled", "NoAcceleration", "Scroll", "Buttons", "PointerSpeed",
                                       "SpeedScale", "HiddenFromMenuBar", "Measure", "AskedAccessibility"});
        return "defaults delete " + domain + " " + key;
    }
    if (random_.chance(0.2)) {
        // macOS' own settings, as another process writes them.
        switch (random_.between(0, 3)) {
        case 0:
            return "defaults write -g com.apple.mouse.scaling -float " +
                   random_.pick({"0", "0.5", "0.6875", "1", "2.5", "3", "-1", "7"});
        case 1:
            return "defaults write -g com.apple.swipescrolldirection " +
                   random_.pick({"-bool true", "-bool false", "-string no"});
        case 2:
            return "defaults write -g com.apple.mouse.linear " +
                   random_.pick({"-bool true", "-bool false", "-int 3"});
        default:
            return "defaults write -g com.apple.mouse.doubleClickThreshold " +
                   random_.pick({"-float 0.01", "-float 0.5", "-float 2", "-float 20", "-string slow"});
        }
    }
    const auto key = random_.pick({"Enabled", "NoAcceleration", "Scroll", "Buttons", "PointerSpeed",
                                   "SpeedScale", "PointerSpeed", "SpeedScale", "HiddenFromMenuBar"});
    std::string value;
    // pick returns a std::string, so this compares text and not pointers. Each list suits its kind
    // of key but mixes in wrong types and extremes, such as a word for a speed or 7 for a switch.
    if (key == "PointerSpeed" || key == "SpeedScale") {
        value = random_.pick({"-float 2", "-float 0.05", "-float 50", "-float -1", "-float 0", "-int 3",
                              "-float 1.5", "-float 0.7", "-string fast", "-bool true", "-float 1e300"});
    } else {
        value = random_.pick({"-bool true", "-bool false", "-bool false", "-int 0", "-int 1", "-int 7",
                              "-string yes", "-float 0.5"});
    }
    return "defaults write " + domain + " " + key + " " + value;
}

// Looks at the menu first and then picks a step that fits: open it, close it, or choose an entry
// by its title. With no visible status item there is nothing to open, so it asks for reopen
// instead.
std::string Workload::menuStep(sim::Machine& machine) {
    bool open = false;
    std::vector<std::string> titles;
    // The menu is read on the program's main thread, and only plain strings are carried out of it.
    // The results are used right after, so this relies on onMain returning once the block has run.
    machine.onMain([&] {
        auto& menus = machine.part<sim::Menus>();
        open = menus.isOpen();
        if (const auto menu = menus.openMenu()) {
            for (const auto& item : sim::Menus::describe(*menu)) {
                if (!item.separator && !item.title.empty() && !item.title.starts_with("Quit")) {
                    titles.push_back(item.title);
                }
            }
        }
    });
    if (!open) {
        const auto items = machine.part<sim::StatusBar>().items();
        if (items.empty() || !machine.part<sim::StatusBar>().state(items.front()).visible) {
            return "reopen";
        }
        return "menu";
    }
    // The empty test must come before the pick below, which would index past the end of an empty
    // list.
    if (titles.empty() || random_.chance(0.15)) {
        return "menu close";
    }
    auto title = random_.pick(titles);
    if (random_.chance(0.25)) {
        // Pressed through accessibility, with "..." for the ellipsis.
        const std::string ellipsis = "\xE2\x80\xA6";
        if (const auto at = title.find(ellipsis); at != std::string::npos) {
            // The ellipsis is three bytes in UTF-8, and all three must go; only the first one in
            // the title is replaced.
            title.replace(at, ellipsis.size(), "...");
        }
        return "press " + inQuotes(title);
    }
    return "click " + inQuotes(title);
}

std::string Workload::next(sim::Machine& machine) {
    auto& workspace = machine.part<sim::Workspace>();
    std::vector<sim::Device> mice;
    std::vector<sim::Device> surfaces;
    std::vector<sim::Device> all;
    for (const auto& device : machine.part<sim::DeviceRegistry>().devices()) {
        // A wheel mouse goes to mice and every other kind to surfaces; a magic mouse lands in
        // both, so it can be scrolled as well as moved and clicked.
        all.push_back(device);
        (device.description.kind == sim::DeviceKind::wheelMouse ? mice : surfaces).push_back(device);
        if (device.description.kind == sim::DeviceKind::magicMouse) {
            mice.push_back(device); // it moves the pointer and has buttons, but no wheel
        }
    }
    // The list must not be empty, which is why each case tests its list before it calls this.
    const auto pickName = [&](const std::vector<sim::Device>& from) {
        return random_.pick(from).description.name;
    };
    const bool asleep = workspace.isAsleep();
    if (asleep) {
        // A sleeping Mac: time passes, other processes write, and it wakes.
        const auto drawn = random_.weighted({5, 3, 2});
        return drawn == 0 ? "wake" : drawn == 1 ? wait() : defaultsWrite();
    }
    // The order here is the order of the weights below, matched by position. A new kind needs an
    // entry before kKinds, a weight at the same place, a case in the switch and a new count in the
    // assertion, which checks the enum and not the length of the weights.
    enum Kind {
        kWait,
        kWheel,
        kScroll,
        kMove,
        kHand,
        kPointer,
        kButton,
        kModifier,
        kActivate,
        kLayout,
        kPlug,
        kSleep,
        kSession,
        kPermission,
        kSettings,
        kDefaults,
        kMenu,
        kMeasure,
        kTap,
        kSignal,
        kQuit,
        kFault,
        kKinds
    };
    const std::vector<double> weights = {20, 12, 5, 5, 3,  2, 9, 3, 5,   2, 4,
                                         3,  3,  4, 4, 10, 9, 1, 2, 0.4, 1, 4};
    static_assert(kKinds == 22);
    // A continue inside the switch means the drawn kind has nothing to act on, and another is
    // drawn. The loop ends because kWait, the heaviest kind, needs nothing and returns at once.
    for (;;) {
        switch (static_cast<Kind>(random_.weighted(weights))) {
        case kWait:
            return wait();
        case kWheel: {
            std::vector<sim::Device> wheels;
            for (const auto& device : mice) {
                if (device.description.kind == sim::DeviceKind::wheelMouse) {
                    wheels.push_back(device);
                }
            }
            if (wheels.empty()) {
                continue;
            }
            const auto notches = random_.between(1, 5) * (random_.chance(0.5) ? 1 : -1);
            std::string line = "wheel " + pickName(wheels) + " " + std::to_string(notches);
            if (random_.chance(0.25)) {
                line += " fast";
            }
            if (random_.chance(0.2)) {
                line += " horizontal";
            }
            return line;
        }
        case kScroll:
            if (surfaces.empty()) {
                continue;
            }
            return "scroll " + pickName(surfaces) + " " + number(random_.real(-300, 300)) +
                   (random_.chance(0.3) ? " " + number(random_.real(-100, 100)) : "");
        case kMove:
            if (mice.empty()) {
                continue;
            }
            return "move " + pickName(mice) + " " + std::to_string(random_.between(-20, 20)) + " " +
                   std::to_string(random_.between(-20, 20)) + " x" + std::to_string(random_.between(1, 200));
        case kHand:
            if (mice.empty()) {
                continue;
            }
            return "hand " + pickName(mice) + " " + random_.pick({"slow", "normal", "fast"}) + " " +
                   number(random_.real(0.1, 3));
        case kPointer:
            return "pointer " + std::to_string(random_.between(0, 1500)) + " " +
                   std::to_string(random_.between(0, 980));
        case kButton: {
            if (mice.empty()) {
                continue;
            }
            const auto name = pickName(mice);
            const int button = static_cast<int>(random_.pick(std::vector<int>{3, 3, 4, 4, 2, 5}));
            // The name and button just drawn go unused when a held button is let go instead. The
            // entry is erased before the line runs, so a release the driver refuses is not tried
            // again.
            if (!buttonsDown_.empty() && random_.chance(0.5)) {
                const auto down = *buttonsDown_.begin();
                buttonsDown_.erase(buttonsDown_.begin());
                return "button " + down.first + " " + std::to_string(down.second) + " up";
            }
            if (random_.chance(0.15) && !buttonsDown_.contains({name, button})) {
                buttonsDown_.insert({name, button});
                return "button " + name + " " + std::to_string(button) + " down";
            }
            return "button " + name + " " + std::to_string(button);
        }
        case kModifier: {
            const auto modifier = random_.pick({"shift", "control", "option", "command"});
            const auto flag = sim::Keyboard::flagOf(*sim::modifierNamed(modifier));
            // Asks the keyboard itself and keeps no record, so the line flips whatever state the
            // modifier is in now.
            const bool held = (machine.part<sim::Keyboard>().heldFlags() & flag) != 0;
            return std::string(held ? "release " : "hold ") + modifier;
        }
        case kActivate:
            return "activate " + (random_.chance(0.1) ? std::string("none") : random_.pick(applications));
        case kLayout:
            return "layout " +
                   random_.pick({"us", "us(dvorak)", "dvorak-qwerty", "de", "fr", "ch", "ru", "jp"});
        case kPlug: {
            if (!all.empty() && random_.chance(0.45)) {
                return "unplug " + pickName(all);
            }
            const auto kind = random_.weighted({5, 2, 2});
            // The counter is shared by the kinds and unplugging does not wind it back, so the
            // names run usb1, pad2, usb3.
            const std::string name = std::string(kind == 0   ? "usb"
                                                 : kind == 1 ? "pad"
                                                             : "magic") +
                                     std::to_string(++plugged_);
            std::string line = "plug " + name;
            if (kind == 0) {
                line += " rate=" + std::to_string(random_.pick(std::vector<int>{125, 1000, 4000, 8000})) +
                        " dpi=" + std::to_string(random_.pick(std::vector<int>{400, 1200, 26000}));
            } else {
                line += kind == 1 ? " trackpad" : " magic-mouse";
            }
            return line;
        }
        case kSleep:
            return asleep ? "wake" : "sleep";
        case kSession:
            return workspace.isSessionActive() ? "session resign" : "session activate";
        case kPermission: {
            const auto what = random_.weighted({3, 3, 2});
            const auto permission = random_.pick({"accessibility", "accessibility", "input-monitoring"});
            if (what == 0) {
                return std::string("grant ") + permission;
            }
            if (what == 1) {
                return std::string("revoke ") + permission;
            }
            return std::string("answer ") + random_.pick({"allow", "deny"});
        }
        case kSettings:
            switch (random_.between(0, 3)) {
            case 0:
                return std::string("settings natural-scrolling ") + random_.pick({"on", "off"});
            case 1:
                return "settings tracking-speed " +
                       random_.pick({"0", "0.125", "0.5", "0.6875", "1", "1.7", "3"});
            case 2:
                return "settings double-click " + random_.pick({"0.15", "0.5", "1", "5"});
            default:
                return std::string("settings linear ") + random_.pick({"on", "off"});
            }
        case kDefaults:
            return defaultsWrite();
        case kMenu:
            return menuStep(machine);
        case kMeasure:
            if (random_.chance(0.5) && !mice.empty()) {
                return "hand " + pickName(mice) + " follow";
            }
            return "measure";
        case kTap:
            // A tap that listens for both kinds is counted twice, which does no harm as only zero
            // matters: with no live tap there is nothing to act on.
            if (machine.part<sim::WindowServer>().liveActiveTaps(sim::eventType::scrollWheel) +
                    machine.part<sim::WindowServer>().liveActiveTaps(sim::eventType::otherMouseDown) ==
                0) {
                continue;
            }
            return std::string("tap ") + random_.pick({"timeout", "user-input"});
        case kSignal:
            return std::string("signal ") + random_.pick({"TERM", "INT", "HUP"});
        case kQuit:
            // runOnce notices the quit before its next line and launches the program again on the
            // same home.
            return "quit";
        case kFault: {
            switch (random_.weighted({4, 2, 1, 1, 1, 0.5, 1})) {
            case 0: {
                if (mice.empty()) {
                    continue;
                }
                // Half of these refusals name no property, a third the curves key and a sixth the
                // click time.
                const auto key = random_.weighted({3, 2, 1});
                return "fault hid refuse " + pickName(mice) +
                       (key == 0   ? ""
                        : key == 1 ? " UserPointerAccelCurvesKey"
                                   : " HIDClickTime");
            }
            case 1:
                if (all.empty()) {
                    continue;
                }
                return "fault hid accept " + pickName(all);
            case 2:
                return std::string("fault hid-system ") + random_.pick({"refuse", "accept"});
            case 3:
                return std::string("fault monitor-client ") + random_.pick({"refuse", "accept"});
            case 4:
                return std::string("fault preferences ") + random_.pick({"refuse", "accept", "accept"});
            case 5:
                return "fault preferences damage";
            default:
                return std::string("fault login-item ") + random_.pick({"refuse", "accept"});
            }
        }
        // weighted returns at most 21 here, so no draw reaches this; it lets the switch name every
        // enumerator.
        case kKinds:
            break;
        }
    }
}

} // namespace explore
