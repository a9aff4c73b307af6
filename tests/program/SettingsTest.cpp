/*
 * Checks how stored preferences become settings: a strict boolean read that gives its default for
 * a missing or unsuitable value, the platform's looser read, the values of an empty home, and the
 * display name taken from a bundle's information. The tests that read preferences first make a
 * temporary home, then a machine scope whose user home it is, and only then go through the shared
 * user defaults.
 */
#include "support/TemporaryHome.hpp"

#include "Platform/Foundation/NSUserDefaults.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"
#include "Tavrin/AppDelegate.hpp"

#include <gtest/gtest.h>

namespace {

sim::MachineSettings settingsWithHome(const test::TemporaryHome& home) {
    sim::MachineSettings settings;
    settings.userHome = home.path();
    return settings;
}

TEST(Settings, StoredBooleanAgainstThePlatformBooleanRead) {
    struct Case {
        const char* description = "";
        std::optional<CFPropertyList> stored;
        bool storedDefaultTrue = false;  // boolSetting
        bool storedDefaultFalse = false; // as "NoAcceleration" reads
        bool platform = false;           // boolForKey
    };
    // A stored 2 shows the difference: the platform read gives true because it is not zero, while
    // the strict read accepts just 0 and 1 as numbers and falls back, to true in boolSetting and
    // to false in noAcceleration.
    const Case cases[] = {
        {"missing", std::nullopt, true, false, false},
        {"true", true, true, true, true},
        {"false", false, false, false, false},
        {"number 0", 0, false, false, false},
        {"number 1", 1, true, true, true},
        {"number 2 is no boolean", 2, true, false, true},
        {"text \"true\" is no boolean", "true", true, false, true},
        {"real 0.5 is no boolean", 0.5, true, false, true},
        {"real 1.0 holds exactly 1", 1.0, true, true, true},
        {"real 0.0 holds exactly 0", 0.0, false, false, false},
    };
    const test::TemporaryHome home;
    // Declared after the home, so the scope ends before the home it uses is destroyed.
    sim::MachineScope scope(settingsWithHome(home));
    auto& userDefaults = NSUserDefaults::standardUserDefaults();
    for (const auto& c : cases) {
        if (c.stored) {
            userDefaults.setObject(*c.stored, SettingsKey::NoAcceleration);
        } else {
            // The cases share one key, so a case without a value must clear what an earlier one
            // stored.
            userDefaults.removeObjectForKey(SettingsKey::NoAcceleration);
        }
        EXPECT_EQ(boolSetting(SettingsKey::NoAcceleration), c.storedDefaultTrue) << c.description;
        EXPECT_EQ(noAcceleration(), c.storedDefaultFalse) << c.description;
        // The same conversion without the store in between: given false as its default, it must
        // agree with noAcceleration.
        EXPECT_EQ(storedBooleanValue(c.stored, false), c.storedDefaultFalse) << c.description;
        EXPECT_EQ(platformBoolean(SettingsKey::NoAcceleration), c.platform) << c.description;
    }
}

TEST(Settings, AFreshInstallReadsItsDefaults) {
    const test::TemporaryHome home;
    sim::MachineScope scope(settingsWithHome(home));
    EXPECT_TRUE(boolSetting(SettingsKey::Enabled));
    EXPECT_TRUE(boolSetting(SettingsKey::Scroll));
    EXPECT_TRUE(boolSetting(SettingsKey::Buttons));
    EXPECT_FALSE(noAcceleration());
    EXPECT_FALSE(platformBoolean(SettingsKey::HiddenFromMenuBar));
    EXPECT_FALSE(platformBoolean(SettingsKey::MeasurePointer));
}

TEST(Settings, DisplayNameFallsBackWhenTheBundleGivesNoText) {
    struct Case {
        const char* description = "";
        CFDictionary info;
        const char* name = "";
    };
    // A number or a boolean under the display name's key counts as no name at all; it is not
    // turned into text.
    const Case cases[] = {
        {"no display name", {{"CFBundleIdentifier", "org.tavrin.Tavrin"}}, "Tavrin"},
        {"a number", {{"CFBundleDisplayName", 7}}, "Tavrin"},
        {"a boolean", {{"CFBundleDisplayName", true}}, "Tavrin"},
        {"a text", {{"CFBundleDisplayName", "Mouse Helper"}}, "Mouse Helper"},
        {"no information at all", {}, "Tavrin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayNameFrom(c.info), c.name) << c.description;
    }
}

} // namespace
