// The system services the application core observes and calls: workspace and distributed
// notifications, device-arrival notifications, privacy requests, the login item and the Apple event of
// a launch.
#include "support/MachineTest.hpp"

#include "Platform/AppKit/NSAppleEventManager.hpp"
#include "Platform/AppKit/NSApplication.hpp"
#include "Platform/AppKit/NSWorkspace.hpp"
#include "Platform/CoreGraphics/CGEventAccess.hpp"
#include "Platform/Foundation/NSThread.hpp"
#include "Platform/IOKit/IOHIDAccess.hpp"
#include "Platform/IOKit/IOKitLib.hpp"
#include "Platform/ServiceManagement/SMAppService.hpp"
#include "Simulator/HID/Devices.hpp"
#include "Simulator/System/LoginItems.hpp"
#include "Simulator/System/Notifications.hpp"
#include "Simulator/System/Privacy.hpp"
#include "Simulator/System/Workspace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class SystemServices : public test::MachineTest {};

// Each callback appends a word to one list, so a single comparison checks both what arrived and in
// which order.
struct Observer {
    std::vector<std::string> seen;
    void activated(const NSNotification& notification) {
        // Two levels can be empty here. Without an application in the user info the entry becomes
        // "no application"; an application without a bundle identifier gives "?".
        const auto application =
            notification.userInfoValue<std::shared_ptr<NSRunningApplication>>(NSWorkspaceApplicationKey);
        seen.push_back(application ? (*application)->bundleIdentifier().value_or("?") : "no application");
        // The check sits in the callback because the delivering thread can only be seen from
        // inside the delivery.
        EXPECT_TRUE(NSThread::isMainThread());
    }
    void woke() { seen.push_back("wake"); }
    void accessibility() { seen.push_back("accessibility changed"); }
};

TEST_F(SystemServices, WorkspaceAndDistributedNotificationsReachTheirObserversOnTheMainThread) {
    Observer observer;
    // Registration comes before any simulated activity, so the list holds everything from the
    // first activation on.
    onMain([&] {
        auto& center = NSWorkspace::sharedWorkspace().notificationCenter();
        center.addObserver(&observer, &Observer::activated, NSWorkspaceDidActivateApplicationNotification,
                           nullptr);
        center.addObserver(&observer, &Observer::woke, NSWorkspaceDidWakeNotification, nullptr);
        NSDistributedNotificationCenter::defaultCenter().addObserver(&observer, &Observer::accessibility,
                                                                     "com.apple.accessibility.api", nullptr);
    });
    auto& workspace = machine().part<sim::Workspace>();
    workspace.activate("com.apple.Safari");
    // Activating nothing still posts the notification, only without an application in it.
    workspace.activate(std::nullopt);
    workspace.sleep();
    advance(5);
    workspace.wake();
    // Taking the permission away is what brings the distributed accessibility notification; the
    // test posts nothing itself.
    machine().part<sim::Privacy>().revoke(sim::Permission::accessibility);
    // The list is filled on the main thread and read on this one, so the machine must settle
    // before the comparison.
    machine().settle();
    // Four entries from five actions: sleep adds none, because only the wake notification was
    // registered.
    EXPECT_EQ(observer.seen, (std::vector<std::string>{"com.apple.Safari", "no application", "wake",
                                                       "accessibility changed"}));
    onMain([&] {
        const auto front = NSWorkspace::sharedWorkspace().frontmostApplication();
        EXPECT_EQ(front, nullptr);
    });
}

struct Arrivals {
    std::vector<io_object_t> services;
    int callbacks = 0;
    // IOKit calls a plain function, so the method is static and gets its instance back through
    // refcon, the &arrivals given at registration.
    static void arrived(void* refcon, io_iterator_t iterator) {
        auto* self = static_cast<Arrivals*>(refcon);
        ++self->callbacks;
        // The iterator must be emptied on each call: IOKit reports no further arrival until it has
        // been drained. Each object from IOIteratorNext belongs to the caller and is released
        // here, so the kept handles serve for counting only.
        while (const auto service = IOIteratorNext(iterator)) {
            self->services.push_back(service);
            IOObjectRelease(service);
        }
    }
};

// The services present at registration are taken by hand and the later ones by the callback, so
// the two groups are counted apart.
TEST_F(SystemServices, FirstMatchNotificationsCoverOnlyServicesThatArriveAfterDraining) {
    Arrivals arrivals;
    io_iterator_t iterator = 0;
    onMain([&] {
        const auto port = IONotificationPortCreate(kIOMainPortDefault);
        // A failing ASSERT leaves only this lambda; the test body after onMain still runs.
        ASSERT_NE(port, nullptr);
        // With the main queue as target the callback runs on the main thread.
        IONotificationPortSetDispatchQueue(port, dispatch_get_main_queue());
        ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification,
                                                   IOServiceMatching("IOHIDEventService"), &Arrivals::arrived,
                                                   &arrivals, &iterator),
                  kIOReturnSuccess);
        int present = 0;
        // This first pass does two jobs: it yields the services already there and it arms the
        // notification. Without it the plugged mice below would never be reported.
        while (const auto service = IOIteratorNext(iterator)) {
            ++present;
            IOObjectRelease(service);
        }
        EXPECT_EQ(present, 2) << "the mouse and the trackpad of the default machine";
    });
    // The services already there came back through the iterator and not through the callback.
    EXPECT_EQ(arrivals.callbacks, 0);
    auto& devices = machine().part<sim::DeviceRegistry>();
    devices.plug({"second mouse", sim::DeviceKind::wheelMouse, 500, 800, std::nullopt});
    devices.plug({"third mouse", sim::DeviceKind::wheelMouse, 1000, 1600, std::nullopt});
    machine().settle();
    // Two mice give two callbacks, which also shows that draining inside the first one armed the
    // notification for the second.
    EXPECT_EQ(arrivals.callbacks, 2);
    EXPECT_EQ(arrivals.services.size(), 2U);
}

TEST_F(SystemServices, RefusedNotificationPortIsNone) {
    sim::MachineSettings settings;
    // The refusal is part of the settings a machine boots with, so a new boot has to follow.
    settings.refuseNotificationPort = true;
    boot(settings);
    onMain([] { EXPECT_EQ(IONotificationPortCreate(kIOMainPortDefault), nullptr); });
}

TEST_F(SystemServices, SystemRequestIsShownOnceAndAnsweredAsTheUserSays) {
    struct Case {
        const char* description;
        bool allow;
        IOHIDAccessType after;
    };
    const Case cases[] = {{"user allows", true, kIOHIDAccessTypeGranted},
                          {"user denies", false, kIOHIDAccessTypeDenied}};
    for (const auto& c : cases) {
        sim::MachineSettings settings;
        settings.inputMonitoring = sim::PermissionState::notAsked;
        // Accessibility starts unasked too, so that the preflight below can show that an answer
        // about input monitoring does not carry over to it.
        settings.accessibility = sim::PermissionState::notAsked;
        settings.allowWhenAsked = c.allow;
        boot(settings);
        onMain([&] {
            EXPECT_EQ(IOHIDCheckAccess(kIOHIDRequestTypeListenEvent), kIOHIDAccessTypeUnknown)
                << c.description;
            EXPECT_EQ(IOHIDRequestAccess(kIOHIDRequestTypeListenEvent), c.allow) << c.description;
            EXPECT_EQ(IOHIDCheckAccess(kIOHIDRequestTypeListenEvent), c.after) << c.description;
            // A repeated request must not ask the user again; the count of one shown request below
            // depends on this call.
            IOHIDRequestAccess(kIOHIDRequestTypeListenEvent);
            // The preflight only looks: it is false even when the user allowed listening, and it
            // shows no request of its own.
            EXPECT_FALSE(CGPreflightPostEventAccess()) << c.description;
        });
        const auto lines = machine().transcript().texts(sim::LineKind::system);
        // Exactly one line is expected in both passes, so the count also relies on each boot
        // starting a fresh transcript.
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("system request shown"); }),
            1)
            << c.description;
    }
}

TEST_F(SystemServices, LoginItemLastsFromOneRunToTheNextAndRefusalsAreErrors) {
    onMain([] {
        auto& service = SMAppService::mainAppService();
        EXPECT_EQ(service.status(), SMAppServiceStatusNotRegistered);
        EXPECT_TRUE(service.registerAndReturnError(nullptr));
        EXPECT_EQ(service.status(), SMAppServiceStatusEnabled);
    });
    boot(); // the same simulated user, a new run
    onMain([] { EXPECT_EQ(SMAppService::mainAppService().status(), SMAppServiceStatusEnabled); });

    sim::MachineSettings refusing;
    // The item registered above is still enabled after this boot, so there is something whose
    // removal can be refused.
    refusing.loginItemUnregisterFails = true;
    boot(refusing);
    onMain([] {
        std::optional<NSError> error;
        EXPECT_FALSE(SMAppService::mainAppService().unregisterAndReturnError(&error));
        ASSERT_TRUE(error.has_value());
        EXPECT_FALSE(error->localizedDescription().empty());
        // A refused removal changes nothing: the item stays enabled.
        EXPECT_EQ(SMAppService::mainAppService().status(), SMAppServiceStatusEnabled);
    });
}

class LaunchRecorder : public NSApplicationDelegate {
public:
    // The launch event is current only while it is being handled, so it has to be read in this
    // callback; once run has returned there is none.
    void applicationDidFinishLaunching(const NSNotification& /*notification*/) override {
        const auto& event = NSAppleEventManager::sharedAppleEventManager().currentAppleEvent();
        ASSERT_TRUE(event.has_value());
        const auto parameter = event->paramDescriptorForKeyword(keyAEPropData);
        // An event without the property data parameter counts as an ordinary launch.
        loginItem = parameter && parameter->enumCodeValue() == keyAELaunchedAsLogInItem;
    }
    bool loginItem = false;
};

TEST_F(SystemServices, LaunchEventSaysWhetherTheProgramStartedAsALoginItem) {
    for (const bool asLoginItem : {false, true}) {
        sim::MachineSettings settings;
        settings.launchedAsLoginItem = asLoginItem;
        boot(settings);
        // A new recorder for each pass starts at false, so no answer is carried over from the pass
        // before.
        auto recorder = std::make_shared<LaunchRecorder>();
        onMain([&] {
            auto& application = NSApplication::sharedApplication();
            // The delegate must be in place before run, which delivers the launch callback.
            application.setDelegate(recorder);
            application.run();
        });
        EXPECT_EQ(recorder->loginItem, asLoginItem);
        onMain([] {
            EXPECT_FALSE(NSAppleEventManager::sharedAppleEventManager().currentAppleEvent().has_value());
        });
    }
}

TEST_F(SystemServices, LoginItemThatCannotBeKeptIsAnErrorAndALinkIsNeverWrittenThrough) {
    // The test builds the same path as the service: one file for each application identifier
    // inside this folder.
    const std::filesystem::path folder = machine().settings().userHome / "Library" / "LoginItems";
    const std::filesystem::path item = folder / machine().settings().applicationIdentifier;

    // A plain file where the folder should be: the registration fails and says so.
    std::filesystem::create_directories(folder.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // registration runs into it.
    std::ofstream(folder) << "not a folder\n";
    onMain([] {
        std::optional<NSError> error;
        EXPECT_FALSE(SMAppService::mainAppService().registerAndReturnError(&error));
        ASSERT_TRUE(error.has_value());
        // The message has to name the place that failed, not just say that something did.
        EXPECT_NE(error->localizedDescription().find("LoginItems"), std::string::npos)
            << error->localizedDescription();
        EXPECT_EQ(SMAppService::mainAppService().status(), SMAppServiceStatusNotRegistered);
    });

    // A link in place of the item's file: the link is replaced, what it pointed at is left alone.
    std::filesystem::remove(folder);
    // This works only because the plain file was removed first; a folder cannot be created over
    // it.
    std::filesystem::create_directories(folder);
    const std::filesystem::path elsewhere = machine().settings().userHome / "elsewhere";
    std::ofstream(elsewhere) << "keep\n";
    std::filesystem::create_symlink(elsewhere, item);
    onMain([] { EXPECT_TRUE(SMAppService::mainAppService().registerAndReturnError(nullptr)); });
    // is_symlink looks at the entry itself without following it, so false means that the link was
    // really replaced.
    EXPECT_FALSE(std::filesystem::is_symlink(item));
    std::ifstream kept(elsewhere);
    std::string word;
    // Reading a word drops the newline, so an untouched "keep\n" compares equal to "keep"; a
    // registration written through the link would have changed it.
    kept >> word;
    EXPECT_EQ(word, "keep");
}

} // namespace
