#include "Tavrin/AppDelegate.hpp"

#include "Platform/AppKit/NSAppleEventManager.hpp"
#include "Platform/AppKit/NSWorkspace.hpp"
#include "Platform/Carbon/TextInputSources.hpp"
#include "Platform/CoreFoundation/CFPreferences.hpp"
#include "Platform/CoreGraphics/CGEventAccess.hpp"
#include "Platform/Foundation/NSBundle.hpp"
#include "Platform/Foundation/NSURL.hpp"
#include "Platform/Foundation/NSUserDefaults.hpp"
#include "Platform/IOKit/IOHIDAccess.hpp"
#include "Platform/ServiceManagement/SMAppService.hpp"
#include "Tavrin/MenuBarItem.hpp"

#include <chrono>
#include <csignal>

namespace {

using namespace std::chrono_literals;

const char* onOff(bool on) {
    return on ? "on" : "off";
}
const char* trueFalse(bool value) {
    return value ? "true" : "false";
}

// The mouse tap runs and its port passes events.
bool tapIsLive(const MouseTap& mouseTap) {
    return mouseTap.tap && mouseTap.tap->isLive();
}

bool inputMonitoringIsGranted() {
    return IOHIDCheckAccess(kIOHIDRequestTypeListenEvent) == kIOHIDAccessTypeGranted;
}

bool isGranted(Permission permission) {
    return permission == Permission::accessibility ? CGPreflightPostEventAccess()
                                                   : inputMonitoringIsGranted();
}

std::string_view askedKey(Permission permission) {
    return permission == Permission::accessibility ? SettingsKey::AskedAccessibility
                                                   : SettingsKey::AskedInputMonitoring;
}

// Drains a device iterator, releasing every service without looking at it.
void drain(io_iterator_t iterator) {
    while (const io_object_t service = IOIteratorNext(iterator)) {
        IOObjectRelease(service);
    }
}

// IOKit calls this on the main queue when HID event services arrive.
void deviceCallback(void* context, io_iterator_t iterator) {
    drain(iterator);
    if (context != nullptr) {
        static_cast<AppDelegate*>(context)->devicesArrived();
    }
}

} // namespace

AppDelegate::AppDelegate() = default;
AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching(const NSNotification& /*notification*/) {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // 1. The status item and its menu.
    menuBar = std::make_unique<MenuBarItem>(*this);
    // 2. A hidden status item stays hidden only while the program is started as a login item.
    if (platformBoolean(SettingsKey::HiddenFromMenuBar)) {
        bool loginItemLaunch = false;
        if (const auto& event = NSAppleEventManager::sharedAppleEventManager().currentAppleEvent()) {
            if (const auto parameter = event->paramDescriptorForKeyword(keyAEPropData)) {
                loginItemLaunch = parameter->enumCodeValue() == keyAELaunchedAsLogInItem;
            }
        }
        if (!loginItemLaunch) {
            defaults.setBool(false, SettingsKey::HiddenFromMenuBar);
            menuBar->item->setVisible(true);
        }
    }
    // 3.
    menuBar->item->setVisible(!platformBoolean(SettingsKey::HiddenFromMenuBar));
    // 4.
    readNaturalScrolling();
    // 5. The frontmost application.
    if (const auto application = NSWorkspace::sharedWorkspace().frontmostApplication()) {
        frontmost = application->bundleIdentifier();
    }
    tap.setSwitch(&MouseTap::Switches::frontmostApp, frontmost);
    // 6. The bracket keys of the current keyboard layout.
    tap.refreshBrackets();
    // 7. The latency probe, when asked for at launch (the tap is not running yet: no lock needed).
    if (platformBoolean(SettingsKey::MeasurePointer)) {
        probe.start();
        tap.measuresLatency = true;
    }
    // 8. Observers, for any sender, never removed.
    auto& workspace = NSWorkspace::sharedWorkspace().notificationCenter();
    workspace.addObserver(this, &AppDelegate::appActivated, NSWorkspaceDidActivateApplicationNotification,
                          nullptr);
    workspace.addObserver(this, &AppDelegate::reapply, NSWorkspaceDidWakeNotification, nullptr);
    workspace.addObserver(this, &AppDelegate::sessionActivated, NSWorkspaceSessionDidBecomeActiveNotification,
                          nullptr);
    workspace.addObserver(this, &AppDelegate::sessionResigned, NSWorkspaceSessionDidResignActiveNotification,
                          nullptr);
    auto& distributed = NSDistributedNotificationCenter::defaultCenter();
    distributed.addObserver(this, &AppDelegate::naturalScrollingChanged,
                            "SwipeScrollDirectionDidChangeNotification", nullptr);
    distributed.addObserver(this, &AppDelegate::accessibilityChanged, "com.apple.accessibility.api", nullptr);
    distributed.addObserver(this, &AppDelegate::keyboardLayoutChanged,
                            std::string(kTISNotifySelectedKeyboardInputSourceChanged), nullptr);
    // 9, 10.
    watchDevices();
    catchSignals();
    // 11. The hidden tuning keys, the resolution key and the measurement key.
    defaults.addObserver(this, std::string(SettingsKey::PointerSpeed), 0, nullptr);
    defaults.addObserver(this, std::string(SettingsKey::SpeedScale), 0, nullptr);
    defaults.addObserver(this, std::string(SettingsKey::IgnoreResolution), 0, nullptr);
    defaults.addObserver(this, std::string(SettingsKey::Measure), NSKeyValueObservingOptionNew, nullptr);
    // The resolution key is followed as it changes; the apply itself reads no key for it.
    pointer.setIgnoresResolution(storedBoolean(SettingsKey::IgnoreResolution, false));
    // 12, 13.
    reapplySwitches(true);
    if (const auto missing = missingPermission()) {
        promptIfNeeded(*missing);
    }
}

void AppDelegate::observeValueForKeyPath(const std::optional<std::string>& keyPath, const void* /*object*/,
                                         const NSKeyValueChangeDictionary& change, void* /*context*/) {
    const bool measurementRequest = keyPath && *keyPath == SettingsKey::Measure;
    const bool resolutionKey = keyPath && *keyPath == SettingsKey::IgnoreResolution;
    const auto found = change.find(NSKeyValueChangeNewKey);
    const bool newValue = found != change.end() && !std::holds_alternative<NSNull>(found->second);
    // This may be any thread: the work is the main thread's.
    Task::onMain([this, measurementRequest, resolutionKey, newValue](const Task& /*task*/) {
        if (measurementRequest) {
            if (newValue) {
                measurement.start(modeName());
            }
        } else {
            if (resolutionKey) {
                pointer.setIgnoresResolution(storedBoolean(SettingsKey::IgnoreResolution, false));
            }
            reapplySwitches(true);
        }
    });
}

bool AppDelegate::applicationShouldHandleReopen(NSApplication& /*sender*/, bool /*hasVisibleWindows*/) {
    if (platformBoolean(SettingsKey::HiddenFromMenuBar)) {
        NSUserDefaults::standardUserDefaults().setBool(false, SettingsKey::HiddenFromMenuBar);
        menuBar->item->setVisible(true);
        // The click waits until this handler has returned and the item is on screen.
        Task::onMain([this](const Task& /*task*/) { menuBar->item->button().performClick(nullptr); });
    } else {
        menuBar->item->button().performClick(nullptr);
    }
    return false;
}

void AppDelegate::reapplySwitches(bool force) {
    // 1. The two tap switches, each in a hold of the lock of its own.
    tap.setSwitch(&MouseTap::Switches::scroll, boolSetting(SettingsKey::Scroll));
    tap.setSwitch(&MouseTap::Switches::buttons, boolSetting(SettingsKey::Buttons));
    // 2.
    tap.updateTap();
    // 3. The pointer mode, when forced or still pending from a failed apply.
    if (force || pointerPending) {
        PointerMode mode = PointerMode::macOS;
        if (boolSetting(SettingsKey::Enabled) && sessionActive) {
            mode = noAcceleration() ? PointerMode::constantSpeed : PointerMode::precision;
        }
        pointerPending = !pointer.apply(mode);
    }
    // 4. The switches summary, when it changed.
    const std::string switchesText = modeName() + ", Scroll Wheel " +
                                     onOff(boolSetting(SettingsKey::Scroll)) + ", Buttons " +
                                     onOff(boolSetting(SettingsKey::Buttons));
    if (switchesText != loggedSwitches) {
        loggedSwitches = switchesText;
        os_log_info(log(), "switches: %{public}s", switchesText);
    }
    // 5.
    if (menuBar) {
        menuBar->updateIcon(boolSetting(SettingsKey::Enabled));
    }
    // 6, 7. The permissions summary, when it changed.
    inputMonitoringGranted = inputMonitoringIsGranted();
    const std::string accessText = std::string("tap=") + trueFalse(tapIsLive(tap)) +
                                   " inputMonitoring=" + trueFalse(inputMonitoringGranted);
    if (accessText != loggedAccess) {
        loggedAccess = accessText;
        os_log_info(log(), "permissions: %{public}s", accessText);
    }
}

void AppDelegate::readNaturalScrolling() {
    CFPreferencesAppSynchronize(kCFPreferencesAnyApplication);
    const bool natural = storedBooleanValue(
        CFPreferencesCopyAppValue("com.apple.swipescrolldirection", kCFPreferencesAnyApplication), true);
    tap.setSwitch(&MouseTap::Switches::naturalScrolling, natural);
}

void AppDelegate::appActivated(const NSNotification& notification) {
    std::optional<std::string> identifier;
    if (const auto application =
            notification.userInfoValue<std::shared_ptr<NSRunningApplication>>(NSWorkspaceApplicationKey)) {
        if (*application) {
            identifier = (*application)->bundleIdentifier();
        }
    }
    const bool leftSystemSettings = frontmost == "com.apple.systempreferences" && identifier != frontmost;
    frontmost = identifier;
    tap.setSwitch(&MouseTap::Switches::frontmostApp, identifier);
    if (leftSystemSettings) {
        // The user may have changed a setting or granted a permission there.
        readNaturalScrolling();
        reapplySwitches(true);
        if (const auto missing = missingPermission()) {
            promptIfNeeded(*missing);
        }
    }
}

std::optional<Permission> AppDelegate::missingPermission() const {
    if ((boolSetting(SettingsKey::Scroll) || boolSetting(SettingsKey::Buttons)) && !tapIsLive(tap)) {
        return Permission::accessibility;
    }
    if (boolSetting(SettingsKey::Enabled) && !inputMonitoringGranted) {
        return Permission::inputMonitoring;
    }
    return std::nullopt;
}

std::string AppDelegate::modeName() const {
    if (!boolSetting(SettingsKey::Enabled)) {
        return "Motion off";
    }
    return noAcceleration() ? "Precision off" : "Precision on";
}

void AppDelegate::reapply() {
    readNaturalScrolling();
    reapplySwitches(true);
}

void AppDelegate::sessionActivated() {
    sessionActive = true;
    readNaturalScrolling();
    reapplySwitches(true);
}

void AppDelegate::sessionResigned() {
    // macOS' own pointer settings hold while another user's session is in front; the tap keeps running.
    sessionActive = false;
    reapplySwitches(true);
}

void AppDelegate::naturalScrollingChanged() {
    readNaturalScrolling();
}

void AppDelegate::accessibilityChanged() {
    // A tap made before the change may be one macOS no longer takes answers from, even when the
    // permission is given back before the program looks: the next reapply makes a new one.
    tap.tapMayBeDefunct = true;
    // The permission's new state is not visible at once; look again half a second later.
    Task::sleepingOnMain(500ms, TaskClock::continuous,
                         [this](const Task& /*task*/) { reapplySwitches(false); });
}

void AppDelegate::keyboardLayoutChanged() {
    tap.refreshBrackets();
}

void AppDelegate::watchDevices() {
    auto port = IONotificationPortCreate(kIOMainPortDefault);
    if (!port) {
        return; // new devices are then not noticed; everything else works
    }
    IONotificationPortSetDispatchQueue(port, dispatch_get_main_queue());
    devicePort = port;
    IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, IOServiceMatching("IOHIDEventService"),
                                     deviceCallback, this, &deviceIterator);
    // The services present now cause nothing; draining the iterator arms the notification.
    drain(deviceIterator);
}

void AppDelegate::devicesArrived() {
    if (pendingDevices) {
        pendingDevices.cancel();
    }
    // A burst of arrivals ends in one forced reapply, 1.5 s after the last one.
    pendingDevices = Task::sleepingOnMain(1500ms, TaskClock::continuous, [this](const Task& task) {
        if (!task.isCancelled()) {
            reapplySwitches(true);
        }
    });
}

void AppDelegate::catchSignals() {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        // Ignored, the signal no longer ends the process; the source still receives it.
        std::signal(number, SIG_IGN);
        auto source = dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<std::uintptr_t>(number),
                                             0, dispatch_get_main_queue());
        dispatch_source_set_event_handler(source,
                                          [] { NSApplication::sharedApplication().terminate(nullptr); });
        dispatch_resume(source);
        signals.push_back(std::move(source));
    }
}

void AppDelegate::applicationWillTerminate(const NSNotification& /*notification*/) {
    // The tap's thread may be in the middle of posting a shortcut: once the process ends, a modifier
    // it pressed and had not yet released would stay held. It gets a second to finish.
    tap.finishTap(1'000'000'000);
    const bool restored = pointer.apply(PointerMode::macOS);
    os_log_info(log(), "quit: macOS' own pointer settings back=%{bool}d", restored);
}

void promptIfNeeded(Permission permission) {
    if (isGranted(permission) || platformBoolean(askedKey(permission))) {
        return;
    }
    requestAccess(permission);
}

void requestAccess(Permission permission) {
    if (platformBoolean(askedKey(permission))) {
        openPrivacyPane(permission);
        return;
    }
    NSUserDefaults::standardUserDefaults().setBool(true, askedKey(permission));
    NSApplication::sharedApplication().activate();
    // The answer comes back through the next reapply, the accessibility notification or leaving
    // System Settings.
    if (permission == Permission::accessibility) {
        CGRequestPostEventAccess();
    } else {
        IOHIDRequestAccess(kIOHIDRequestTypeListenEvent);
    }
}

void openPrivacyPane(Permission permission) {
    const std::string pane =
        permission == Permission::accessibility ? "Privacy_Accessibility" : "Privacy_ListenEvent";
    if (const auto url =
            NSURL::URLWithString("x-apple.systempreferences:com.apple.preference.security?" + pane)) {
        NSWorkspace::sharedWorkspace().openURL(*url);
    }
}

LoginItemState loginItemState() {
    return {SMAppService::mainAppService().status() == SMAppServiceStatusEnabled,
            NSBundle::mainBundle().bundleURL().pathExtension() == "app"};
}

void toggleLoginItem() {
    auto& service = SMAppService::mainAppService();
    switch (service.status()) {
    case SMAppServiceStatusRequiresApproval:
        SMAppService::openSystemSettingsLoginItems();
        break;
    case SMAppServiceStatusEnabled:
        service.unregisterAndReturnError(nullptr);
        break;
    default:
        service.registerAndReturnError(nullptr);
        break;
    }
}
