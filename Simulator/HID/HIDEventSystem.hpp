// The HID event system of the simulated Mac: a service for each input device with its properties,
// the clients that read and write them, and the pointer's ballistics (how HID reports of relative
// counts move the cursor). Any thread.
#pragma once

#include "Support/PropertyList.hpp"
#include "Support/ThreadSafety.hpp"

#include "Simulator/HID/Devices.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Machine;
class PreferencesStore;

// Property keys the event system and its services know.
inline constexpr std::string_view productKey = "Product";
inline constexpr std::string_view usagePairsKey = "DeviceUsagePairs";
inline constexpr std::string_view pointerResolutionKey = "HIDPointerResolution";
inline constexpr std::string_view clickTimeKey = "HIDClickTime";
inline constexpr std::string_view userCurvesKey = "UserPointerAccelCurvesKey";
inline constexpr std::string_view linearScalingKey = "HIDUseLinearScalingMouseAcceleration";

// A usage a service conforms to.
struct HIDUsagePair {
    std::uint32_t usagePage = 0;
    std::uint32_t usage = 0;
};

inline constexpr HIDUsagePair mouseUsage{0x01, 0x02};    // Generic Desktop / Mouse
inline constexpr HIDUsagePair touchPadUsage{0x0D, 0x05}; // Digitizer / Touch Pad

enum class HIDClientType { monitor, simple };

// One property write as the event system saw it, accepted or refused.
struct HIDPropertyWrite {
    std::uint64_t serviceId = 0; // the device's id; 0 for the event system's own property
    std::string target;          // the service's "Product", or "event system"
    std::string key;
    PropertyList value = false;
    bool accepted = false;
};

// A snapshot of one service.
struct HIDService {
    std::uint64_t id = 0; // the id of the device it serves
    DeviceKind kind = DeviceKind::wheelMouse;
    std::vector<HIDUsagePair> usages;
    PropertyListDictionary properties;
};

// One acceleration curve in real numbers (the 16.16 values of a curve dictionary over 65536).
struct PointerCurve {
    double index = 0;        // "HIDAccelIndex": the slider position it serves
    double tangentSpeed = 0; // "HIDAccelTangentSpeedLinear": beyond it the curve is its tangent line
    double gainLinear = 0;   // GL, GP, GC, GQ of f(x) = GL·x + (GP·x)² + (GC·x)³ + (GQ·x)⁴
    double gainParabolic = 0;
    double gainCubic = 0;
    double gainQuartic = 0;
};

// The curves the pointer follows when a service has no user curves, by ascending slider position.
// They are this simulator's own set (not Apple's numbers), chosen to behave as macOS' defaults do:
// 1 point per 1/96 inch at rest and slider 0, with gain and acceleration rising with the slider and
// with the speed, and no cubic or quartic terms. Every curve turns linear at speed 4.
std::span<const PointerCurve> defaultPointerCurves();

// What one HID report of relative counts did to the pointer.
struct PointerMotion {
    double deltaX = 0; // points the pointer was moved by, before it was kept on the screen
    double deltaY = 0;
    double x = 0; // the cursor's new location, in points from the main screen's top left corner
    double y = 0;
};

class HIDEventSystem {
public:
    explicit HIDEventSystem(Machine& machine);
    ~HIDEventSystem();
    HIDEventSystem(const HIDEventSystem&) = delete;
    HIDEventSystem& operator=(const HIDEventSystem&) = delete;

    // Clients. A monitor client is refused while monitor clients are refused (the machine setting
    // `refuseMonitorClient` at boot); a simple client never is. Closing an unknown client does nothing.
    std::optional<std::uint64_t> openClient(HIDClientType type);
    void closeClient(std::uint64_t clientId);
    std::size_t openClientCount() const;
    void refuseMonitorClients(bool refuse);

    // Services, in the order the system lists them (the order their devices were plugged in). A
    // service's id is its device's id.
    std::vector<std::uint64_t> serviceIds() const;
    std::optional<std::uint64_t> serviceNamed(std::string_view productName) const;
    std::vector<HIDService> services() const;
    bool conformsTo(std::uint64_t serviceId, std::uint32_t usagePage, std::uint32_t usage) const;
    std::optional<PropertyList> serviceProperty(std::uint64_t serviceId, std::string_view key) const;
    // Writes the property unless the service is gone or refuses writes of that key; every attempt on a
    // listed service is recorded. True when accepted.
    bool setServiceProperty(std::uint64_t serviceId, std::string_view key, PropertyList value);

    // The event system's own properties ("HIDClickTime", from the double-click threshold at boot).
    std::optional<PropertyList> systemProperty(std::string_view key) const;
    PropertyListDictionary systemProperties() const;
    // Recorded like a service write; true when accepted.
    bool setSystemProperty(std::string_view key, PropertyList value);

    // Faults. The services whose "Product" is `productName` (now or plugged later) refuse writes of
    // `key`, or of every key when none, until `acceptWrites`.
    void refuseWrites(std::string productName, std::optional<std::string> key = std::nullopt);
    void acceptWrites(std::string_view productName);
    // The event system refuses writes of its own properties.
    void refuseSystemWrites(bool refuse);
    // The event system's property no longer reads (as when it cannot be read).
    void removeSystemProperty(std::string_view key);

    // Every write attempted so far, in order, as far as the machine's record keeps them (reading fails
    // loudly beyond it, or when it keeps none). `clearWrites` makes room for as many again.
    std::vector<HIDPropertyWrite> writes() const;
    void clearWrites();

    // macOS' defaults after wake or on a newly plugged device: no user curves and the linear-scaling
    // flag 0 on mice. Not recorded as writes. `resetService` is false for an unknown service.
    void resetToDefaults();
    bool resetService(std::uint64_t serviceId);

    // One HID report of relative counts from a device: the pointer moves by the service's ballistics at
    // the slider's current position and the cursor is kept on the main screen. As macOS does it: the
    // curve is read at the report's magnitude floor(sqrt(dx² + dy²)); linear scaling multiplies by the
    // slider's value (at least 1/16); a negative slider turns acceleration off, a count moving the
    // pointer one point. No motion for an unknown device. Constant work, no allocation.
    PointerMotion pointerMotion(std::uint64_t deviceId, std::int32_t countsX, std::int32_t countsY);
    // Points the pointer would move per count at a report whose magnitude is `countsPerReport` (whole
    // counts of it count; 0 for an unknown device); nothing moves.
    double pointsPerCount(std::uint64_t deviceId, double countsPerReport) const;

    // The cursor, in points from the main screen's top left corner; starts at the screen's centre.
    // `moveCursorTo` keeps it on the screen.
    std::pair<double, double> cursorLocation() const;
    void moveCursorTo(double x, double y);

private:
    // What a service's properties mean for its ballistics, kept up to date at every write.
    struct Ballistics {
        double resolutionDpi = 400;           // "HIDPointerResolution" over 65536, 400 when unset
        bool linear = false;                  // "HIDUseLinearScalingMouseAcceleration" is 1
        std::vector<PointerCurve> userCurves; // empty: the default curves
        // The curve last found for a slider position (NaN: none yet), kept under the event system's
        // lock: a report finds the curve again only when the slider moved, and a write of the
        // properties makes new ballistics.
        mutable double curveSlider = std::numeric_limits<double>::quiet_NaN();
        mutable PointerCurve curve;
    };
    struct Service {
        std::uint64_t id = 0;
        DeviceKind kind = DeviceKind::wheelMouse;
        std::vector<HIDUsagePair> usages;
        PropertyListDictionary properties;
        Ballistics ballistics;
    };
    struct Refusal {
        std::string productName;
        std::optional<std::string> key;
    };

    void addService(const Device& device);
    void removeService(std::uint64_t id);
    void reset(Service& service);
    Service* findService(std::uint64_t id) REQUIRES(mutex_);
    const Service* findService(std::uint64_t id) const REQUIRES(mutex_);
    bool refuses(const Service& service, std::string_view key) const REQUIRES(mutex_);
    // Keeps the write when the record asks for it.
    void record(std::uint64_t serviceId, std::string_view target, std::string_view key,
                const PropertyList& value, bool accepted) REQUIRES(mutex_);
    // Points per count of a service at `countsPerReport`, with the slider at `slider`.
    static double scale(const Ballistics& ballistics, double countsPerReport, double slider);
    static Ballistics ballisticsOf(const PropertyListDictionary& properties);
    // The slider position the pointer follows ("com.apple.mouse.scaling"), kept up to date by an
    // observer of the global preferences so that a report needs no file.
    double sliderPosition() const { return slider_.load(std::memory_order_relaxed); }
    // macOS' double-click time in nanoseconds ("com.apple.mouse.doubleClickThreshold").
    std::int64_t doubleClickNanoseconds() const;

    PreferencesStore& preferences_; // older than this part, so it outlives it
    std::atomic<double> slider_;
    int preferencesToken_ = 0;
    mutable Mutex mutex_;
    std::vector<Service> services_ GUARDED_BY(mutex_);
    PropertyListDictionary systemProperties_ GUARDED_BY(mutex_);
    std::vector<Refusal> refusals_ GUARDED_BY(mutex_);
    bool refuseSystemWrites_ GUARDED_BY(mutex_) = false;
    bool refuseMonitorClients_ GUARDED_BY(mutex_) = false;
    std::set<std::uint64_t> openClients_ GUARDED_BY(mutex_);
    std::uint64_t nextClientId_ GUARDED_BY(mutex_) = 1;
    // The first `keepWrites_` writes since the last `clearWrites`, and how many more came.
    const std::size_t keepWrites_;
    std::vector<HIDPropertyWrite> writes_ GUARDED_BY(mutex_);
    std::size_t missedWrites_ GUARDED_BY(mutex_) = 0;
    double cursorX_ GUARDED_BY(mutex_) = 0;
    double cursorY_ GUARDED_BY(mutex_) = 0;
    double screenWidth_ GUARDED_BY(mutex_) = 0;
    double screenHeight_ GUARDED_BY(mutex_) = 0;
};

} // namespace sim
