#include "Explorer/Model.hpp"

#include "Explorer/Curves.hpp"

#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/Input/Keyboard.hpp"
#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/System/Menus.hpp"
#include "Simulator/System/Privacy.hpp"
#include "Simulator/System/UserFiles.hpp"
#include "Simulator/System/Workspace.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace explore {

namespace {

constexpr std::string_view programDomain = "org.tavrin.Tavrin";
constexpr double arrivalDelay = 1.5;
constexpr double accessibilityDelay = 0.5;
constexpr double slack = 0.01;
constexpr std::uint64_t modifierMask =
    sim::eventFlag::shift | sim::eventFlag::control | sim::eventFlag::option | sim::eventFlag::command;

// A stored switch as the program reads it: a boolean, or a number holding 0 or 1; anything else is
// the default.
bool storedBool(const std::optional<::PropertyList>& value, bool fallback) {
    if (!value) {
        return fallback;
    }
    if (const auto* flag = value->boolean()) {
        return *flag;
    }
    if (const auto number = value->numberValue(); number && (*number == 0 || *number == 1)) {
        return *number == 1;
    }
    return fallback;
}

bool isMouse(sim::DeviceKind kind) {
    return kind == sim::DeviceKind::wheelMouse || kind == sim::DeviceKind::magicMouse;
}

// macOS' own curves: none, or the empty list that puts them back.
bool macOSCurves(const std::optional<::PropertyList>& curves) {
    return !curves || (curves->array() != nullptr && curves->array()->empty());
}

std::string shown(const std::optional<::PropertyList>& value) {
    if (!value) {
        return "(none)";
    }
    auto text = value->compactDescription();
    return text.size() > 160 ? text.substr(0, 160) + "..." : text;
}

bool isSwitchKey(std::string_view key) {
    return key == "Enabled" || key == "NoAcceleration" || key == "Scroll" || key == "Buttons";
}

bool isTuningKey(std::string_view key) {
    return key == "PointerSpeed" || key == "SpeedScale";
}

Delivery deliveryOf(const std::string& application, const sim::Event& event) {
    Delivery d;
    d.application = application;
    d.type = event.type;
    d.flags = event.flags;
    using namespace sim::eventField;
    if (event.type == sim::eventType::scrollWheel) {
        d.lines1 = event.integerField(scrollDeltaAxis1);
        d.lines2 = event.integerField(scrollDeltaAxis2);
        d.fixed1 = event.doubleField(scrollFixedPtDeltaAxis1);
        d.fixed2 = event.doubleField(scrollFixedPtDeltaAxis2);
        d.points1 = event.integerField(scrollPointDeltaAxis1);
        d.points2 = event.integerField(scrollPointDeltaAxis2);
        d.continuous = event.integerField(scrollIsContinuous);
        d.phase = event.integerField(scrollPhase);
        d.momentum = event.integerField(scrollMomentumPhase);
    } else if (event.type == sim::eventType::otherMouseDown || event.type == sim::eventType::otherMouseUp) {
        d.button = event.integerField(mouseButtonNumber);
    } else if (event.type == sim::eventType::keyDown || event.type == sim::eventType::keyUp) {
        d.key = event.integerField(keyboardKeycode);
    }
    return d;
}

std::string describeDeliveries(const std::vector<Delivery>& deliveries) {
    std::ostringstream out;
    for (const auto& d : deliveries) {
        out << " [" << sim::typeName(d.type);
        if (d.type == sim::eventType::scrollWheel) {
            out << " lines=" << d.lines1 << "," << d.lines2 << " fixed=" << d.fixed1 << "," << d.fixed2
                << " points=" << d.points1 << "," << d.points2 << " continuous=" << d.continuous;
        } else if (d.button != 0) {
            out << " button=" << d.button;
        } else if (d.key != 0 || d.type == sim::eventType::keyDown) {
            out << " key=" << d.key;
        }
        out << " flags=0x" << std::hex << d.flags << std::dec << "]";
    }
    return out.str();
}

} // namespace

double Model::now(sim::Machine& machine) const {
    return static_cast<double>(machine.scheduler().continuousNow()) / 1e9;
}

bool Model::readNatural(sim::Machine& machine) const {
    const auto value =
        machine.part<sim::PreferencesStore>().value(sim::globalDomain, "com.apple.swipescrolldirection");
    return value && value->boolean() ? *value->boolean() : true;
}

Model::Switches Model::stored(sim::Machine& machine) const {
    auto& preferences = machine.part<sim::PreferencesStore>();
    Switches s;
    s.motion = storedBool(preferences.value(programDomain, "Enabled"), true);
    s.noAcceleration = storedBool(preferences.value(programDomain, "NoAcceleration"), false);
    s.scroll = storedBool(preferences.value(programDomain, "Scroll"), true);
    s.buttons = storedBool(preferences.value(programDomain, "Buttons"), true);
    return s;
}

void Model::forcedReapply(sim::Machine& machine) {
    effective_ = stored(machine);
    pendingPossible_ = anyRefusal();
}

void Model::unforcedReapply(sim::Machine& machine) {
    const auto now = stored(machine);
    if (pendingPossible_) {
        if (effective_ &&
            (effective_->motion != now.motion || effective_->noAcceleration != now.noAcceleration)) {
            effective_.reset(); // applied again only if the last apply had failed
            return;
        }
        pendingPossible_ = anyRefusal();
    }
    if (effective_) {
        effective_->scroll = now.scroll;
        effective_->buttons = now.buttons;
    }
}

std::vector<Delivery> Model::takeDeliveries() {
    const std::lock_guard guard(deliveriesMutex_);
    std::vector<Delivery> taken;
    taken.swap(deliveries_);
    return taken;
}

void Model::launched(sim::Machine& machine) {
    machine.part<sim::WindowServer>().setDeliveryObserver(
        [this](const std::string& application, const sim::Event& event) {
            if (event.type == sim::eventType::mouseMoved || event.type == sim::eventType::leftMouseDragged ||
                event.type == sim::eventType::rightMouseDragged ||
                event.type == sim::eventType::otherMouseDragged) {
                return;
            }
            const std::lock_guard guard(deliveriesMutex_);
            if (deliveries_.size() < 100'000) {
                deliveries_.push_back(deliveryOf(application, event));
            }
        });
    refusing_.clear();
    frozen_.clear();
    knownServices_.clear();
    for (const auto id : machine.part<sim::HIDEventSystem>().serviceIds()) {
        knownServices_.insert(id);
    }
    sessionActive_ = machine.part<sim::Workspace>().isSessionActive();
    asleep_ = false;
    frontmost_ = machine.part<sim::Workspace>().frontmost();
    forcedReapply(machine);
    programNatural_ = readNatural(machine);
    // The devices present at launch arrive too: their reapply comes 1.5 s later.
    lastArrival_ = now(machine);
    arrivalPending_ = true;
    switchesWrittenSinceArrival_ = false;
    uncertainUntil_ = 0;
    lastTapFault_ = -100;
    slowArmed_ = false;
    menuFresh_ = false;
    heldModifiers_ = 0;
    lastFlagsChanged_.reset();
    machine.part<sim::HIDEventSystem>().clearWrites();
    takeDeliveries();
}

void Model::before(sim::Machine& machine, const std::vector<std::string>& words) {
    takeDeliveries();
    auto& windowServer = machine.part<sim::WindowServer>();
    const auto type = words[0] == "button" ? sim::eventType::otherMouseDown : sim::eventType::scrollWheel;
    tapLiveBefore_ = windowServer.liveActiveTaps(type) > 0;
    accessibilityBefore_ = machine.part<sim::Privacy>().isGranted(sim::Permission::accessibility);
    effectiveBefore_ = effective_;
    storedBefore_ = stored(machine);
    tuningBefore_.clear();
    auto& preferences = machine.part<sim::PreferencesStore>();
    for (const char* key : {"PointerSpeed", "SpeedScale"}) {
        tuningBefore_.push_back(preferences.value(programDomain, key));
    }
}

std::optional<Violation> Model::after(sim::Machine& machine, const std::vector<std::string>& words) {
    const double t = now(machine);
    const auto& command = words[0];
    auto& hid = machine.part<sim::HIDEventSystem>();
    const auto arg = [&](std::size_t i) { return i < words.size() ? words[i] : std::string(); };

    if (command == "sleep") {
        asleep_ = true;
    } else if (command == "wake") {
        if (asleep_) {
            // macOS starts every service from its defaults after wake, and the program reapplies.
            for (auto& [id, value] : frozen_) {
                value.reset();
            }
            programNatural_ = readNatural(machine);
            forcedReapply(machine);
        }
        asleep_ = false;
    } else if (command == "session") {
        sessionActive_ = arg(1) == "activate";
        if (sessionActive_) {
            programNatural_ = readNatural(machine);
        }
        forcedReapply(machine);
    } else if (command == "plug") {
        lastArrival_ = t;
        arrivalPending_ = true;
        switchesWrittenSinceArrival_ = false;
    } else if (command == "click" || command == "press") {
        const auto title = arg(1);
        // A switched row reapplies with force; a greyed one ignores the click.
        if (storedBefore_ && !(stored(machine) == *storedBefore_)) {
            forcedReapply(machine);
        }
    } else if (command == "menu") {
        if (arg(1) == "close") {
            menuFresh_ = false;
        } else {
            menuFresh_ = true;
            unforcedReapply(machine);
        }
    } else if (command == "defaults" && (arg(1) == "write" || arg(1) == "delete") &&
               arg(2) == programDomain) {
        const auto key = arg(3);
        if (isSwitchKey(key)) {
            menuFresh_ = false;
            switchesWrittenSinceArrival_ = true;
            if (t < uncertainUntil_) {
                effective_.reset();
            }
        } else if (isTuningKey(key)) {
            auto& preferences = machine.part<sim::PreferencesStore>();
            const auto before = tuningBefore_[key == "PointerSpeed" ? 0 : 1];
            const auto nowValue = preferences.value(programDomain, key);
            const bool changed =
                before.has_value() != nowValue.has_value() ||
                (before && nowValue && !(before->kind() == nowValue->kind() && *before == *nowValue));
            if (changed) {
                forcedReapply(machine);
            } else if (effective_) {
                const auto s = stored(machine);
                if (s.motion != effective_->motion || s.noAcceleration != effective_->noAcceleration) {
                    effective_.reset();
                }
            }
        }
    } else if (command == "grant" || command == "revoke") {
        if (arg(1) == "accessibility") {
            uncertainUntil_ = t + accessibilityDelay + slack;
            lastTapFault_ = t;
            unforcedReapply(machine);
        }
    } else if (command == "activate") {
        const auto front = machine.part<sim::Workspace>().frontmost();
        if (frontmost_ == "com.apple.systempreferences" && front != frontmost_) {
            programNatural_ = readNatural(machine);
            forcedReapply(machine);
        }
        frontmost_ = front;
    } else if (command == "tap") {
        lastTapFault_ = t;
        // The next event through the tap waits out the timeout and passes as it came.
        slowArmed_ = slowArmed_ || arg(1) == "timeout";
    } else if (command == "settings" && arg(1) == "natural-scrolling") {
        // System Settings posts its notification, and the program reads the setting again.
        programNatural_ = readNatural(machine);
    } else if (command == "fault" && arg(1) == "hid") {
        const auto product = arg(3);
        if (arg(2) == "refuse") {
            std::optional<std::string> key;
            if (words.size() > 4) {
                key = words[4];
            }
            refusing_[product] = key;
            pendingPossible_ = true;
        } else {
            refusing_.erase(product);
        }
    }
    if (arrivalPending_ && t >= lastArrival_ + arrivalDelay + slack) {
        arrivalPending_ = false;
        if (switchesWrittenSinceArrival_) {
            effective_.reset();
        } else {
            forcedReapply(machine);
        }
    }
    // Services that refuse the curves keep what they held when the refusal began; a new one starts
    // from macOS' defaults.
    for (const auto& service : hid.services()) {
        const bool fresh = knownServices_.insert(service.id).second;
        const auto product = service.properties.find(std::string(sim::productKey));
        if (product == service.properties.end() || product->second.string() == nullptr) {
            continue;
        }
        const auto refusal = refusing_.find(*product->second.string());
        const bool freezes =
            refusal != refusing_.end() && (!refusal->second || *refusal->second == sim::userCurvesKey);
        if (!freezes) {
            frozen_.erase(service.id);
            continue;
        }
        if (!frozen_.contains(service.id)) {
            const auto curves = service.properties.find(std::string(sim::userCurvesKey));
            frozen_[service.id] = fresh || curves == service.properties.end()
                                      ? std::nullopt
                                      : std::optional<::PropertyList>(curves->second);
        }
    }

    auto deliveries = takeDeliveries();
    if (auto violation = checkServices(machine, false)) {
        return violation;
    }
    // The wheel and button checks read this step's deliveries.
    stepDeliveries_ = std::move(deliveries);
    if (slowArmed_ && (command == "wheel" || command == "button")) {
        if (!tapLiveBefore_ || !sessionActive_ || asleep_) {
            return checkModifiers(machine); // the event did not meet the tap: the slow callback waits
        }
        // This step's first event met the slow callback: the tap was disabled and enabled again.
        slowArmed_ = false;
        lastTapFault_ = t;
        return checkModifiers(machine);
    }
    if (command == "wheel") {
        if (auto violation = checkWheelDeliveries(machine, words)) {
            return violation;
        }
    } else if (command == "scroll") {
        if (auto violation = checkScroll(words)) {
            return violation;
        }
    } else if (command == "button" && words.size() == 3) {
        if (auto violation = checkButton(machine, words)) {
            return violation;
        }
    }
    if (auto violation = checkModifiers(machine)) {
        return violation;
    }
    if (auto violation = checkMenu(machine)) {
        return violation;
    }
    if (command == "hand" || command == "measure") {
        if (auto violation = checkFiles(machine)) {
            return violation;
        }
    }
    return std::nullopt;
}

std::optional<Violation> Model::quitted(sim::Machine& machine) {
    takeDeliveries();
    if (auto violation = checkServices(machine, true)) {
        return violation;
    }
    return checkFiles(machine);
}

std::optional<Violation> Model::checkServices(sim::Machine& machine, bool programGone) {
    auto& hid = machine.part<sim::HIDEventSystem>();
    const double t = now(machine);
    const auto services = hid.services();
    // A trackpad is never given curves or the linear flag.
    check();
    for (const auto& write : hid.writes()) {
        if (write.key != sim::userCurvesKey && write.key != sim::linearScalingKey) {
            continue;
        }
        for (const auto& service : services) {
            if (service.id == write.serviceId && service.kind == sim::DeviceKind::trackpad) {
                return Violation{"trackpad-untouched", write.target + " was written " + write.key};
            }
        }
    }
    hid.clearWrites();

    const bool settled = effective_ && !pendingPossible_ && !asleep_ && !arrivalPending_ &&
                         t >= lastArrival_ + arrivalDelay + slack && t >= uncertainUntil_;
    const bool shaped = effective_ && effective_->motion && sessionActive_;
    auto& preferences = machine.part<sim::PreferencesStore>();
    const auto scale = tuning(preferences.value(programDomain, "SpeedScale"));
    const auto speed = tuning(preferences.value(programDomain, "PointerSpeed"));
    std::optional<::PropertyList> expected;
    if (settled && shaped && scale && speed) {
        expected = expectedCurves(!effective_->noAcceleration, *scale, *speed);
    }
    for (const auto& service : services) {
        if (!isMouse(service.kind)) {
            continue;
        }
        const auto productAt = service.properties.find(std::string(sim::productKey));
        const std::string product = productAt != service.properties.end() && productAt->second.string()
                                        ? *productAt->second.string()
                                        : "?";
        const auto curvesAt = service.properties.find(std::string(sim::userCurvesKey));
        const std::optional<::PropertyList> curves = curvesAt == service.properties.end()
                                                         ? std::nullopt
                                                         : std::optional<::PropertyList>(curvesAt->second);
        if (const auto frozen = frozen_.find(service.id); frozen != frozen_.end()) {
            check();
            if (curves != frozen->second) {
                return Violation{"refused-service", product + " refuses writes, so it must hold " +
                                                        shown(frozen->second) +
                                                        " (what it held, or macOS' defaults "
                                                        "after wake), but it holds " +
                                                        shown(curves)};
            }
            continue;
        }
        if (refusing_.contains(product)) {
            continue;
        }
        if (programGone || (settled && !shaped)) {
            check();
            if (!macOSCurves(curves)) {
                return Violation{"macos-settings",
                                 product + (programGone ? " after quit" : " with the pointer macOS'") +
                                     " holds curves " + shown(curves)};
            }
        } else if (expected) {
            check();
            if (curves != expected) {
                return Violation{"curves", product + " holds " + shown(curves) + " where the model expects " +
                                               shown(expected) + " (" +
                                               (effective_->noAcceleration ? "constant speed" : "precision") +
                                               ")"};
            }
        }
    }
    return std::nullopt;
}

bool Model::tapClean(sim::Machine& machine, std::uint32_t type, bool wanted) {
    const double t = now(machine);
    const bool tapLive = machine.part<sim::WindowServer>().liveActiveTaps(type) > 0;
    const bool granted = machine.part<sim::Privacy>().isGranted(sim::Permission::accessibility);
    return !asleep_ && sessionActive_ && tapLiveBefore_ && tapLive && granted && accessibilityBefore_ &&
           effectiveBefore_ && effective_ && wanted && t - lastTapFault_ > tapTimeout_ + 1 &&
           t >= uncertainUntil_;
}

std::optional<Violation> Model::checkWheelDeliveries(sim::Machine& machine,
                                                     const std::vector<std::string>& words) {
    const auto& deliveries = stepDeliveries_;
    const bool wanted = effectiveBefore_ && effective_ && effectiveBefore_->scroll && effective_->scroll;
    if (!tapClean(machine, sim::eventType::scrollWheel, wanted)) {
        return std::nullopt;
    }
    const int notches = std::stoi(words[2]);
    bool fast = false;
    bool horizontal = false;
    for (std::size_t i = 3; i < words.size(); ++i) {
        fast = fast || words[i] == "fast";
        horizontal = horizontal || words[i] == "horizontal";
    }
    // The program turns the sign that reached it by its own reading of natural scrolling; the wheel
    // flips it by the setting as the device finds it. Where a write from another process changed the
    // setting unannounced, the two differ and so does the direction.
    const auto global =
        machine.part<sim::PreferencesStore>().value(sim::globalDomain, "com.apple.swipescrolldirection");
    const bool deviceNatural = global && global->boolean() ? *global->boolean() : true;
    const bool known = !global || global->boolean() != nullptr;
    const int sign = (notches > 0 ? 1 : -1) * (deviceNatural == programNatural_ ? 1 : -1);
    std::size_t wheels = 0;
    check();
    for (const auto& d : deliveries) {
        if (d.type != sim::eventType::scrollWheel || d.continuous != 0) {
            continue; // a gesture's momentum may still be running
        }
        ++wheels;
        const bool right = horizontal
                               ? (d.lines1 == 0 && std::abs(d.lines2) == 3 && std::abs(d.points2) == 30 &&
                                  std::abs(d.fixed2) == 3.0 && d.lines2 * d.points2 > 0)
                               : (d.lines2 == 0 && std::abs(d.lines1) == 3 && std::abs(d.points1) == 30 &&
                                  std::abs(d.fixed1) == 3.0 && (!known || d.lines1 == 3 * sign));
        if (!right || d.continuous != 0) {
            return Violation{"wheel-lines", "a notch of " + words[1] + " arrived as" +
                                                describeDeliveries({d}) + " where three lines " +
                                                (sign > 0 ? "up" : "down") + " were due"};
        }
    }
    if (fast ? wheels == 0 : wheels != static_cast<std::size_t>(std::abs(notches))) {
        return Violation{"wheel-lines", std::to_string(std::abs(notches)) + " notches gave " +
                                            std::to_string(wheels) +
                                            " scroll events:" + describeDeliveries(deliveries)};
    }
    return std::nullopt;
}

std::optional<Violation> Model::checkScroll(const std::vector<std::string>&) {
    check();
    for (const auto& d : stepDeliveries_) {
        // A gesture's events (with a phase or a momentum phase) pass as they came: continuous, and not
        // made into three lines.
        if (d.type != sim::eventType::scrollWheel || (d.phase == 0 && d.momentum == 0)) {
            continue;
        }
        const bool converted =
            std::abs(d.lines1) == 3 && std::abs(d.points1) == 30 && std::abs(d.fixed1) == 3.0;
        if (d.continuous != 1 || converted) {
            return Violation{"continuous-untouched",
                             "a gesture scroll arrived as" + describeDeliveries({d}) + ", changed"};
        }
    }
    return std::nullopt;
}

std::optional<Violation> Model::checkButton(sim::Machine& machine, const std::vector<std::string>& words) {
    const auto number = std::stoll(words[2]);
    const bool side = number == 3 || number == 4;
    std::vector<Delivery> relevant;
    for (const auto& d : stepDeliveries_) {
        if (d.type == sim::eventType::otherMouseDown || d.type == sim::eventType::otherMouseUp ||
            d.type == sim::eventType::keyDown || d.type == sim::eventType::keyUp) {
            relevant.push_back(d);
        }
    }
    const bool asCame = relevant.size() == 2 && relevant[0].type == sim::eventType::otherMouseDown &&
                        relevant[1].type == sim::eventType::otherMouseUp && relevant[0].button == number &&
                        relevant[1].button == number;
    const bool wanted = effectiveBefore_ && effective_ && effectiveBefore_->buttons && effective_->buttons;
    const bool converting = side && tapClean(machine, sim::eventType::otherMouseDown, wanted);
    // No tap of the program's at all (and none revoked that holds events): the button passes as it came.
    const bool noTap =
        !tapLiveBefore_ &&
        machine.part<sim::WindowServer>().liveActiveTaps(sim::eventType::otherMouseDown) == 0 &&
        accessibilityBefore_ && machine.part<sim::Privacy>().isGranted(sim::Permission::accessibility) &&
        now(machine) - lastTapFault_ > tapTimeout_ + 1 && !asleep_ && sessionActive_;
    if (!converting && !(noTap || !side)) {
        return std::nullopt;
    }
    if (!side && !tapClean(machine, sim::eventType::otherMouseDown, true) && !noTap) {
        return std::nullopt;
    }
    check();
    if (asCame) {
        return std::nullopt;
    }
    if (converting) {
        // A whole shortcut: each key that goes down comes up again after it (its modifier keys
        // included), nothing but keys, and no half of the button.
        bool whole = !relevant.empty();
        std::vector<std::int64_t> down;
        for (const auto& d : relevant) {
            if (d.type == sim::eventType::keyDown) {
                down.push_back(d.key);
            } else if (d.type == sim::eventType::keyUp) {
                const auto at = std::find(down.begin(), down.end(), d.key);
                if (at == down.end()) {
                    whole = false;
                    break;
                }
                down.erase(at);
            } else {
                whole = false;
                break;
            }
        }
        if (whole && down.empty()) {
            return std::nullopt;
        }
    }
    return Violation{"buttons", "button " + words[2] + " of " + words[1] + " gave" +
                                    describeDeliveries(relevant) +
                                    (converting ? ", neither a whole shortcut nor the button as it came"
                                                : ", not the button as it came")};
}

std::optional<Violation> Model::checkModifiers(sim::Machine& machine) {
    for (const auto& d : stepDeliveries_) {
        if (d.type == sim::eventType::flagsChanged) {
            lastFlagsChanged_ = d.flags & modifierMask;
        }
    }
    if (!lastFlagsChanged_) {
        return std::nullopt;
    }
    check();
    const auto held = machine.part<sim::Keyboard>().heldFlags() & modifierMask;
    if (*lastFlagsChanged_ != held) {
        return Violation{"modifiers", "applications were last told of modifiers " +
                                          sim::modifierNames(*lastFlagsChanged_) +
                                          " while the keyboard holds " +
                                          (held == 0 ? std::string("none") : sim::modifierNames(held))};
    }
    return std::nullopt;
}

std::optional<Violation> Model::checkMenu(sim::Machine& machine) {
    if (!menuFresh_) {
        return std::nullopt;
    }
    std::vector<sim::MenuItemDescription> rows;
    machine.onMain([&] {
        auto& menus = machine.part<sim::Menus>();
        if (const auto open = menus.openMenu()) {
            rows = sim::Menus::describe(*open);
        }
    });
    if (rows.empty()) {
        menuFresh_ = false;
        return std::nullopt;
    }
    const auto s = stored(machine);
    const std::map<std::string, bool> expected = {{"Motion", s.motion},
                                                  {"Precision", !s.noAcceleration},
                                                  {"Scroll Wheel", s.scroll},
                                                  {"Buttons", s.buttons}};
    for (const auto& row : rows) {
        const auto want = expected.find(row.title);
        if (want == expected.end() || !row.switchOn) {
            continue;
        }
        check();
        if (*row.switchOn != want->second) {
            return Violation{"menu-rows", "the row " + row.title + " shows " +
                                              (*row.switchOn ? "on" : "off") +
                                              " where the stored switch is " + (want->second ? "on" : "off")};
        }
    }
    return std::nullopt;
}

std::optional<Violation> Model::checkFiles(sim::Machine& machine) {
    const auto folder = machine.part<sim::UserFiles>().downloads() / "mouse-curve-mac";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return std::nullopt;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto path = entry.path();
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        check();
        if (path.extension() == ".json") {
            if (!nlohmann::json::accept(text.str())) {
                return Violation{"measurement-files", path.filename().string() + " does not parse as JSON"};
            }
        } else if (path.extension() == ".csv") {
            std::string line;
            std::optional<std::size_t> fields;
            int number = 0;
            while (std::getline(text, line)) {
                ++number;
                const auto count = static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
                if (!fields) {
                    fields = count;
                    continue;
                }
                if (count != *fields) {
                    return Violation{"measurement-files",
                                     path.filename().string() + " line " + std::to_string(number) + " has " +
                                         std::to_string(count) + " fields, not " + std::to_string(*fields)};
                }
                std::stringstream cells(line);
                std::string cell;
                while (std::getline(cells, cell, ',')) {
                    char* end = nullptr;
                    std::strtod(cell.c_str(), &end);
                    if (cell.empty() || end == nullptr || *end != '\0') {
                        return Violation{"measurement-files", path.filename().string() + " line " +
                                                                  std::to_string(number) + " holds \"" +
                                                                  cell + "\", not a number"};
                    }
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace explore
