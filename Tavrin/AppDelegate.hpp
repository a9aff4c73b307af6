// The application core. Main thread, unless a declaration says otherwise.
#pragma once

#include "Platform/AppKit/NSApplication.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Dispatch/Task.hpp"
#include "Platform/Foundation/NSObject.hpp"
#include "Platform/IOKit/IOKitLib.hpp"
#include "Tavrin/MenuBarItem.hpp"
#include "Tavrin/MouseTap.hpp"
#include "Tavrin/PointerAcceleration.hpp"
#include "Tavrin/PointerMeasurement.hpp"
#include "Tavrin/Shared.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The application's delegate: owns every long-lived part of the program, runs the launch, and turns
// every event of the system it observes into the one reapply path. It lives until the process ends.
// Main thread, but for `observeValueForKeyPath`, which may arrive on any thread.
class AppDelegate : public NSObject, public NSApplicationDelegate, public MenuBarOwner {
public:
    AppDelegate();
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Launching and quitting.
    void applicationDidFinishLaunching(const NSNotification& notification) override;
    void applicationWillTerminate(const NSNotification& notification) override;
    bool applicationShouldHandleReopen(NSApplication& sender, bool hasVisibleWindows) override;
    // Any thread: hands the work to the main thread.
    void observeValueForKeyPath(const std::optional<std::string>& keyPath, const void* object,
                                const NSKeyValueChangeDictionary& change, void* context) override;

    // Brings the mouse tap and the pointer settings in line with the stored switches; `force` applies
    // the pointer mode even when no earlier apply failed.
    void reapplySwitches(bool force) override;
    // macOS' scroll direction into the mouse tap's switches.
    void readNaturalScrolling();
    // Which permission the current switches still lack; none when nothing is missing.
    std::optional<Permission> missingPermission() const override;
    // "Motion off", "Precision on" or "Precision off", after the switches only.
    std::string modeName() const;

    // Notification handlers.
    void appActivated(const NSNotification& notification);
    void reapply();
    void sessionActivated();
    void sessionResigned();
    void naturalScrollingChanged();
    void accessibilityChanged();
    void keyboardLayoutChanged();

    // Launch steps and the device notification's work.
    void watchDevices();
    void catchSignals();
    void devicesArrived();

    PointerAcceleration pointer;
    MouseTap tap;
    PointerProbe probe;
    PointerMeasurement measurement;
    std::unique_ptr<MenuBarItem> menuBar;   // none only until the first launch step
    std::optional<std::string> frontmost;   // bundle identifier of the frontmost application
    bool pointerPending = false;            // a pointer apply failed and is to be retried
    bool sessionActive = true;              // the user's session is the active one
    IONotificationPortRef devicePort;       // HID device arrival notifications
    io_iterator_t deviceIterator = 0;       // their iterator
    std::vector<dispatch_source_t> signals; // the termination signals' sources
    std::string loggedAccess;               // permissions summary last logged
    std::string loggedSwitches;             // switches summary last logged
    bool inputMonitoringGranted = false;    // the last Input Monitoring check
    Task pendingDevices;                    // the wait after HID device arrivals
};
