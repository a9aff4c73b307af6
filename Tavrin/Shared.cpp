/*
 * Supplies the display name, the logger and the stored switches, whose reads pass through one
 * strict conversion and are repeated on every call, except for platformBoolean, which goes
 * straight to the defaults system.
 */
#include "Tavrin/Shared.hpp"

#include "Platform/Foundation/NSBundle.hpp"
#include "Platform/Foundation/NSUserDefaults.hpp"

std::string displayNameFrom(const CFDictionary& infoDictionary) {
    if (const auto found = infoDictionary.find("CFBundleDisplayName");
        found != infoDictionary.end() && found->second.isString()) {
        return *found->second.string();
    }
    return "Tavrin";
}

const std::string& displayName() {
    // Initialised on the first call, even when threads race, so the returned reference stays valid
    // until the program exits.
    static const std::string name = displayNameFrom(NSBundle::mainBundle().infoDictionary());
    return name;
}

const OSLog& log() {
    static const OSLog logger("org.tavrin.Tavrin", "Tavrin");
    return logger;
}

bool storedBooleanValue(const std::optional<CFPropertyList>& object, bool defaultValue) {
    if (!object) {
        return defaultValue;
    }
    if (const auto* flag = object->boolean()) {
        return *flag;
    }
    if (object->isNumber()) {
        const double number = *object->numberValue();
        // With a default of true, a stored 0 gives false, but 2 or 0.5 falls through and gives
        // true.
        if (number == 0 || number == 1) {
            return number == 1;
        }
    }
    return defaultValue;
}

bool storedBoolean(std::string_view key, bool defaultValue) {
    return storedBooleanValue(NSUserDefaults::standardUserDefaults().objectForKey(key), defaultValue);
}

bool boolSetting(std::string_view key) {
    return storedBoolean(key, true);
}

bool noAcceleration() {
    return storedBoolean(SettingsKey::NoAcceleration, false);
}

bool platformBoolean(std::string_view key) {
    // Takes no default, so a missing key can't be told from a stored false.
    return NSUserDefaults::standardUserDefaults().boolForKey(key);
}
