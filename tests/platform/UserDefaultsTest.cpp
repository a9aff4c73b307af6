/*
 * Checks how preferences are read, written, observed and flushed when several parties share one
 * user's home. The simulated program goes through NSUserDefaults and CFPreferences, the
 * simulator's store sets values underneath them, and a `defaults` command plays the other process.
 * All of them work on the same preference files in a temporary home, so what one writes another
 * can read back. Changes made outside reach the program's observers on another thread, so those
 * tests wait or settle before they compare.
 */
#include "support/DefaultsCommand.hpp"
#include "support/Recorder.hpp"
#include "support/TemporaryHome.hpp"

#include "Platform/CoreFoundation/CFPreferences.hpp"
#include "Platform/Foundation/NSUserDefaults.hpp"
#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

// The machine's application identifier and the domain given to the `defaults` command both come
// from this constant; if they differed, the two sides would look at different files.
constexpr const char* applicationDomain = "org.example.Program";

// A machine whose program is a bare executable with the domain above, its user's home shared with
// the `defaults` command.
class UserDefaultsTest : public testing::Test {
protected:
    // Static because it runs while the fixture's members are still being constructed; it relies on
    // nothing but the command passed in.
    static sim::MachineSettings settingsFor(const test::DefaultsCommand& command) {
        sim::MachineSettings settings;
        settings.userHome = command.userHome();
        settings.applicationIdentifier = applicationDomain;
        return settings;
    }

    // The order of these four members matters. The command needs the home's path, the machine
    // needs the command's user home, and the store is a reference into the machine. Destruction
    // runs the other way, so the machine is gone before its folder is.
    test::TemporaryHome dataHome;
    test::DefaultsCommand defaults{dataHome.path()};
    sim::MachineScope scope{settingsFor(defaults)};
    sim::PreferencesStore& store = scope->part<sim::PreferencesStore>();
};

// What one call of the observation brought.
struct Observed {
    std::optional<std::string> keyPath;
    // Kept only to compare addresses, as is the context below; neither is dereferenced.
    const void* object;
    NSKeyValueChangeDictionary change;
    void* context;
    std::thread::id thread;
};

class KeyObserver : public NSObject {
public:
    void observeValueForKeyPath(const std::optional<std::string>& keyPath, const void* object,
                                const NSKeyValueChangeDictionary& change, void* context) override {
        // The thread is noted inside the call, since the tests tell by it who delivered the
        // change.
        calls.add({keyPath, object, change, context, std::this_thread::get_id()});
    }
    test::Recorder<Observed> calls;
};

// Tells two kinds of nothing apart: no result means that the change carried no new value, while a
// removed key gives a result holding the null object.
std::optional<NSKeyValueChangeObject> newEntry(const Observed& observed) {
    const auto found = observed.change.find(NSKeyValueChangeNewKey);
    if (found == observed.change.end()) {
        return std::nullopt;
    }
    return found->second;
}

TEST_F(UserDefaultsTest, ReadsConvertAsTheFrameworksDo) {
    struct Case {
        const char* description = "";
        // No value here means that the key is removed, which is how the "missing" row is set up.
        std::optional<CFPropertyList> stored;
        bool boolValue = false;
        NSInteger integerValue = 0;
        double doubleValue = 0;
        std::optional<std::string> stringValue;
    };
    // Each getter converts by its own rules. The number 0.5 is true although its integer is 0, but
    // the text "0.5" is false. The text "1e3" gives the integer 1, because integer reading stops
    // at the "e", and the double 1000. A text beyond the integer range gives the largest integer
    // and does not wrap round.
    const Case cases[] = {
        {"missing", std::nullopt, false, 0, 0, std::nullopt},
        {"true", true, true, 1, 1, "1"},
        {"false", false, false, 0, 0, "0"},
        {"integer 0", 0, false, 0, 0, "0"},
        {"integer 2", 2, true, 2, 2, "2"},
        {"negative integer", -3, true, -3, -3, "-3"},
        {"real 0.5", 0.5, true, 0, 0.5, "0.5"},
        {"negative real cut towards zero", -2.75, true, -2, -2.75, "-2.75"},
        {"text YES", "YES", true, 0, 0, "YES"},
        {"text true", "true", true, 0, 0, "true"},
        {"text no", "no", false, 0, 0, "no"},
        {"text with blanks, sign and zeros", "  +0001", true, 1, 1, "  +0001"},
        {"text 0", "0", false, 0, 0, "0"},
        {"text 0.5 (a zero, then not a digit)", "0.5", false, 0, 0.5, "0.5"},
        {"text with a leading number", " -12.5x", true, -12, -12.5, " -12.5x"},
        {"text with an exponent", "1e3", true, 1, 1000, "1e3"},
        {"text too large for an integer", "99999999999999999999", true, std::numeric_limits<NSInteger>::max(),
         1e20, "99999999999999999999"},
        {"empty text", "", false, 0, 0, ""},
        {"data", CFData{1}, false, 0, 0, std::nullopt},
        {"array", CFArray{1}, false, 0, 0, std::nullopt},
    };
    auto& userDefaults = NSUserDefaults::standardUserDefaults();
    for (const auto& c : cases) {
        // Values are set through the store, so only the reading side of NSUserDefaults is tested.
        // The rows share one key, each replacing what the row before left.
        ASSERT_TRUE(store.setValue(applicationDomain, "Key", c.stored)) << c.description;
        // objectForKey returns the stored value unconverted, with its type.
        EXPECT_EQ(userDefaults.objectForKey("Key"), c.stored) << c.description;
        EXPECT_EQ(userDefaults.boolForKey("Key"), c.boolValue) << c.description;
        EXPECT_EQ(userDefaults.integerForKey("Key"), c.integerValue) << c.description;
        EXPECT_EQ(userDefaults.doubleForKey("Key"), c.doubleValue) << c.description;
        EXPECT_EQ(userDefaults.stringForKey("Key"), c.stringValue) << c.description;
    }
}

TEST_F(UserDefaultsTest, WritesGoToTheProgramsDomainFile) {
    auto& userDefaults = NSUserDefaults::standardUserDefaults();
    userDefaults.setBool(false, "Scroll");
    userDefaults.setDouble(1.25, "PointerSpeed");
    userDefaults.setObject(CFArray{1, "two"}, "List");
    userDefaults.setBool(true, "Gone");
    // A key set and then removed must leave no trace in the listing below.
    userDefaults.removeObjectForKey("Gone");
    EXPECT_TRUE(userDefaults.synchronize());
    // The listing is sorted by key, not by the order of writing, and shows the boolean false as 0.
    EXPECT_EQ(defaults({"read", applicationDomain}).out,
              "{\n    List = (\n        1,\n        two\n    );\n    PointerSpeed = 1.25;\n    Scroll = "
              "0;\n}\n");
}

TEST_F(UserDefaultsTest, ObservationHearsThisProcessOnTheWritingThread) {
    auto& userDefaults = NSUserDefaults::standardUserDefaults();
    KeyObserver observer;
    int context = 0;
    // The address of the local serves as a token that must come back unchanged with the call.
    userDefaults.addObserver(&observer, "Measure", NSKeyValueObservingOptionNew, &context);
    userDefaults.addObserver(&observer, "PointerSpeed", 0, nullptr);
    scope->startMainThread();

    userDefaults.setObject("go", "Measure");
    scope->onMain([&] { userDefaults.setDouble(2, "PointerSpeed"); });
    std::thread::id mainThread;
    // The main thread's id can only be asked for on that thread, hence the detour.
    scope->onMain([&] { mainThread = std::this_thread::get_id(); });
    userDefaults.removeObjectForKey("Measure");
    userDefaults.setBool(true, "Unobserved");

    // No wait is needed: each call was made on the writing thread, within the write itself. Three
    // of the four writes count, as "Unobserved" has no observer.
    const auto calls = observer.calls.entries();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].keyPath, "Measure");
    EXPECT_EQ(calls[0].object, &userDefaults);
    EXPECT_EQ(calls[0].context, &context);
    EXPECT_EQ(newEntry(calls[0]), NSKeyValueChangeObject(CFPropertyList("go")));
    // Kind 1 is NSKeyValueChangeSetting, a plain replacement of the value.
    EXPECT_EQ(calls[0].change.at(NSKeyValueChangeKindKey), NSKeyValueChangeObject(CFPropertyList(1)));
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    // Without NSKeyValueObservingOptionNew the change carries no value.
    EXPECT_EQ(calls[1].keyPath, "PointerSpeed");
    EXPECT_FALSE(newEntry(calls[1]).has_value());
    EXPECT_EQ(calls[1].thread, mainThread);
    // A removed key gives the null object.
    EXPECT_EQ(newEntry(calls[2]), NSKeyValueChangeObject(NSNull::null()));

    // After the removal a write to the key must not add a fourth entry.
    userDefaults.removeObserver(&observer, "Measure");
    userDefaults.setObject("again", "Measure");
    EXPECT_EQ(observer.calls.entries().size(), 3u);
}

TEST_F(UserDefaultsTest, ObservationHearsAnotherProcessOnTheThreadThatNoticed) {
    auto& userDefaults = NSUserDefaults::standardUserDefaults();
    KeyObserver observer;
    userDefaults.addObserver(&observer, "Measure", NSKeyValueObservingOptionNew, nullptr);

    ASSERT_EQ(defaults({"write", applicationDomain, "Measure", "-int", "1"}).status, 0);
    // Waiting after each command keeps the changes apart. If the delete followed at once, the
    // watcher might find the key missing both times and report nothing.
    ASSERT_TRUE(observer.calls.waitFor(1));
    ASSERT_EQ(defaults({"delete", applicationDomain, "Measure"}).status, 0);
    ASSERT_TRUE(observer.calls.waitFor(2));
    // The driver's `defaults` command: observed by the time the machine has settled.
    store.setValueAsOtherProcess(applicationDomain, "Measure", true);
    scope->settle();

    const auto calls = observer.calls.entries();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(newEntry(calls[0]), NSKeyValueChangeObject(CFPropertyList(1)));
    // Nothing was written on the test's thread, so the call has to come from another one.
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(newEntry(calls[1]), NSKeyValueChangeObject(NSNull::null()));
    EXPECT_EQ(newEntry(calls[2]), NSKeyValueChangeObject(CFPropertyList(true)));
}

TEST_F(UserDefaultsTest, PreferencesOfTheGlobalAndTheApplicationDomain) {
    // The machine's settings wrote the global preferences at boot.
    EXPECT_EQ(CFPreferencesCopyAppValue("com.apple.swipescrolldirection", kCFPreferencesAnyApplication),
              CFPropertyList(true));
    // The command writes to the global domain from outside, so the program has to synchronise
    // before it reads the new value.
    ASSERT_EQ(defaults({"write", "-g", "com.apple.swipescrolldirection", "-bool", "false"}).status, 0);
    EXPECT_TRUE(CFPreferencesAppSynchronize(kCFPreferencesAnyApplication));
    EXPECT_EQ(CFPreferencesCopyAppValue("com.apple.swipescrolldirection", kCFPreferencesAnyApplication),
              CFPropertyList(false));
    // A key that was never set gives no value at all, not false.
    EXPECT_FALSE(
        CFPreferencesCopyAppValue("com.apple.mouse.linear", kCFPreferencesAnyApplication).has_value());

    NSUserDefaults::standardUserDefaults().setBool(true, "Enabled");
    // The constant for the current application and the domain's own name lead to the same value.
    EXPECT_EQ(CFPreferencesCopyAppValue("Enabled", kCFPreferencesCurrentApplication), CFPropertyList(true));
    EXPECT_EQ(CFPreferencesCopyAppValue("Enabled", applicationDomain), CFPropertyList(true));
    // A name that would lead out of the preferences folder is refused as a domain.
    EXPECT_FALSE(CFPreferencesAppSynchronize("../elsewhere"));
}

// As on a Mac, a value set while the disk refuses writes is read back at once, and synchronize says
// whether it reached the disk: false while it is refused, true once it is written.
TEST_F(UserDefaultsTest, SynchronizeSaysWhetherWhatWasSetReachedTheDisk) {
    auto& userDefaults = NSUserDefaults::standardUserDefaults();
    store.refuseWrites(true);
    userDefaults.setBool(false, "Scroll");
    EXPECT_EQ(userDefaults.objectForKey("Scroll"), CFPropertyList(false));
    EXPECT_EQ(CFPreferencesCopyAppValue("Scroll", kCFPreferencesCurrentApplication), CFPropertyList(false));
    EXPECT_FALSE(userDefaults.synchronize());
    EXPECT_FALSE(CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication));
    EXPECT_TRUE(CFPreferencesAppSynchronize(kCFPreferencesAnyApplication)) << "nothing of it is waiting";
    // Status 1 is the command's answer for a domain it cannot find, so the value read back above
    // did not come from a file.
    EXPECT_EQ(defaults({"read", applicationDomain}).status, 1) << "the file was never written";
    store.refuseWrites(false);
    // The waiting value goes out now without being set again.
    EXPECT_TRUE(CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication));
    EXPECT_TRUE(userDefaults.synchronize());
    EXPECT_EQ(defaults({"read", applicationDomain}).out, "{\n    Scroll = 0;\n}\n");
}

TEST_F(UserDefaultsTest, SynchronizeSeesAnotherProcessWriteAtOnce) {
    // Another process's store writes, and this one synchronises and reads at once, before its watcher
    // may have seen the file replaced: the read must still give the new value.
    sim::PreferencesStore other(defaults.userHome());
    // One round could pass by lucky timing; many rounds give the watcher the chance to be late.
    for (int i = 1; i <= 200; ++i) {
        // Reading the old value first gives the program something out of date to hold on to. In
        // round 1 the key is missing and counts as 0, which is i - 1.
        ASSERT_EQ(CFPreferencesCopyAppValue("Count", applicationDomain).value_or(CFPropertyList(0)),
                  CFPropertyList(i - 1));
        ASSERT_TRUE(other.setValue(applicationDomain, "Count", i));
        ASSERT_TRUE(CFPreferencesAppSynchronize(applicationDomain));
        ASSERT_EQ(CFPreferencesCopyAppValue("Count", applicationDomain), CFPropertyList(i)) << i;
    }
}

} // namespace
