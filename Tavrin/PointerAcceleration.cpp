#include "Tavrin/PointerAcceleration.hpp"

#include "Platform/CoreFoundation/CFPreferences.hpp"
#include "Platform/Foundation/NSUserDefaults.hpp"
#include "Tavrin/Shared.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr double fixedOne = 65536.0;
constexpr std::int64_t tangentSpeedParabolicRoot = 655360000; // 10000.0 in 16.16
constexpr double defaultSliderPosition = 0.6875;
constexpr double defaultDoubleClickThreshold = 0.5; // seconds
// The speed axis of the log's model: counts a report times this (67 / 400 dpi), and points per
// count at unit gain (96 / 400 dpi).
constexpr double speedPerCount = 0.1675;
constexpr double pointsPerCountAtUnitGain = 0.24;

constexpr const char* linearScalingKey = "HIDUseLinearScalingMouseAcceleration";
constexpr const char* userCurvesKey = "UserPointerAccelCurvesKey";
constexpr const char* clickTimeKey = "HIDClickTime";
constexpr const char* productKey = "Product";

// The application's user defaults as a double (0 when missing).
double defaultsDouble(std::string_view key) {
    return NSUserDefaults::standardUserDefaults().doubleForKey(key);
}

// Makes the reads of the any-application preferences domain below current.
void synchronizeGlobalPreferences() {
    CFPreferencesAppSynchronize(kCFPreferencesAnyApplication);
}

// A value of the any-application preferences domain.
std::optional<CFPropertyList> globalPreference(std::string_view key) {
    return CFPreferencesCopyAppValue(CFStringRef(key), kCFPreferencesAnyApplication);
}

// A boolean preference; a number holding 0 or 1 counts as one. False when missing or of another type.
bool globalBoolean(std::string_view key) {
    const auto value = globalPreference(key);
    if (!value) {
        return false;
    }
    if (const auto* flag = value->boolean()) {
        return *flag;
    }
    if (const auto* number = value->integer(); number != nullptr && (*number == 0 || *number == 1)) {
        return *number == 1;
    }
    return false;
}

// A number preference; none when missing or of another type.
std::optional<double> globalNumber(std::string_view key) {
    const auto value = globalPreference(key);
    if (!value || !value->isNumber()) {
        return std::nullopt;
    }
    return value->numberValue();
}

std::int64_t nanosecondsOf(double seconds) {
    return static_cast<std::int64_t>(std::llround(seconds * 1e9));
}

// A curve dictionary as it reads back from a property list; entries that are not numbers are left out.
CurveDictionary curveOf(const CFDictionary& dictionary) {
    CurveDictionary curve;
    for (const auto& [key, value] : dictionary) {
        if (const auto* integer = value.integer()) {
            curve.emplace(key, *integer);
        } else if (const auto* real = value.real(); real != nullptr && std::isfinite(*real)) {
            curve.emplace(key, static_cast<std::int64_t>(std::llround(*real)));
        }
    }
    return curve;
}

std::int64_t entryOf(const CurveDictionary& curve, std::string_view key) {
    const auto found = curve.find(key);
    return found == curve.end() ? 0 : found->second;
}

bool isCurveList(const CFPropertyList& value) {
    const auto* list = value.array();
    return list != nullptr && std::all_of(list->begin(), list->end(),
                                          [](const CFPropertyList& e) { return e.dictionary() != nullptr; });
}

} // namespace

std::int64_t toFixed16(double x) {
    const double r = std::round(x * fixedOne);
    if (!std::isfinite(r)) {
        return 0;
    }
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(std::clamp(r, low, high));
}

double interpolate(std::span<const TablePoint> table, double x) {
    if (table.empty()) {
        return x;
    }
    if (x <= table.front().first) {
        return table.front().second;
    }
    if (table.size() == 1 || x >= table.back().first) {
        return table.back().second;
    }
    for (std::size_t i = 1; i < table.size(); ++i) {
        if (x <= table[i].first) {
            const auto [x0, y0] = table[i - 1];
            const auto [x1, y1] = table[i];
            return ((x - x0) * (y1 - y0)) / (x1 - x0) + y0;
        }
    }
    // Only a value that is not a number gets here: no point of the table lies at or above it.
    return x;
}

double tuningFactor(double stored) {
    if (!std::isfinite(stored) || stored <= 0) {
        return 1.0;
    }
    return std::clamp(stored, 0.1, 10.0);
}

CurveSet accelerationCurves(bool enhance, double speedScale, double pointerSpeed) {
    const double scale = tuningFactor(speedScale);
    const double speed = tuningFactor(pointerSpeed);
    const std::int64_t tangent = toFixed16(2.9 * scale);
    CurveSet curves;
    curves.reserve(sliderCurvePoints.size());
    for (const auto& [position, windowsSpeed] : sliderCurvePoints) {
        double multiplier = interpolate(windowsSpeedMultipliers, windowsSpeed);
        CurveDictionary curve{
            {"HIDAccelIndex", toFixed16(position)},
            {"HIDAccelTangentSpeedLinear", tangent},
            {"HIDAccelTangentSpeedParabolicRoot", tangentSpeedParabolicRoot},
        };
        multiplier *= speed;
        if (enhance) {
            const double m1 = multiplier * 0.78125;
            curve.emplace("HIDAccelGainLinear", toFixed16(m1 * 2.5735));
            curve.emplace("HIDAccelGainParabolic", toFixed16(std::sqrt(m1 * 2.8505 / scale)));
            curve.emplace("HIDAccelGainCubic", toFixed16(std::cbrt(m1 * -0.9208 / (scale * scale))));
            curve.emplace("HIDAccelGainQuartic",
                          toFixed16(std::pow(m1 * 0.1898 / (scale * scale * scale), 0.25)));
        } else {
            curve.emplace("HIDAccelGainLinear", toFixed16(multiplier / 0.24));
        }
        curves.push_back(std::move(curve));
    }
    return curves;
}

CurveSet accelerationCurves(bool enhance) {
    // Both keys are read once per set, so that one set never mixes two values of a key.
    return accelerationCurves(enhance, defaultsDouble(SettingsKey::SpeedScale),
                              defaultsDouble(SettingsKey::PointerSpeed));
}

CFPropertyList propertyList(const CurveSet& curves) {
    CFArray list;
    list.reserve(curves.size());
    for (const auto& curve : curves) {
        CFDictionary dictionary;
        for (const auto& [key, value] : curve) {
            dictionary.emplace(key, value);
        }
        list.emplace_back(std::move(dictionary));
    }
    return list;
}

double gain(double linear, double parabolic, double cubic, double quartic, double x) {
    const double p = parabolic * x;
    const double c = cubic * x;
    const double q = quartic * x;
    return ((0 + linear * x) + p * p) + c * c * c + q * q * q * q;
}

double gainSlope(double linear, double parabolic, double cubic, double quartic, double x) {
    return linear + 2 * parabolic * parabolic * x + 3 * cubic * cubic * cubic * x * x +
           4 * quartic * quartic * quartic * quartic * x * x * x;
}

double pointsPerCount(const CurveDictionary& curve, double countsPerReport) {
    const auto real = [&](std::string_view key) {
        return static_cast<double>(entryOf(curve, key)) / fixedOne;
    };
    const double tangent = real("HIDAccelTangentSpeedLinear");
    const double gl = real("HIDAccelGainLinear");
    const double gp = real("HIDAccelGainParabolic");
    const double gc = real("HIDAccelGainCubic");
    const double gq = real("HIDAccelGainQuartic");
    const double s = countsPerReport * speedPerCount;
    const double y = tangent >= s
                         ? gain(gl, gp, gc, gq, s)
                         : gain(gl, gp, gc, gq, tangent) + (s - tangent) * gainSlope(gl, gp, gc, gq, tangent);
    return y / s * pointsPerCountAtUnitGain;
}

double trackingSpeed() {
    synchronizeGlobalPreferences();
    return globalNumber("com.apple.mouse.scaling").value_or(defaultSliderPosition);
}

std::string describeValue(const CFPropertyList& value, double sliderPosition) {
    if (!isCurveList(value)) {
        return "= " + value.compactDescription();
    }
    const CFArray& list = *value.array();
    if (list.empty()) {
        return "(none)";
    }
    const std::int64_t target = toFixed16(sliderPosition);
    CurveDictionary pick = curveOf(*list.front().dictionary());
    std::int64_t nearest = std::abs(entryOf(pick, "HIDAccelIndex") - target);
    for (std::size_t i = 1; i < list.size(); ++i) {
        CurveDictionary curve = curveOf(*list[i].dictionary());
        const std::int64_t distance = std::abs(entryOf(curve, "HIDAccelIndex") - target);
        if (distance < nearest) {
            nearest = distance;
            pick = std::move(curve);
        }
    }
    std::string numbers;
    for (const double counts : loggedCountsPerReport) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", pointsPerCount(pick, counts));
        numbers += numbers.empty() ? "" : " ";
        numbers += text;
    }
    return "(points per count at 1/4/16/64 counts a report, at the slider's position: " + numbers + ")";
}

std::string describeValue(const CFPropertyList& value) {
    if (!isCurveList(value) || value.array()->empty()) {
        return describeValue(value, defaultSliderPosition);
    }
    return describeValue(value, trackingSpeed());
}

bool PointerAcceleration::apply(PointerMode mode) {
    const IOHIDEventSystemClientRef client = makeClient();
    if (!client) {
        os_log_info(log(), "no HID client, pointer settings left as they are");
        return false;
    }
    synchronizeGlobalPreferences();
    const bool linear = mode == PointerMode::macOS && globalBoolean("com.apple.mouse.linear");
    std::optional<CFPropertyList> curves;
    bool ok = true;
    for (const auto& service : mouseServices(client)) {
        const bool flagAccepted =
            setServiceProperty(CFPropertyList(linear ? 1 : 0), linearScalingKey, service);
        if (!curves) {
            curves = mode == PointerMode::macOS
                         ? CFPropertyList(CFArray{})
                         : propertyList(accelerationCurves(mode == PointerMode::precision));
        }
        const bool curvesAccepted = setServiceProperty(*curves, userCurvesKey, service);
        ok = ok && flagAccepted && curvesAccepted;
    }
    const bool clickTimeAccepted = applyClickTime(mode != PointerMode::macOS, client);
    return ok && clickTimeAccepted;
}

IOHIDEventSystemClientRef PointerAcceleration::makeClient() {
    IOHIDEventSystemClientRef client = IOHIDEventSystemClientCreateWithType(
        kCFAllocatorDefault, kIOHIDEventSystemClientTypeMonitor, std::nullopt);
    if (!client) {
        os_log_info(log(), "monitor HID client refused, using a simple one");
        client = IOHIDEventSystemClientCreateSimpleClient(kCFAllocatorDefault);
    }
    return client;
}

std::vector<IOHIDServiceClientRef>
PointerAcceleration::pointerServices(const IOHIDEventSystemClientRef& client) {
    std::vector<IOHIDServiceClientRef> pointers;
    const auto services = IOHIDEventSystemClientCopyServices(client);
    if (!services) {
        return pointers;
    }
    for (const auto& service : *services) {
        if (IOHIDServiceClientConformsTo(service, kHIDPage_GenericDesktop, kHIDUsage_GD_Mouse)) {
            pointers.push_back(service);
        }
    }
    return pointers;
}

std::vector<IOHIDServiceClientRef>
PointerAcceleration::mouseServices(const IOHIDEventSystemClientRef& client) {
    std::vector<IOHIDServiceClientRef> mice = pointerServices(client);
    std::erase_if(mice, [](const IOHIDServiceClientRef& service) {
        return IOHIDServiceClientConformsTo(service, kHIDPage_Digitizer, kHIDUsage_Dig_TouchPad);
    });
    return mice;
}

bool PointerAcceleration::setServiceProperty(const CFPropertyList& value, const CFStringRef& key,
                                             const IOHIDServiceClientRef& service) {
    const auto current = IOHIDServiceClientCopyProperty(service, key);
    if (current && *current == value) {
        return true;
    }
    // Nothing to take away from a service that never got a list.
    if (!current && value.array() != nullptr && value.array()->empty()) {
        return true;
    }
    const bool accepted = IOHIDServiceClientSetProperty(service, key, value);
    const auto after = IOHIDServiceClientCopyProperty(service, key);
    const bool inPlace = after && *after == value;
    const auto productValue = IOHIDServiceClientCopyProperty(service, productKey);
    const std::string product =
        productValue && productValue->string() != nullptr ? *productValue->string() : std::string("?");
    os_log_info(log(), "set %{public}s %{public}s %{public}s accepted=%{bool}d inPlace=%{bool}d", product,
                key, describeValue(value), accepted, inPlace);
    return accepted;
}

bool PointerAcceleration::applyClickTime(bool windows, const IOHIDEventSystemClientRef& client) {
    double threshold =
        globalNumber("com.apple.mouse.doubleClickThreshold").value_or(defaultDoubleClickThreshold);
    threshold = std::isfinite(threshold) ? std::clamp(threshold, 0.05, 10.0) : defaultDoubleClickThreshold;
    const double seconds = windows ? interpolate(clickTimeTable, threshold) : threshold;
    const std::int64_t target = nanosecondsOf(seconds);

    std::int64_t current = 0;
    if (const auto value = IOHIDEventSystemClientCopyProperty(client, clickTimeKey);
        value && value->integer()) {
        current = *value->integer();
    } else if (lastGlobalClickTime_) {
        current = *lastGlobalClickTime_;
    } else {
        // Nothing to read and nothing written yet: macOS' own threshold is taken to be in place.
        current = nanosecondsOf(threshold);
    }
    if (current != target) {
        const bool accepted = IOHIDEventSystemClientSetProperty(client, clickTimeKey, target);
        if (accepted) {
            lastGlobalClickTime_ = target;
        }
        os_log_info(log(), "set event system %{public}s = %ld accepted=%{bool}d", clickTimeKey, target,
                    accepted);
    }

    bool ok = true;
    for (const auto& service : pointerServices(client)) {
        const auto value = IOHIDServiceClientCopyProperty(service, clickTimeKey);
        if (value && value->integer() != nullptr && *value->integer() != target) {
            // Every service is written, whatever an earlier one gave.
            const bool accepted = setServiceProperty(target, clickTimeKey, service);
            ok = ok && accepted;
        }
    }
    return ok;
}
