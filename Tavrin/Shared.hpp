// What every part of the program shares: the logger, the display name, the keys of the user defaults,
// the reads of the stored switches, and the permission and login-item requests. Any thread, unless a
// declaration says otherwise.
#pragma once

#include "Platform/CoreFoundation/CFPropertyList.hpp"
#include "Platform/OSLog/OSLog.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The keys of the program's user defaults. The program writes the switches, "HiddenFromMenuBar" and
// the two "Asked" keys; the others are written only from outside.
namespace SettingsKey {
inline constexpr std::string_view Enabled = "Enabled";
inline constexpr std::string_view NoAcceleration = "NoAcceleration";
inline constexpr std::string_view Scroll = "Scroll";
inline constexpr std::string_view Buttons = "Buttons";
inline constexpr std::string_view HiddenFromMenuBar = "HiddenFromMenuBar";
inline constexpr std::string_view AskedAccessibility = "AskedAccessibility";
inline constexpr std::string_view AskedInputMonitoring = "AskedInputMonitoring";
inline constexpr std::string_view MeasurePointer = "MeasurePointer";
inline constexpr std::string_view Measure = "Measure";
inline constexpr std::string_view PointerSpeed = "PointerSpeed";
inline constexpr std::string_view SpeedScale = "SpeedScale";
inline constexpr std::string_view IgnoreResolution = "IgnoreResolution";
} // namespace SettingsKey

// The product's name as the main bundle gives it, computed once. Any thread.
const std::string& displayName();
// The name an information dictionary gives: its "CFBundleDisplayName" when that is a text, else
// "Tavrin". Any thread.
std::string displayNameFrom(const CFDictionary& infoDictionary);

// The program's one logger: subsystem the bundle identifier, category "Tavrin". Any thread.
const OSLog& log();

// The stored-boolean reading of a defaults object: a boolean, or a number holding exactly 0 or 1;
// none and anything else give `defaultValue`. Any thread.
bool storedBooleanValue(const std::optional<CFPropertyList>& object, bool defaultValue);
// The stored-boolean read of a key of the standard user defaults. Any thread.
bool storedBoolean(std::string_view key, bool defaultValue);
// The stored-boolean read with default true ("Enabled", "Scroll", "Buttons"). Any thread.
bool boolSetting(std::string_view key);
// The stored-boolean read of "NoAcceleration", default false. Any thread.
bool noAcceleration();
// The platform boolean read: the defaults system's own conversion, false when missing. Any thread.
bool platformBoolean(std::string_view key);

// A privacy permission the program needs: Accessibility for the mouse tap (it changes and posts
// events), Input Monitoring while the pointer switch is on and for a measurement.
enum class Permission : std::uint8_t { accessibility = 0, inputMonitoring = 1 };

// The permission and login-item requests, which the delegate and the menu share. Main thread.
// Asks for a missing permission on the program's own initiative, at most once per permission.
void promptIfNeeded(Permission permission);
// Asks because the user chose to: the system's request the first time, the privacy pane afterwards.
void requestAccess(Permission permission);
// Opens System Settings at the permission's privacy pane.
void openPrivacyPane(Permission permission);

struct LoginItemState {
    bool on = false;        // registered and enabled
    bool available = false; // the program runs from an application bundle
};
LoginItemState loginItemState();
// Registers or unregisters the program as a login item, or sends the user to approve it; errors are
// dropped (the menu shows the real state at its next refresh).
void toggleLoginItem();
