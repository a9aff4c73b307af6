/*
 * Reads a machine file into MachineSettings laid over a base, or gives back a message that says
 * why it cannot. readMachineFile loads the bytes and puts the file's path before a message from
 * parseMachine, which checks the syntax, runs parse and turns a FieldError into text. parse
 * changes its own copy of the settings, so a refused file hands out nothing half-applied, and most
 * absent fields keep the base's value. Its order matters: applications are read before the
 * frontmost one, and windows come last because they depend on the applications and the screen
 * size.
 */
#include "Simulator/Driver/MachineFile.hpp"

#include "Support/PropertyList.hpp"

#include "Simulator/Driver/MachineFields.hpp"
#include "Simulator/Driver/ScriptLines.hpp"
#include "Simulator/Input/Keyboard.hpp"
#include "Simulator/Input/KeyboardLayoutCompiler.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string_view>

namespace sim::driver {

namespace {

using nlohmann::json;

// A machine file is a short description; anything near this size is not one.
constexpr std::size_t largestMachineFile = 1 << 20;

// The most pixels a side of the largest displays Macs drive.
constexpr double largestScreenPixels = 8192;

// What a side of the screen may be at `scale`: "at most 4096 points at scale 2 (...)".
std::string screenSideRule(double scale) {
    std::array<char, 160> text{};
    // %g drops needless decimals: scale 2 gives "4096 points" and scale 1.5 gives "5461.33
    // points".
    std::snprintf(text.data(), text.size(),
                  "at most %g points at scale %g (a screen has at most %g pixels a side)",
                  largestScreenPixels / scale, scale, largestScreenPixels);
    return text.data();
}

PermissionState permission(const Fields& permissions, std::string_view key, PermissionState fallback) {
    const auto text = permissions.choice(key, {"granted", "denied", "not-asked"});
    if (!text) {
        return fallback;
    }
    // choice has refused any other text, so the last branch can only be "not-asked".
    return *text == "granted"  ? PermissionState::granted
           : *text == "denied" ? PermissionState::denied
                               : PermissionState::notAsked;
}

DeviceDescription device(const json& value, std::size_t index) {
    const Fields fields(value, "devices[" + std::to_string(index) + "]",
                        {"name", "kind", "rate", "dpi", "clickTime"});
    DeviceDescription description;
    description.name = fields.identifier("name");
    // A device name has a stricter rule than identifier applies, so it is checked a second time
    // here.
    if (!isDeviceName(description.name)) {
        fields.fail("name", deviceNameRule);
    }
    const auto kind = fields.choice("kind", {"mouse", "magic-mouse", "trackpad"}).value_or("mouse");
    description.kind = kind == "mouse"         ? DeviceKind::wheelMouse
                       : kind == "magic-mouse" ? DeviceKind::magicMouse
                                               : DeviceKind::trackpad;
    // The default depends on the kind, so the kind has to be settled before the rate is read.
    const int defaultRate = description.kind == DeviceKind::wheelMouse ? 1000 : 125;
    description.pollingHz = fields.whole<int>("rate", 125, 8000, "reports a second").value_or(defaultRate);
    description.dpi = fields.whole<int>("dpi", 50, 32000, "counts an inch").value_or(400);
    if (const auto seconds = fields.number("clickTime", 0, 10, "seconds")) {
        // The range given to number includes both its ends, so 0 passes there and needs a refusal
        // of its own. A clickTime of 0.25 becomes 250000000 nanoseconds; llround keeps a product
        // that lands just below a whole number from losing one.
        if (*seconds == 0) {
            fields.fail("clickTime", "above 0 seconds");
        }
        description.clickTimeNanoseconds = std::llround(*seconds * 1e9);
    }
    return description;
}

WindowDescription window(const json& value, std::size_t index, const MachineSettings& settings) {
    const Fields fields(value, "windows[" + std::to_string(index) + "]",
                        {"application", "x", "y", "width", "height"});
    WindowDescription description;
    description.application = fields.identifier("application");
    // Looks in the settings as parse has filled them so far, so the file's own applications must
    // already be in place.
    if (std::find(settings.applications.begin(), settings.applications.end(), description.application) ==
        settings.applications.end()) {
        fields.fail("application", "one of the applications (a window belongs to a running application)");
    }
    description.x = fields.number("x", -16384, 16384, "points").value_or(0.0);
    description.y = fields.number("y", -16384, 16384, "points").value_or(0.0);
    // A window without a size fills the screen, using the size the file has just set or else the
    // base's.
    description.width = fields.number("width", 0, 16384, "points").value_or(settings.screenWidth);
    description.height = fields.number("height", 0, 16384, "points").value_or(settings.screenHeight);
    if (description.width == 0) {
        fields.fail("width", "above 0 points");
    }
    if (description.height == 0) {
        fields.fail("height", "above 0 points");
    }
    return description;
}

// Seconds from 1970 to 2001, the epoch of property-list dates.
constexpr double secondsFrom1970To2001 = 978'307'200;

// A machine's wall clock at the start: a date and time with "Z" or an offset, from 1970 on, as seconds
// since 1970 and the offset it was written with; none when the text is not one.
struct WallClock {
    double seconds = 0;
    int utcOffsetSeconds = 0;
};

std::optional<WallClock> wallClock(const std::string& text) {
    const auto moment = momentFromIso8601(text, true);
    // The first four characters are compared as text, which for four-digit years is the same as
    // their order in time: "1969" sorts before "1970".
    if (!moment || text.compare(0, 4, "1970") < 0) {
        return std::nullopt;
    }
    // The parsed date counts from 2001, so 2001-01-01T00:00:00Z is 0 there and 978307200 here
    // (11323 days of 86400 seconds).
    return WallClock{moment->date.secondsSince2001 + secondsFrom1970To2001, moment->utcOffsetSeconds};
}

// The fields of a machine file's own object.
// clang-format off
const std::initializer_list<std::string_view> topLevelFields = {
    "devices", "naturalScrolling", "trackingSpeed", "applications", "frontmost", "layout", "permissions",
    "answer", "loginItemLaunch", "refuseMonitorClient", "timebase", "timestamps", "tapTimeout", "screen",
    "uptime", "date", "revokedTap", "windows", "keyboard", "downloadsWritable", "lowLatencyStream",
    "turnOrderSeed"};
// clang-format on

MachineSettings parse(const json& root, MachineSettings settings) {
    const Fields fields(root, "", topLevelFields);
    if (const json* list = fields.list("devices")) {
        // A list in the file replaces the base's devices rather than adding to them, so an empty
        // list leaves the machine with none.
        settings.devices.clear();
        std::set<std::string> names;
        for (std::size_t i = 0; i < list->size(); ++i) {
            auto description = device((*list)[i], i);
            // insert reports false for a name that is already in the set. It copies the name, so
            // the description can still be moved into the settings below.
            if (!names.insert(description.name).second) {
                throw FieldError("devices[" + std::to_string(i) + "].name " + found(description.name) +
                                 " is the name of an earlier device; each device needs a name of its own");
            }
            settings.devices.push_back(std::move(description));
        }
    }
    if (const auto natural = fields.boolean("naturalScrolling")) {
        settings.naturalScrolling = *natural;
    }
    if (const auto speed = fields.number("trackingSpeed", 0, 3)) {
        settings.trackingSpeed = *speed;
    }
    if (const json* list = fields.list("applications")) {
        settings.applications.clear();
        for (std::size_t i = 0; i < list->size(); ++i) {
            auto application = Fields::identifierIn(*list, i, "applications");
            // Searches the list being built, which holds only the file's earlier elements since
            // the base's were cleared.
            if (std::find(settings.applications.begin(), settings.applications.end(), application) !=
                settings.applications.end()) {
                throw FieldError("applications[" + std::to_string(i) + "] " + found(application) +
                                 " is an earlier application; each runs once");
            }
            settings.applications.push_back(std::move(application));
        }
    }
    // identifierOrNull gives none both for null and for an absent field. Asking has first keeps
    // them apart: null clears the frontmost application, while an absent field keeps the base's.
    if (fields.has("frontmost")) {
        settings.frontmostApplication = fields.identifierOrNull("frontmost");
    }
    if (settings.frontmostApplication &&
        std::find(settings.applications.begin(), settings.applications.end(),
                  *settings.frontmostApplication) == settings.applications.end()) {
        // Reached when the file changes the applications but not frontmost, and the base's
        // frontmost application is not among the new ones. The general refusal would not show the
        // default that caused it.
        if (!fields.has("frontmost")) {
            throw FieldError("frontmost is missing, and its default " +
                             found(*settings.frontmostApplication) +
                             " is not among the applications; name one of them, or null for the desktop");
        }
        fields.fail("frontmost", "one of the applications (or null for the desktop)");
    }
    if (const auto layout = fields.text("layout")) {
        if (!KeyboardLayoutCompiler().loads(*layout)) {
            fields.fail("layout",
                        "a keyboard layout of this machine (us, us(dvorak), de, fr, ch, ru, jp, ...)");
        }
        settings.keyboardLayout = *layout;
    }
    if (const auto keyboard = fields.choice("keyboard", {"ansi", "iso", "jis"})) {
        settings.keyboardType = *keyboard == "ansi"  ? Keyboard::ansiKeyboardType
                                : *keyboard == "iso" ? Keyboard::isoKeyboardType
                                                     : Keyboard::jisKeyboardType;
    }
    // Either permission may be left out; it then keeps the value passed as its fallback.
    if (const auto permissions = fields.object("permissions", {"accessibility", "inputMonitoring"})) {
        settings.accessibility = permission(*permissions, "accessibility", settings.accessibility);
        settings.inputMonitoring = permission(*permissions, "inputMonitoring", settings.inputMonitoring);
    }
    if (const auto answer = fields.choice("answer", {"allow", "deny"})) {
        settings.allowWhenAsked = *answer == "allow";
    }
    settings.launchedAsLoginItem = fields.boolean("loginItemLaunch").value_or(settings.launchedAsLoginItem);
    settings.refuseMonitorClient =
        fields.boolean("refuseMonitorClient").value_or(settings.refuseMonitorClient);
    settings.downloadsWritable = fields.boolean("downloadsWritable").value_or(settings.downloadsWritable);
    settings.lowLatencyStream = fields.boolean("lowLatencyStream").value_or(settings.lowLatencyStream);
    // The readers work in signed 64 bits, so the largest seed is 2^63 - 1. With 0 as the least,
    // the cast to unsigned cannot change the value.
    if (const auto seed =
            fields.whole<std::int64_t>("turnOrderSeed", 0, std::numeric_limits<std::int64_t>::max())) {
        settings.turnOrderSeed = static_cast<std::uint64_t>(*seed);
    }
    if (const auto timebase = fields.choice("timebase", {"1/1", "125/3"})) {
        // The two halves form one fraction, nanoseconds per tick, and must change together. At
        // 125/3, 24 ticks last 24 * 125 / 3 = 1000 nanoseconds.
        settings.timebaseNumer = *timebase == "1/1" ? 1 : 125;
        settings.timebaseDenom = *timebase == "1/1" ? 1 : 3;
    }
    if (const auto seconds = fields.number("uptime", 0, 8'640'000, "seconds since the machine booted")) {
        // The upper limit is 100 days, or 8.64e15 nanoseconds. That is below 2^53, up to which a
        // double holds every whole number exactly.
        settings.uptimeAtStartNanoseconds = std::llround(*seconds * 1e9);
    }
    if (const auto text = fields.text("date")) {
        const auto clock = wallClock(*text);
        if (!clock) {
            fields.fail("date", "a date and time such as \"2024-05-14T09:41:00Z\" (UTC) or "
                                "\"2024-05-14T09:41:00+02:00\" (its offset from UTC)");
        }
        // The moment and its offset come from the same text, so both are replaced together.
        settings.wallClockAtStart = clock->seconds;
        settings.utcOffsetSeconds = clock->utcOffsetSeconds;
    }
    if (const auto revoked = fields.choice("revokedTap", {"times-out", "keeps-running", "stops"})) {
        settings.revokedTap = *revoked == "times-out"       ? RevokedTapBehaviour::timesOut
                              : *revoked == "keeps-running" ? RevokedTapBehaviour::keepsRunning
                                                            : RevokedTapBehaviour::stops;
    }
    if (const auto timestamps = fields.choice("timestamps", {"nanoseconds", "ticks"})) {
        settings.timestampsInMachTicks = *timestamps == "ticks";
    }
    if (const auto seconds = fields.number("tapTimeout", 0, 60, "seconds")) {
        // As with clickTime, the range lets 0 through, and it is refused here.
        if (*seconds == 0) {
            fields.fail("tapTimeout", "above 0 seconds");
        }
        settings.tapTimeoutNanoseconds = std::llround(*seconds * 1e9);
    }
    // null has to be tested before object is called, which would refuse it as not being an object.
    // The base's width and height stay set and still serve as the default size of windows.
    if (fields.has("screen") && root.at("screen").is_null()) {
        settings.hasScreen = false; // a Mac without a display
    } else if (const auto screen = fields.object("screen", {"name", "width", "height", "scale"})) {
        // identifier throws when its field is absent, so this test is what makes the name
        // optional.
        if (screen->has("name")) {
            settings.screenName = screen->identifier("name");
        }
        settings.screenWidth =
            screen->number("width", 100, largestScreenPixels, "points").value_or(settings.screenWidth);
        settings.screenHeight =
            screen->number("height", 100, largestScreenPixels, "points").value_or(settings.screenHeight);
        // The scale must be known before the pixel checks below, which multiply it by each side: a
        // width of 5000 at scale 2 makes 10000 pixels and is refused with "at most 4096 points at
        // scale 2". They use the merged settings, so a scale alone can push a side from the base
        // over the limit; the message then says that the side is missing.
        settings.screenScale = screen->number("scale", 1, 3).value_or(settings.screenScale);
        // No Mac drives a screen of more pixels a side (a screenshot is made at that size).
        if (settings.screenWidth * settings.screenScale > largestScreenPixels) {
            screen->fail("width", screenSideRule(settings.screenScale));
        }
        if (settings.screenHeight * settings.screenScale > largestScreenPixels) {
            screen->fail("height", screenSideRule(settings.screenScale));
        }
    }
    if (const json* list = fields.list("windows")) {
        std::vector<WindowDescription> windows;
        for (std::size_t i = 0; i < list->size(); ++i) {
            windows.push_back(window((*list)[i], i, settings));
        }
        // Replaces the base's windows only when the file has a list; without one they stay as they
        // were.
        settings.windows = std::move(windows);
    }
    return settings;
}

} // namespace

std::variant<MachineSettings, std::string> parseMachine(std::string_view text, MachineSettings base) {
    // Rules out syntax errors and repeated fields first, so json::parse below meets only text that
    // has already been parsed once, and FieldError is the one refusal left to catch.
    if (auto problem = jsonProblem(text)) {
        return *problem;
    }
    try {
        // The parsed document is a temporary that lives until parse returns, which is long enough
        // for the references that Fields holds into it. The settings keep copies.
        return parse(json::parse(text), std::move(base));
    } catch (const FieldError& error) {
        return std::string(error.what());
    }
}

std::variant<MachineSettings, std::string> readMachineFile(const std::filesystem::path& path,
                                                           MachineSettings base) {
    std::error_code error;
    // The overloads that take an error code report a failure as false instead of throwing. A
    // directory fails this test too, and the second call picks the wording for it.
    if (!std::filesystem::is_regular_file(path, error)) {
        return "cannot read the machine file " + path.string() +
               (std::filesystem::exists(path, error) ? " (it is not a file)" : " (there is no such file)");
    }
    std::ifstream in(path, std::ios::binary);
    // One byte more than the limit is asked for, so a file of exactly 1048576 bytes can be told
    // from a larger one without asking for its size.
    std::string text(largestMachineFile + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the end and fail bits, which is the normal case here;
    // only bad stands for a read error.
    if (in.bad()) {
        return "cannot read the machine file " + path.string();
    }
    // Cuts off the unused zero bytes of the buffer, which jsonProblem would otherwise refuse as
    // NUL bytes.
    text.resize(static_cast<std::size_t>(in.gcount()));
    auto result = text.size() > largestMachineFile
                      ? std::variant<MachineSettings, std::string>(
                            "the file is larger than " + std::to_string(largestMachineFile >> 20) +
                            " MB; a machine file is a short JSON description")
                      : parseMachine(text, std::move(base));
    // get_if gives null when the result holds settings. The messages returned earlier already
    // contain the path and do not pass through here.
    if (auto* message = std::get_if<std::string>(&result)) {
        *message = path.string() + ": " + *message;
    }
    return result;
}

} // namespace sim::driver
