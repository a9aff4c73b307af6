#include "Simulator/Driver/MachineFile.hpp"

#include "Simulator/Input/KeyboardLayouts.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace sim::driver {

namespace {

using nlohmann::json;

class FieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void onlyKnown(const json& object, const std::string& where, std::initializer_list<std::string_view> known) {
    if (!object.is_object()) {
        throw FieldError(where + " must be an object");
    }
    const std::set<std::string_view> names(known);
    for (const auto& [key, value] : object.items()) {
        if (!names.contains(key)) {
            std::string list;
            for (const auto name : known) {
                list += list.empty() ? "" : ", ";
                list += name;
            }
            throw FieldError("unknown field \"" + where + (where.empty() ? "" : ".") + key +
                             "\" (known: " + list + ")");
        }
    }
}

template <typename T>
T read(const json& object, const std::string& key, const std::string& where, T fallback) {
    if (!object.contains(key)) {
        return fallback;
    }
    const auto& value = object.at(key);
    const std::string name = where.empty() ? key : where + "." + key;
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) {
            throw FieldError(name + " must be true or false");
        }
        return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) {
            throw FieldError(name + " must be a text");
        }
        return value.get<std::string>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!value.is_number_integer()) {
            throw FieldError(name + " must be a whole number");
        }
        return value.get<T>();
    } else {
        if (!value.is_number()) {
            throw FieldError(name + " must be a number");
        }
        return value.get<T>();
    }
}

PermissionState permission(const json& object, const std::string& key, PermissionState fallback) {
    const auto text = read<std::string>(object, key, "permissions", "");
    if (text.empty()) {
        return fallback;
    }
    if (text == "granted") {
        return PermissionState::granted;
    }
    if (text == "denied") {
        return PermissionState::denied;
    }
    if (text == "not-asked") {
        return PermissionState::notAsked;
    }
    throw FieldError("permissions." + key + " must be \"granted\", \"denied\" or \"not-asked\"");
}

DeviceDescription device(const json& object, std::size_t index) {
    const std::string where = "devices[" + std::to_string(index) + "]";
    onlyKnown(object, where, {"name", "kind", "rate", "dpi", "clickTime"});
    DeviceDescription description;
    description.name = read<std::string>(object, "name", where, "");
    if (description.name.empty()) {
        throw FieldError(where + ".name is missing");
    }
    const auto kind = read<std::string>(object, "kind", where, "mouse");
    if (kind == "mouse") {
        description.kind = DeviceKind::wheelMouse;
    } else if (kind == "magic-mouse") {
        description.kind = DeviceKind::magicMouse;
    } else if (kind == "trackpad") {
        description.kind = DeviceKind::trackpad;
    } else {
        throw FieldError(where + ".kind must be \"mouse\", \"magic-mouse\" or \"trackpad\"");
    }
    const int defaultRate = description.kind == DeviceKind::wheelMouse ? 1000 : 125;
    description.pollingHz = read<int>(object, "rate", where, defaultRate);
    if (description.pollingHz < 125 || description.pollingHz > 8000) {
        throw FieldError(where + ".rate must be between 125 and 8000 (reports a second)");
    }
    description.dpi = read<int>(object, "dpi", where, 400);
    if (description.dpi < 50 || description.dpi > 32000) {
        throw FieldError(where + ".dpi must be between 50 and 32000");
    }
    if (object.contains("clickTime")) {
        const double seconds = read<double>(object, "clickTime", where, 0.5);
        if (!(seconds > 0 && seconds <= 10)) {
            throw FieldError(where + ".clickTime must be above 0 and at most 10 (seconds)");
        }
        description.clickTimeNanoseconds = std::llround(seconds * 1e9);
    }
    return description;
}

MachineSettings parse(const json& root, MachineSettings settings) {
    onlyKnown(root, "",
              {"devices", "naturalScrolling", "trackingSpeed", "applications", "frontmost", "layout",
               "permissions", "answer", "loginItemLaunch", "refuseMonitorClient", "timebase", "timestamps",
               "tapTimeout", "screen", "downloadsWritable"});
    if (root.contains("devices")) {
        const auto& list = root.at("devices");
        if (!list.is_array()) {
            throw FieldError("devices must be a list");
        }
        settings.devices.clear();
        std::set<std::string> names;
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto description = device(list[i], i);
            if (!names.insert(description.name).second) {
                throw FieldError("devices[" + std::to_string(i) + "].name \"" + description.name +
                                 "\" is used twice");
            }
            settings.devices.push_back(std::move(description));
        }
    }
    if (root.contains("naturalScrolling")) {
        settings.naturalScrolling = read<bool>(root, "naturalScrolling", "", true);
    }
    if (root.contains("trackingSpeed")) {
        const double speed = read<double>(root, "trackingSpeed", "", 0.6875);
        if (!(speed >= 0 && speed <= 3)) {
            throw FieldError("trackingSpeed must be between 0 and 3");
        }
        settings.trackingSpeed = speed;
    }
    if (root.contains("applications")) {
        const auto& list = root.at("applications");
        if (!list.is_array()) {
            throw FieldError("applications must be a list of bundle identifiers");
        }
        settings.applications.clear();
        for (const auto& entry : list) {
            if (!entry.is_string() || entry.get<std::string>().empty()) {
                throw FieldError("applications must be a list of bundle identifiers");
            }
            settings.applications.push_back(entry.get<std::string>());
        }
    }
    if (root.contains("frontmost")) {
        const auto& value = root.at("frontmost");
        if (value.is_null()) {
            settings.frontmostApplication.reset();
        } else if (value.is_string()) {
            settings.frontmostApplication = value.get<std::string>();
        } else {
            throw FieldError("frontmost must be a bundle identifier or null (the desktop)");
        }
    }
    settings.keyboardLayout = read<std::string>(root, "layout", "", settings.keyboardLayout);
    if (!KeyboardLayouts::loads(settings.keyboardLayout)) {
        throw FieldError("layout \"" + settings.keyboardLayout +
                         "\" is not a keyboard layout of this machine");
    }
    if (root.contains("permissions")) {
        const auto& permissions = root.at("permissions");
        onlyKnown(permissions, "permissions", {"accessibility", "inputMonitoring"});
        settings.accessibility = permission(permissions, "accessibility", settings.accessibility);
        settings.inputMonitoring = permission(permissions, "inputMonitoring", settings.inputMonitoring);
    }
    if (root.contains("answer")) {
        const auto answer = read<std::string>(root, "answer", "", "allow");
        if (answer != "allow" && answer != "deny") {
            throw FieldError("answer must be \"allow\" or \"deny\"");
        }
        settings.allowWhenAsked = answer == "allow";
    }
    settings.launchedAsLoginItem = read<bool>(root, "loginItemLaunch", "", settings.launchedAsLoginItem);
    settings.refuseMonitorClient = read<bool>(root, "refuseMonitorClient", "", settings.refuseMonitorClient);
    settings.downloadsWritable = read<bool>(root, "downloadsWritable", "", settings.downloadsWritable);
    if (root.contains("timebase")) {
        const auto text = read<std::string>(root, "timebase", "", "1/1");
        if (text == "1/1") {
            settings.timebaseNumer = 1;
            settings.timebaseDenom = 1;
        } else if (text == "125/3") {
            settings.timebaseNumer = 125;
            settings.timebaseDenom = 3;
        } else {
            throw FieldError("timebase must be \"1/1\" or \"125/3\"");
        }
    }
    if (root.contains("timestamps")) {
        const auto text = read<std::string>(root, "timestamps", "", "nanoseconds");
        if (text != "nanoseconds" && text != "ticks") {
            throw FieldError("timestamps must be \"nanoseconds\" or \"ticks\"");
        }
        settings.timestampsInMachTicks = text == "ticks";
    }
    if (root.contains("tapTimeout")) {
        const double seconds = read<double>(root, "tapTimeout", "", 1.0);
        if (!(seconds > 0 && seconds <= 60)) {
            throw FieldError("tapTimeout must be above 0 and at most 60 (seconds)");
        }
        settings.tapTimeoutNanoseconds = std::llround(seconds * 1e9);
    }
    if (root.contains("screen") && root.at("screen").is_null()) {
        settings.hasScreen = false; // a Mac without a display
    } else if (root.contains("screen")) {
        const auto& screen = root.at("screen");
        onlyKnown(screen, "screen", {"name", "width", "height", "scale"});
        settings.screenName = read<std::string>(screen, "name", "screen", settings.screenName);
        settings.screenWidth = read<double>(screen, "width", "screen", settings.screenWidth);
        settings.screenHeight = read<double>(screen, "height", "screen", settings.screenHeight);
        settings.screenScale = read<double>(screen, "scale", "screen", settings.screenScale);
        if (!(settings.screenWidth >= 100 && settings.screenHeight >= 100 && settings.screenScale >= 1)) {
            throw FieldError(
                "screen needs a width and height of at least 100 points and a scale of at least 1");
        }
    }
    return settings;
}

} // namespace

std::variant<MachineSettings, std::string> parseMachine(std::string_view text, MachineSettings base) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& error) {
        return std::string("not valid JSON: ") + error.what();
    }
    try {
        return parse(root, std::move(base));
    } catch (const FieldError& error) {
        return std::string(error.what());
    } catch (const json::exception& error) {
        return std::string(error.what());
    }
}

std::variant<MachineSettings, std::string> readMachineFile(const std::filesystem::path& path,
                                                           MachineSettings base) {
    std::ifstream in(path);
    if (!in) {
        return "cannot read the machine file " + path.string();
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto result = parseMachine(text.str(), std::move(base));
    if (auto* message = std::get_if<std::string>(&result)) {
        *message = path.string() + ": " + *message;
    }
    return result;
}

} // namespace sim::driver
