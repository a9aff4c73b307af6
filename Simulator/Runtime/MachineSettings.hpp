// The description of one simulated machine: what the driver reads from a machine file and what a test
// sets before it boots a machine. Plain values, copied into the machine at boot.
#pragma once

#include "Simulator/Runtime/Scheduler.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class DeviceKind {
    wheelMouse, // an ordinary mouse: wheel notches, no gestures
    magicMouse, // a mouse with a touch surface: continuous scrolling with phases and momentum
    trackpad,   // a built-in or external trackpad: continuous scrolling, a digitizer usage
};

// What a kind of device has: what the machine lets a person do with it, and what the driver offers
// for it.
constexpr bool hasWheel(DeviceKind kind) {
    return kind == DeviceKind::wheelMouse;
}
constexpr bool hasTouchSurface(DeviceKind kind) {
    return kind != DeviceKind::wheelMouse;
}
constexpr bool sendsCounts(DeviceKind kind) {
    return kind != DeviceKind::trackpad;
} // a mouse that moves
constexpr bool hasButtons(DeviceKind kind) {
    return kind == DeviceKind::wheelMouse;
} // beyond the left one

// One input device, as the machine file describes it.
struct DeviceDescription {
    std::string name; // the service's "Product"
    DeviceKind kind = DeviceKind::wheelMouse;
    int pollingHz = 1000;                             // reports a second (125 to 8000)
    int dpi = 400;                                    // counts an inch ("HIDPointerResolution")
    std::optional<std::int64_t> clickTimeNanoseconds; // "HIDClickTime" when the device carries one
};

// A window on the screen: its application and its frame, in points from the main screen's top left.
struct WindowDescription {
    std::string application; // bundle identifier
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

enum class PermissionState { granted, denied, notAsked };

// What an active tap does when the program's Accessibility permission is revoked while it runs.
enum class RevokedTapBehaviour {
    // As on macOS: the tap's callback still gets each event, but its answer no longer counts: the
    // event waits out the tap timeout, goes on as it came, and the tap is disabled by timeout and told
    // so (a program that enables it again holds the next event as long).
    timesOut,
    // The tap goes on as before, changing and dropping events; only what the program posts is lost.
    keepsRunning,
    // The tap gets no more events, without being told.
    stops,
};

// What the machine keeps for its controller to read back (a test): the first `lines` lines of the
// transcript, the first `deliveries` events applications received, pointer motion aside (it is
// never kept event by event), and the first `propertyWrites` writes to the HID event system's
// properties. Reading more than was kept fails loudly. None by default: the driver prints what
// happens as it happens and keeps nothing, however long it runs.
struct MachineRecord {
    std::size_t lines = 0;
    std::size_t deliveries = 0;
    std::size_t propertyWrites = 0;
};

// A global preference of the machine: a default until a value (or none) is given, and then named.
template <typename T>
class MachinePreference {
public:
    explicit MachinePreference(T defaultValue) : value_(defaultValue) {}
    MachinePreference& operator=(T value) {
        value_ = value;
        named_ = true;
        return *this;
    }
    MachinePreference& operator=(std::nullopt_t) {
        value_.reset();
        named_ = true;
        return *this;
    }
    void reset() { *this = std::nullopt; }

    explicit operator bool() const { return value_.has_value(); }
    const T& operator*() const { return *value_; }
    const std::optional<T>& value() const { return value_; }
    // Whether the value was given rather than left at the default.
    bool named() const { return named_; }
    friend bool operator==(const MachinePreference& a, const T& b) { return a.value_ == b; }

private:
    std::optional<T> value_;
    bool named_ = false;
};

struct MachineSettings {
    TimeMode timeMode = TimeMode::virtualTime;
    MachineRecord record;

    // mach_timebase_info: 1/1 as on Intel Macs, or 125/3 as on Apple silicon (24 MHz ticks).
    std::uint32_t timebaseNumer = 1;
    std::uint32_t timebaseDenom = 1;
    // Whether event time stamps are mach ticks rather than nanoseconds of uptime.
    bool timestampsInMachTicks = false;
    // How long the machine has been up when the run begins: the uptime and continuous clocks start
    // there, not at 0, as on a Mac that booted a while ago (3 h 25 min 47.125 s).
    std::int64_t uptimeAtStartNanoseconds = 12'347'125'000'000;
    // Under virtual time, the machine's wall clock when the run begins, in seconds since 1970 (UTC), and
    // the offset of its local time from UTC: Tuesday 14 May 2024, 9:41 in the morning, in UTC. In real
    // time the host's clock and time zone stand in their place.
    double wallClockAtStart = 1'715'679'660;
    int utcOffsetSeconds = 0;

    // How long an active tap's callback may hold an event before the window server disables the tap.
    std::int64_t tapTimeoutNanoseconds = 1'000'000'000;
    // In real time, the threads of the event stream wait for the next event of a steady stream awake
    // rather than asleep between events: the least latency, for a processor's worth of work.
    bool lowLatencyStream = false;
    // Under virtual time, the order in which ready machine threads take their turns: none, the order
    // they were made ready in; a seed, an order drawn from it, the same on every run with that seed.
    std::optional<std::uint64_t> turnOrderSeed;

    // The simulated user's home folder; empty: the default one (see `defaultUserHome`).
    std::filesystem::path userHome;
    // The application bundle (a folder ending in ".app") or executable the program runs from; empty:
    // a bare executable with no information dictionary.
    std::filesystem::path bundlePath;
    // The identity of the program's process: its user-defaults domain when it has no bundle identifier.
    std::string applicationIdentifier = "org.tavrin.Tavrin";

    // Devices present at boot, in the order the HID event system lists them.
    std::vector<DeviceDescription> devices = {
        {"mouse", DeviceKind::wheelMouse, 1000, 400, std::nullopt},
        {"trackpad", DeviceKind::trackpad, 125, 400, std::nullopt},
    };

    // The user's global preferences of the machine (natural scrolling, tracking speed), written at boot.
    // A Mac keeps the user's own values when it boots: the machine's defaults go only where the home
    // holds no value yet (a new home), as a Mac's first start sets them. A value given (by a machine
    // file) is written whatever the home holds; none given writes nothing.
    MachinePreference<bool> naturalScrolling{true};
    MachinePreference<double> trackingSpeed{0.6875};

    // Applications running at boot and the one in front (none: the desktop).
    std::vector<std::string> applications = {"com.apple.finder",
                                             "com.apple.Safari",
                                             "com.google.Chrome",
                                             "com.apple.dt.Xcode",
                                             "com.apple.systempreferences",
                                             "org.mozilla.firefox"};
    std::optional<std::string> frontmostApplication = "com.apple.finder";
    // The windows on the screen, front to back (the frontmost application's come first at boot); none:
    // every running application has one window the size of the screen.
    std::optional<std::vector<WindowDescription>> windows;

    // The keyboard layout selected at boot (an XKB layout name: us, us(dvorak), de, fr, ch, ru, jp, or
    // dvorak-qwerty: Dvorak that types QWERTY with Command).
    std::string keyboardLayout = "us";
    // The keyboard's kind, as LMGetKbdType reports it: ANSI 40, ISO 41, JIS 42.
    std::uint8_t keyboardType = 40;

    // Privacy permissions of the program, and how the user answers a system request.
    PermissionState accessibility = PermissionState::granted;
    RevokedTapBehaviour revokedTap = RevokedTapBehaviour::timesOut;
    PermissionState inputMonitoring = PermissionState::granted;
    bool allowWhenAsked = true;

    // The program was started as a login item (the Apple event carries 'prdt' = 'lgit').
    bool launchedAsLoginItem = false;
    // The login-item service: registering needs the user's approval first; register or unregister fail.
    bool loginItemNeedsApproval = false;
    bool loginItemRegisterFails = false;
    bool loginItemUnregisterFails = false;

    // IOKit refuses to make notification ports (the program then does not watch for new devices).
    bool refuseNotificationPort = false;

    // The HID event system refuses monitor clients (the program then falls back to a simple one).
    bool refuseMonitorClient = false;

    // The user's Downloads folder lets the program make folders and files in it.
    bool downloadsWritable = true;

    // What the system says of itself (NSProcessInfo's operatingSystemVersionString).
    std::string operatingSystemVersion = "Version 14.6.1 (Build 23G93)";

    // The main screen; a machine without one has no main screen at all.
    bool hasScreen = true;
    std::string screenName = "Built-in Retina Display";
    double screenWidth = 1512;
    double screenHeight = 982;
    double screenScale = 2;
};

// The simulated user's home: $XDG_DATA_HOME/tavrin/home, or ~/.local/share/tavrin/home when that is
// unset, so that nothing is written into the real home folder itself.
std::filesystem::path defaultUserHome();

} // namespace sim
