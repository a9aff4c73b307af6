// The application core on a simulated Mac: launch, the stored switches and the one reapply path, the
// observers, permissions and the login item.
#include "support/ProgramTest.hpp"

#include "Simulator/HID/Devices.hpp"
#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/System/LoginItems.hpp"
#include "Simulator/System/Notifications.hpp"
#include "Simulator/System/Privacy.hpp"
#include "Simulator/System/StatusBar.hpp"
#include "Simulator/System/Workspace.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class ApplicationCore : public test::ProgramTest {
protected:
    bool requestShown() const {
        const auto lines = systemLines();
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.starts_with("system request shown"); });
    }
    // A number and not a yes or no, so that a test can tell one request from a repeated one.
    int requestsShown() const {
        const auto lines = systemLines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("system request shown");
        }));
    }
    // A wrong number of items is recorded as a failure but does not stop the test, so the empty
    // case returns a default state instead of calling front() on an empty list.
    sim::StatusItemState statusItem() {
        auto& bar = machine().part<sim::StatusBar>();
        const auto items = bar.items();
        EXPECT_EQ(items.size(), 1U);
        return items.empty() ? sim::StatusItemState{} : bar.state(items.front());
    }
    // Reads the tap's own copy of the switch and not the stored preference, so it shows what the
    // program has taken in so far.
    bool naturalScrollingInTap() {
        bool natural = false;
        onProgram([&](AppDelegate& app) {
            // The tap's switches are shared state and may be read only while its lock is held.
            const ScopedLock guard(app.tap.lock);
            natural = app.tap.switches.naturalScrolling;
        });
        return natural;
    }
};

TEST_F(ApplicationCore, FreshInstallLaunchesWithEverythingOnAndAsksForNothing) {
    launch();
    EXPECT_TRUE(logged("switches: Precision on, Scroll Wheel on, Buttons on"));
    EXPECT_TRUE(logged("permissions: tap=true inputMonitoring=true"));
    EXPECT_TRUE(logged("event tap on"));
    // One write is enough for a launch; a second would mean that the curves were applied again
    // without need.
    EXPECT_EQ(countLogged("set mouse UserPointerAccelCurvesKey"), 1U);
    EXPECT_EQ(curvesOn("mouse"), "precision");
    // The trackpad keeps the system's own acceleration.
    EXPECT_EQ(curvesOn("trackpad"), "(none)");
    EXPECT_FALSE(requestShown());
    // Access was there from the start, so nothing was asked and no mark of having asked is stored.
    EXPECT_FALSE(readDefault("AskedAccessibility").has_value());
    const auto item = statusItem();
    EXPECT_TRUE(item.visible);
    EXPECT_EQ(item.symbol, "computermouse.fill");
    EXPECT_FALSE(item.appearsDisabled);
    EXPECT_EQ(item.toolTip, "Tavrin");
}

TEST_F(ApplicationCore, MissingAccessibilityIsAskedForOnceAndGrantingItLaterStartsTheTap) {
    sim::MachineSettings settings;
    settings.accessibility = sim::PermissionState::notAsked;
    // The simulated user says no to the request.
    settings.allowWhenAsked = false;
    launch(settings);
    EXPECT_TRUE(logged("event tap refused (no Accessibility access)"));
    EXPECT_TRUE(logged("permissions: tap=false inputMonitoring=true"));
    EXPECT_EQ(requestsShown(), 1);
    // The mark is stored even though the answer was no; it is what keeps the next launch quiet.
    EXPECT_EQ(readDefault("AskedAccessibility"), CFPropertyList(true));

    // The next launch asks nothing on its own.
    sim::MachineSettings denied = settings;
    // The settings still say "not asked", so the earlier refusal has to be put into the new
    // machine by hand.
    denied.accessibility = sim::PermissionState::denied;
    launch(denied);
    EXPECT_EQ(requestsShown(), 0);
    EXPECT_TRUE(logged("event tap refused (no Accessibility access)"));

    // The user goes to System Settings, grants it, and comes back: the tap starts without a restart.
    auto& workspace = machine().part<sim::Workspace>();
    workspace.activate("com.apple.systempreferences");
    machine().part<sim::Privacy>().grant(sim::Permission::accessibility);
    machine().settle();
    // Leaving System Settings is the moment at which the program looks at its permissions again.
    workspace.activate("com.apple.Safari");
    advance(1);
    EXPECT_TRUE(logged("event tap on"));
    EXPECT_TRUE(logged("permissions: tap=true inputMonitoring=true"));
}

TEST_F(ApplicationCore, SwitchesAndSessionChooseThePointerModeAndTheModeName) {
    struct Case {
        const char* description;
        // No value leaves the key unwritten, so the program's default applies.
        std::optional<bool> enabled;
        std::optional<bool> noAcceleration;
        bool sessionActive;
        const char* curves;
        const char* modeName;
    };
    // Enabled = false wins over NoAcceleration, and a session that is away wins over both for the
    // curves but not for the name. With Enabled and NoAcceleration true and the session away, the
    // curves are "(none)" and the name is still "Precision off". The fresh install has to stay the
    // first row: stored keys outlive a launch, and each later row writes both of them.
    const Case cases[] = {
        {"fresh install", std::nullopt, std::nullopt, true, "precision", "Precision on"},
        {"precision off", true, true, true, "constant", "Precision off"},
        {"motion off", false, false, true, "(none)", "Motion off"},
        {"motion off, precision off", false, true, true, "(none)", "Motion off"},
        {"session away: macOS' own, the name unchanged", true, false, false, "(none)", "Precision on"},
        {"session away, precision off", true, true, false, "(none)", "Precision off"},
    };
    for (const auto& c : cases) {
        launch();
        if (c.enabled) {
            writeDefault("Enabled", *c.enabled);
        }
        if (c.noAcceleration) {
            writeDefault("NoAcceleration", *c.noAcceleration);
        }
        if (!c.sessionActive) {
            machine().part<sim::Workspace>().resignSession();
            machine().settle();
        }
        // The forced reapply keeps the checks from depending on whether an observer has already
        // reacted.
        onProgram([](AppDelegate& app) { app.reapplySwitches(true); });
        EXPECT_EQ(curvesOn("mouse"), c.curves) << c.description;
        std::string name;
        onProgram([&](AppDelegate& app) { name = app.modeName(); });
        EXPECT_EQ(name, c.modeName) << c.description;
    }
}

TEST_F(ApplicationCore, ValuesOfTheWrongTypeReadAsTheirDefaults) {
    launch();
    // The text "false" is no boolean here and counts as unset, so the switch stays on; boolForKey
    // would have turned it off. The number 2 is passed over likewise, while the number 0 is
    // accepted as off.
    writeDefault("Enabled", "false");
    writeDefault("Scroll", 2);
    writeDefault("Buttons", 0);
    onProgram([](AppDelegate& app) { app.reapplySwitches(true); });
    EXPECT_TRUE(logged("switches: Precision on, Scroll Wheel on, Buttons off"));
    EXPECT_EQ(curvesOn("mouse"), "precision");
}

TEST_F(ApplicationCore, RefusedServiceWriteIsRetriedByTheNextUnforcedReapply) {
    launch();
    auto& hid = machine().part<sim::HIDEventSystem>();
    // Only this one property of this one device is refused.
    hid.refuseWrites("mouse", "UserPointerAccelCurvesKey");
    writeDefault("NoAcceleration", true);
    bool pending = false;
    onProgram([&](AppDelegate& app) {
        app.reapplySwitches(true); // as the menu's row does after flipping the key
        pending = app.pointerPending;
    });
    EXPECT_TRUE(pending);
    // The refused write leaves the old curves in force although the stored key already asks for
    // the constant ones.
    EXPECT_EQ(curvesOn("mouse"), "precision");

    hid.acceptWrites("mouse");
    onProgram([&](AppDelegate& app) {
        // An unforced reapply writes here because the pending flag is still set; success clears
        // it.
        app.reapplySwitches(false); // as the menu does when it opens
        pending = app.pointerPending;
    });
    EXPECT_FALSE(pending);
    EXPECT_EQ(curvesOn("mouse"), "constant");
}

TEST_F(ApplicationCore, SummariesAreLoggedOnlyWhenTheyChange) {
    launch();
    // Remembers the log's length, so that the lines of the launch itself are not counted.
    const auto before = logCount();
    onProgram([](AppDelegate& app) {
        app.reapplySwitches(true);
        app.reapplySwitches(false);
    });
    // Neither the forced nor the unforced pass may log when nothing has changed.
    EXPECT_EQ(logLinesSince(before), std::vector<std::string>{});
    writeDefault("Buttons", false);
    onProgram([](AppDelegate& app) { app.reapplySwitches(true); });
    // Exactly one line, although both the write and the reapply may have looked at the switches;
    // the unchanged permissions are not repeated.
    EXPECT_EQ(logLinesSince(before),
              std::vector<std::string>{"switches: Precision on, Scroll Wheel on, Buttons off"});
}

TEST_F(ApplicationCore, LeavingSystemSettingsRereadsTheSettingsButSwitchingBetweenOthersDoesNot) {
    struct Case {
        const char* description;
        const char* from;
        std::optional<std::string> to;
        bool reread;
    };
    // What decides is the application being left, not the one being entered. Going from Safari to
    // System Settings therefore rereads nothing, while leaving System Settings does so even when
    // no application follows it.
    const Case cases[] = {
        {"System Settings to Safari", "com.apple.systempreferences", "com.apple.Safari", true},
        {"System Settings to the desktop", "com.apple.systempreferences", std::nullopt, true},
        {"Safari to Chrome", "com.apple.Safari", "com.google.Chrome", false},
        {"Safari to System Settings", "com.apple.Safari", "com.apple.systempreferences", false},
    };
    for (const auto& c : cases) {
        // Each case starts with natural scrolling on, whatever the one before left in the home.
        sim::MachineSettings settings;
        settings.naturalScrolling = true;
        launch(settings);
        auto& workspace = machine().part<sim::Workspace>();
        workspace.activate(c.from);
        machine().settle();
        // The user turns natural scrolling off while no notification reaches the program.
        writeGlobal("com.apple.swipescrolldirection", false);
        workspace.activate(c.to);
        machine().settle();
        // The stored preference is now off. After a reread the tap has false; without one it still
        // has the true from launch, hence the negation.
        EXPECT_EQ(naturalScrollingInTap(), !c.reread) << c.description;
        std::optional<std::string> frontApp;
        onProgram([&](AppDelegate& app) {
            const ScopedLock guard(app.tap.lock);
            frontApp = app.tap.switches.frontmostApp;
            // The frontmost application is kept twice, in the delegate and in the tap's switches,
            // and both must follow each change whether or not the settings are reread.
            EXPECT_EQ(app.frontmost, c.to) << c.description;
        });
        EXPECT_EQ(frontApp, c.to) << c.description;
    }
}

TEST_F(ApplicationCore, MissingNaturalScrollingPreferenceMeansNatural) {
    sim::MachineSettings settings;
    // Leaves the preference out of the global domain altogether, which is not the same as storing
    // false.
    settings.naturalScrolling = std::nullopt;
    launch(settings);
    EXPECT_TRUE(naturalScrollingInTap());
    writeGlobal("com.apple.swipescrolldirection", false);
    EXPECT_TRUE(naturalScrollingInTap()) << "no notification yet";
    // The write alone changed nothing in the tap; this distributed notification makes the program
    // read the preference again.
    machine().part<sim::NotificationBus>().post(
        sim::NotificationChannel::distributed,
        sim::PostedNotification("SwipeScrollDirectionDidChangeNotification"));
    machine().settle();
    EXPECT_FALSE(naturalScrollingInTap());
}

TEST_F(ApplicationCore, MeasureKeyStartsAMeasurementWithTheModeOfThatMoment) {
    launch();
    // Stored before the measurement starts, so that the measurement takes "Precision off" as its
    // mode.
    writeDefault("NoAcceleration", true);
    // Any value starts a measurement: the number 1 does so here and the text "again" does so
    // below.
    writeDefault("Measure", 1);
    std::string mode;
    onProgram([&](AppDelegate& app) { mode = app.measurement.mode; });
    EXPECT_EQ(mode, "Precision off");
    advance(41); // the measurement ends

    // The current mode becomes "Motion off", but the measurement keeps the name it started with.
    // The old name after the removal thus proves that no new measurement began.
    writeDefault("Enabled", false);
    removeDefault("Measure");
    onProgram([&](AppDelegate& app) { mode = app.measurement.mode; });
    EXPECT_EQ(mode, "Precision off") << "removing the key starts nothing";
    writeDefault("Measure", "again");
    onProgram([&](AppDelegate& app) { mode = app.measurement.mode; });
    EXPECT_EQ(mode, "Motion off");
}

TEST_F(ApplicationCore, PointerSpeedChangedFromAnotherProcessAppliesTheNewCurveAtOnce) {
    launch();
    const auto before = serviceProperty("mouse", "UserPointerAccelCurvesKey");
    // No reapply is called by hand in this test; the program's observer of the key has to bring
    // the new curves.
    writeDefault("PointerSpeed", 2.0);
    const auto after = serviceProperty("mouse", "UserPointerAccelCurvesKey");
    // Both values must exist before they are dereferenced in the comparison.
    ASSERT_TRUE(before && after);
    EXPECT_NE(*before, *after);
    // A second key that feeds the same curves and must take effect in the same way.
    writeDefault("SpeedScale", 3.0);
    EXPECT_NE(*serviceProperty("mouse", "UserPointerAccelCurvesKey"), *after);
}

TEST_F(ApplicationCore, IgnoreResolutionIsFollowedAtOnceAndAPluggedMouseGetsItsOwnCurves) {
    sim::MachineSettings settings;
    // The default devices are replaced by a single mouse, so the curves compared below belong to a
    // known resolution.
    settings.devices = {{"mouse", sim::DeviceKind::wheelMouse, 1000, 800, std::nullopt}};
    launch(settings);
    const auto shared = serviceProperty("mouse", "UserPointerAccelCurvesKey");
    writeDefault("IgnoreResolution", true);
    const auto own = serviceProperty("mouse", "UserPointerAccelCurvesKey");
    ASSERT_TRUE(shared && own);
    EXPECT_NE(*own, *shared) << "the 800-dpi mouse's own curves, at once";
    // The four figures are the same for this mouse and for the 1600-dpi one below: each gets
    // curves fitted to its own resolution, so the points per count agree.
    EXPECT_TRUE(logged("set mouse UserPointerAccelCurvesKey (points per count at 1/4/16/64 counts a report, "
                       "at the slider's position, 800 dpi: 0.28 0.39 0.68 1.18) accepted=true inPlace=true"));
    // A mouse of another resolution plugged in gets its own at the reapply after it arrives.
    machine().part<sim::DeviceRegistry>().plug(
        {"gaming", sim::DeviceKind::wheelMouse, 8000, 1600, std::nullopt});
    machine().settle();
    // The reapply comes some time after the arrival, so simulated time has to pass before the log
    // is checked.
    advance(2);
    EXPECT_TRUE(
        logged("set gaming UserPointerAccelCurvesKey (points per count at 1/4/16/64 counts a report, "
               "at the slider's position, 1600 dpi: 0.28 0.39 0.68 1.18) accepted=true inPlace=true"));
    writeDefault("IgnoreResolution", false);
    // Turning the key off must bring back exactly the curves from before, not merely different
    // ones.
    EXPECT_EQ(serviceProperty("mouse", "UserPointerAccelCurvesKey"), shared);
}

TEST_F(ApplicationCore, HiddenItemStaysHiddenOnlyAtALoginItemLaunch) {
    struct Case {
        const char* description;
        bool loginItemLaunch;
        bool visible;
    };
    const Case cases[] = {{"login item launch", true, false}, {"ordinary launch", false, true}};
    for (const auto& c : cases) {
        launch();
        // The first launch exists only to store the key; the second one, on the same home, is the
        // one being tested.
        writeDefault("HiddenFromMenuBar", true);
        sim::MachineSettings settings;
        settings.launchedAsLoginItem = c.loginItemLaunch;
        launch(settings);
        EXPECT_EQ(statusItem().visible, c.visible) << c.description;
        // An ordinary launch also clears the stored key, so the item would be visible at the next
        // launch too. A login item launch leaves the key alone.
        EXPECT_EQ(readDefault("HiddenFromMenuBar"), CFPropertyList(!c.visible)) << c.description;
        EXPECT_TRUE(logged("switches: Precision on, Scroll Wheel on, Buttons on")) << c.description;
    }
}

TEST_F(ApplicationCore, ReopeningShowsAHiddenItemAndOpensItsMenu) {
    sim::MachineSettings settings;
    settings.launchedAsLoginItem = true;
    launch();
    writeDefault("HiddenFromMenuBar", true);
    launch(settings);
    ASSERT_FALSE(statusItem().visible);
    machine().part<sim::Workspace>().reopenProgram();
    machine().settle();
    EXPECT_TRUE(statusItem().visible);
    // One reopening does both things: it shows the item and opens its menu, which the status bar
    // counts as a click.
    EXPECT_EQ(statusItem().clicks, 1);
    // The choice to hide is dropped for good and not just for this run.
    EXPECT_EQ(readDefault("HiddenFromMenuBar"), CFPropertyList(false));

    machine().part<sim::Workspace>().reopenProgram();
    machine().settle();
    EXPECT_EQ(statusItem().clicks, 2) << "shown: the menu opens at once";
}

TEST_F(ApplicationCore, InputMonitoringIsAskedOnceThenTheMenuLeadsToItsPane) {
    sim::MachineSettings settings;
    settings.inputMonitoring = sim::PermissionState::notAsked;
    settings.allowWhenAsked = false;
    launch(settings);
    EXPECT_EQ(requestsShown(), 1);
    // Stored in spite of the refusal, so the program will not ask by itself again.
    EXPECT_EQ(readDefault("AskedInputMonitoring"), CFPropertyList(true));
    EXPECT_EQ(machine().part<sim::Workspace>().frontmost(), "org.tavrin.Tavrin")
        << "the program came to the front";

    std::optional<Permission> missing;
    onProgram([&](AppDelegate& app) {
        missing = app.missingPermission();
        // The one request has been used up, so this call opens the matching pane in System
        // Settings; the count of requests stays at 1.
        requestAccess(*missing); // the menu's "Allow Input Monitoring…"
    });
    EXPECT_EQ(missing, Permission::inputMonitoring);
    EXPECT_EQ(requestsShown(), 1);
    const auto lines = systemLines();
    // Searched for anywhere in the list, as other system lines may follow it.
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "opened URL x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent"),
        lines.end());
    onMain([] { openPrivacyPane(Permission::accessibility); });
    const auto after = systemLines();
    // Only the latest line counts here, since the pane was opened just before.
    EXPECT_EQ(after.back(),
              "opened URL x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
}

TEST_F(ApplicationCore, GrantedButNeverAskedAndSwitchesOffAskForNothing) {
    launch();
    // With access already granted the prompt ends before it stores its mark, as the next check
    // shows.
    onMain([] { promptIfNeeded(Permission::inputMonitoring); });
    EXPECT_FALSE(readDefault("AskedInputMonitoring").has_value());

    launch();
    // Both switches that need the event tap are turned off and stored for the launch below.
    writeDefault("Scroll", false);
    writeDefault("Buttons", false);
    sim::MachineSettings settings;
    // Would lead to a request if the tap were wanted; with both switches off it must not.
    settings.accessibility = sim::PermissionState::notAsked;
    settings.inputMonitoring = sim::PermissionState::denied;
    launch(settings);
    EXPECT_TRUE(logged("permissions: tap=false inputMonitoring=false"));
    EXPECT_FALSE(logged("event tap refused (no Accessibility access)")) << "no tap is wanted";
    std::optional<Permission> missing;
    onProgram([&](AppDelegate& app) { missing = app.missingPermission(); });
    // Accessibility is not granted either, but it is passed over because no switch needs it now.
    EXPECT_EQ(missing, Permission::inputMonitoring);
    EXPECT_EQ(requestsShown(), 0) << "Input Monitoring was denied; Accessibility is not needed";
}

TEST_F(ApplicationCore, LoginItemToggleFollowsTheServiceStatus) {
    struct Case {
        const char* description;
        sim::MachineSettings settings;
        int toggles;
        sim::LoginItemStatus after;
        const char* systemLine;
    };
    sim::MachineSettings approval;
    approval.loginItemNeedsApproval = true;
    // The number of toggles leads each row to its state. Two toggles register and then remove the
    // item in the second row. In the third the first toggle leaves it waiting for approval, and
    // the second only opens the settings.
    const Case cases[] = {
        {"not registered: registers", {}, 1, sim::LoginItemStatus::enabled, "login item registered"},
        {"enabled: unregisters", {}, 2, sim::LoginItemStatus::notRegistered, "login item removed"},
        {"requires approval: opens the settings, registers nothing", approval, 2,
         sim::LoginItemStatus::requiresApproval, "System Settings opened at Login Items"},
    };
    for (const auto& c : cases) {
        launch(c.settings);
        // Each row has to start from an item that is off, which the clean-up at the end of the
        // loop ensures.
        onMain([&] { EXPECT_EQ(loginItemState().on, false) << c.description; });
        for (int i = 0; i < c.toggles; ++i) {
            onMain([] { toggleLoginItem(); });
        }
        EXPECT_EQ(machine().part<sim::LoginItems>().status(), c.after) << c.description;
        // The last system line shows what the last toggle did.
        EXPECT_EQ(systemLines().back(), c.systemLine) << c.description;
        onMain([&] {
            // An item waiting for approval is shown as off; only the enabled status counts as on.
            EXPECT_EQ(loginItemState().on, c.after == sim::LoginItemStatus::enabled) << c.description;
        });
        // The login item outlasts a launch, so one that is left over would make the next row start
        // as registered.
        if (c.after != sim::LoginItemStatus::notRegistered) {
            machine().part<sim::LoginItems>().unregisterItem();
        }
    }
}

TEST_F(ApplicationCore, LoginItemIsAvailableOnlyFromAnApplicationBundle) {
    struct Case {
        const char* description;
        std::filesystem::path bundle;
        bool available;
    };
    // Both rows give the path of an executable; what differs is whether it lies inside an
    // application bundle.
    const Case cases[] = {
        {"the built bundle", TAVRIN_BUNDLE_BINARY, true},
        {"a bare executable", TAVRIN_BINARY, false},
    };
    for (const auto& c : cases) {
        sim::MachineSettings settings;
        settings.bundlePath = c.bundle;
        launch(settings);
        onMain([&] { EXPECT_EQ(loginItemState().available, c.available) << c.description; });
    }
}

} // namespace
