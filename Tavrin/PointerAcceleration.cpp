#include "Tavrin/PointerAcceleration.hpp"

#include "Platform/CoreFoundation/CFPreferences.hpp"
#include "Platform/Foundation/NSUserDefaults.hpp"
#include "Tavrin/Shared.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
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

// The property keys, made once so that a read or a write of a property does not build its key.
const CFStringRef linearScalingKey = "HIDUseLinearScalingMouseAcceleration";
const CFStringRef userCurvesKey = "UserPointerAccelCurvesKey";
const CFStringRef clickTimeKey = "HIDClickTime";
const CFStringRef productKey = "Product";
const CFStringRef resolutionKey = "HIDPointerResolution";
const CFStringRef linearPreference = "com.apple.mouse.linear";
const CFStringRef doubleClickThresholdPreference = "com.apple.mouse.doubleClickThreshold";
const CFStringRef trackingSpeedPreference = "com.apple.mouse.scaling";

// The key of the slider position a curve serves.
constexpr std::string_view indexKey = "HIDAccelIndex";

// The keys of a curve dictionary in the order a dictionary keeps them, each with the parameter it
// holds; the last three gains are written for Windows-like acceleration only.
struct CurveKey {
    std::string_view name;
    std::int64_t AccelerationCurve::*parameter;
    bool polynomialOnly;
};
constexpr std::array<CurveKey, 7> curveKeys{{
    {"HIDAccelGainCubic", &AccelerationCurve::gainCubic, true},
    {"HIDAccelGainLinear", &AccelerationCurve::gainLinear, false},
    {"HIDAccelGainParabolic", &AccelerationCurve::gainParabolic, true},
    {"HIDAccelGainQuartic", &AccelerationCurve::gainQuartic, true},
    {indexKey, &AccelerationCurve::index, false},
    {"HIDAccelTangentSpeedLinear", &AccelerationCurve::tangentSpeedLinear, false},
    {"HIDAccelTangentSpeedParabolicRoot", &AccelerationCurve::tangentSpeedParabolicRoot, false},
}};
static_assert(std::is_sorted(curveKeys.begin(), curveKeys.end(),
                             [](const CurveKey& a, const CurveKey& b) { return a.name < b.name; }));

bool hasKey(const AccelerationCurve& curve, const CurveKey& key) {
    return curve.polynomial || !key.polynomialOnly;
}

// Whether `value` equals the integer number `number`; integers, as written, compare directly.
bool sameNumber(const CFPropertyList& value, std::int64_t number) {
    if (const auto* integer = value.integer()) {
        return *integer == number;
    }
    return value == CFPropertyList(number);
}

// The application's user defaults as a double (0 when missing).
double defaultsDouble(std::string_view key) {
    return NSUserDefaults::standardUserDefaults().doubleForKey(key);
}

// Makes the reads of the any-application preferences domain below current.
void synchronizeGlobalPreferences() {
    CFPreferencesAppSynchronize(kCFPreferencesAnyApplication);
}

// A value of the any-application preferences domain.
std::optional<CFPropertyList> globalPreference(const CFStringRef& key) {
    return CFPreferencesCopyAppValue(key, kCFPreferencesAnyApplication);
}

// A boolean preference; a number holding 0 or 1 counts as one. False when missing or of another type.
bool globalBoolean(const CFStringRef& key) {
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
std::optional<double> globalNumber(const CFStringRef& key) {
    const auto value = globalPreference(key);
    if (!value || !value->isNumber()) {
        return std::nullopt;
    }
    return value->numberValue();
}

std::int64_t nanosecondsOf(double seconds) {
    return static_cast<std::int64_t>(std::llround(seconds * 1e9));
}

// A curve parameter as it reads back from a property list: an integer as it is, a finite real rounded;
// none for anything else.
std::optional<std::int64_t> parameterOf(const CFPropertyList& value) {
    if (const auto* integer = value.integer()) {
        return *integer;
    }
    if (const auto* real = value.real(); real != nullptr && std::isfinite(*real)) {
        return static_cast<std::int64_t>(std::llround(*real));
    }
    return std::nullopt;
}

// The "HIDAccelIndex" of a curve dictionary; 0 when it is missing or not a number.
std::int64_t indexOf(const CFDictionary& dictionary) {
    const auto found = dictionary.find(indexKey);
    return found == dictionary.end() ? 0 : parameterOf(found->second).value_or(0);
}

// A curve as it reads back from a property-list dictionary: numbers by key, missing or other entries 0.
AccelerationCurve curveOf(const CFDictionary& dictionary) {
    AccelerationCurve curve;
    // Both run in key order: one walk pairs the entries with the keys.
    auto key = curveKeys.begin();
    for (const auto& [name, value] : dictionary) {
        while (key != curveKeys.end() && key->name < std::string_view(name)) {
            ++key;
        }
        if (key == curveKeys.end()) {
            break;
        }
        if (key->name == name) {
            curve.*key->parameter = parameterOf(value).value_or(0);
            ++key;
        }
    }
    return curve;
}

bool isCurveList(const CFPropertyList& value) {
    const auto* list = value.array();
    return list != nullptr && std::all_of(list->begin(), list->end(),
                                          [](const CFPropertyList& e) { return e.dictionary() != nullptr; });
}

} // namespace

std::int64_t toFixed16(double x) {
    const double r = x * fixedOne;
    if (!std::isfinite(r)) {
        return 0;
    }
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    if (r >= high) {
        return static_cast<std::int64_t>(high);
    }
    if (r <= low) {
        return static_cast<std::int64_t>(low);
    }
    // Rounded half away from zero, as std::round rounds, without its library call (a curve set rounds
    // some fifty values): within the 32-bit range the whole part and the rest are both exact.
    auto whole = static_cast<std::int64_t>(r);
    const double rest = r - static_cast<double>(whole);
    if (rest >= 0.5) {
        ++whole;
    } else if (rest <= -0.5) {
        --whole;
    }
    return whole;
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
    return accelerationCurves(enhance, speedScale, pointerSpeed, defaultResolutionDpi);
}

CurveSet accelerationCurves(bool enhance, double speedScale, double pointerSpeed, double resolutionDpi) {
    // A mouse of r times 400 dpi sends r times the counts for the same hand movement: the curve takes
    // its counts at 1/r of the speed axis and r times the gain, so that each count goes as far as a
    // 400-dpi mouse's count (at 400 dpi r is 1 and both factors are exact).
    const double resolution = resolutionDpi / defaultResolutionDpi;
    const double scale = tuningFactor(speedScale) / resolution;
    const double speed = tuningFactor(pointerSpeed) * resolution;
    const std::int64_t tangent = toFixed16(2.9 * scale);
    // Windows' multiplier at each slider position's pointer speed, found once.
    static const std::array<double, sliderCurvePoints.size()> windowsMultipliers = [] {
        std::array<double, sliderCurvePoints.size()> multipliers{};
        for (std::size_t i = 0; i < sliderCurvePoints.size(); ++i) {
            multipliers[i] = interpolate(windowsSpeedMultipliers, sliderCurvePoints[i].second);
        }
        return multipliers;
    }();
    CurveSet curves;
    for (std::size_t i = 0; i < sliderCurvePoints.size(); ++i) {
        AccelerationCurve& curve = curves[i];
        curve.index = toFixed16(sliderCurvePoints[i].first);
        curve.tangentSpeedLinear = tangent;
        curve.tangentSpeedParabolicRoot = tangentSpeedParabolicRoot;
        const double multiplier = windowsMultipliers[i] * speed;
        if (enhance) {
            const double m1 = multiplier * 0.78125;
            curve.polynomial = true;
            curve.gainLinear = toFixed16(m1 * 2.5735);
            curve.gainParabolic = toFixed16(std::sqrt(m1 * 2.8505 / scale));
            curve.gainCubic = toFixed16(std::cbrt(m1 * -0.9208 / (scale * scale)));
            // The fourth root as two square roots, which the processor takes itself: within an ulp of
            // the library's power, which rounded to 16.16 gives the same value.
            curve.gainQuartic = toFixed16(std::sqrt(std::sqrt(m1 * 0.1898 / (scale * scale * scale))));
        } else {
            curve.gainLinear = toFixed16(multiplier / 0.24);
        }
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
        for (const auto& key : curveKeys) {
            if (hasKey(curve, key)) {
                dictionary.emplace_hint(dictionary.end(), key.name, curve.*key.parameter);
            }
        }
        list.emplace_back(std::move(dictionary));
    }
    return list;
}

bool isPropertyListOf(const CFPropertyList& value, const CurveSet& curves) {
    const auto* list = value.array();
    if (list == nullptr || list->size() != curves.size()) {
        return false;
    }
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const AccelerationCurve& curve = curves[i];
        const auto* dictionary = (*list)[i].dictionary();
        if (dictionary == nullptr || dictionary->size() != (curve.polynomial ? 7U : 4U)) {
            return false;
        }
        // Both run in key order, so the entries pair up one by one.
        auto entry = dictionary->begin();
        for (const auto& key : curveKeys) {
            if (!hasKey(curve, key)) {
                continue;
            }
            if (entry->first != key.name || !sameNumber(entry->second, curve.*key.parameter)) {
                return false;
            }
            ++entry;
        }
    }
    return true;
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

double pointsPerCount(const AccelerationCurve& curve, double countsPerReport, double resolutionDpi) {
    // Its counts are `scale` of a 400-dpi mouse's counts for the same hand movement, on both axes.
    const double scale = defaultResolutionDpi / resolutionDpi;
    return pointsPerCount(curve, countsPerReport * scale) * scale;
}

double pointsPerCount(const AccelerationCurve& curve, double countsPerReport) {
    const auto real = [](std::int64_t fixed) { return static_cast<double>(fixed) / fixedOne; };
    const double tangent = real(curve.tangentSpeedLinear);
    const double gl = real(curve.gainLinear);
    const double gp = real(curve.gainParabolic);
    const double gc = real(curve.gainCubic);
    const double gq = real(curve.gainQuartic);
    const double s = countsPerReport * speedPerCount;
    const double y = tangent >= s
                         ? gain(gl, gp, gc, gq, s)
                         : gain(gl, gp, gc, gq, tangent) + (s - tangent) * gainSlope(gl, gp, gc, gq, tangent);
    return y / s * pointsPerCountAtUnitGain;
}

double pointsPerCount(const CurveDictionary& curve, double countsPerReport) {
    AccelerationCurve parameters;
    for (const auto& key : curveKeys) {
        if (const auto found = curve.find(key.name); found != curve.end()) {
            parameters.*key.parameter = found->second;
        }
    }
    return pointsPerCount(parameters, countsPerReport);
}

double resolutionDpiOf(const std::optional<CFPropertyList>& property) {
    if (!property || !property->isNumber()) {
        return defaultResolutionDpi;
    }
    const double dpi = property->numberValue().value_or(0) / fixedOne;
    if (!std::isfinite(dpi) || dpi <= 0) {
        return defaultResolutionDpi;
    }
    return std::clamp(dpi, 50.0, 32000.0);
}

double trackingSpeed() {
    synchronizeGlobalPreferences();
    return globalNumber(trackingSpeedPreference).value_or(defaultSliderPosition);
}

namespace {
std::string describeCurves(const CFPropertyList& value, double sliderPosition,
                           std::optional<double> resolutionDpi);
} // namespace

std::string describeValue(const CFPropertyList& value, double sliderPosition) {
    return describeCurves(value, sliderPosition, std::nullopt);
}

std::string describeValue(const CFPropertyList& value, double sliderPosition, double resolutionDpi) {
    return describeCurves(value, sliderPosition, resolutionDpi);
}

namespace {

std::string describeCurves(const CFPropertyList& value, double sliderPosition,
                           std::optional<double> resolutionDpi) {
    if (!isCurveList(value)) {
        return "= " + value.compactDescription();
    }
    const CFArray& list = *value.array();
    if (list.empty()) {
        return "(none)";
    }
    const std::int64_t target = toFixed16(sliderPosition);
    std::size_t pick = 0;
    std::int64_t nearest = std::abs(indexOf(*list.front().dictionary()) - target);
    for (std::size_t i = 1; i < list.size(); ++i) {
        const std::int64_t distance = std::abs(indexOf(*list[i].dictionary()) - target);
        if (distance < nearest) {
            nearest = distance;
            pick = i;
        }
    }
    const AccelerationCurve curve = curveOf(*list[pick].dictionary());
    std::string text = "(points per count at 1/4/16/64 counts a report, at the slider's position";
    if (resolutionDpi) {
        std::array<char, 32> number{};
        const auto written = std::to_chars(number.data(), number.data() + number.size(), *resolutionDpi);
        text += ", ";
        text.append(number.data(), written.ptr);
        text += " dpi";
    }
    text += ':';
    for (const double counts : loggedCountsPerReport) {
        // Two decimals, as printf's "%.2f" writes them.
        std::array<char, 32> number{};
        const double perCount =
            resolutionDpi ? pointsPerCount(curve, counts, *resolutionDpi) : pointsPerCount(curve, counts);
        const auto written = std::to_chars(number.data(), number.data() + number.size(), perCount,
                                           std::chars_format::fixed, 2);
        text += ' ';
        text.append(number.data(), written.ptr);
    }
    text += ')';
    return text;
}

} // namespace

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
    const bool linear = mode == PointerMode::macOS && globalBoolean(linearPreference);
    // The curve set is built at the first mouse and written to every mouse that needs it; the log
    // lines of its writes describe it at the slider's position, read at the first of them.
    std::optional<CurveSet> curves;
    std::optional<double> sliderPosition;
    const std::size_t modeIndex = mode == PointerMode::precision ? 0 : 1;
    auto& written = writtenCurves_[modeIndex];
    // Each mouse its own resolution's curves: the tuning keys read once for every mouse of the apply.
    const bool perResolution = mode != PointerMode::macOS && ignoresResolution_;
    const double speedScale = perResolution ? defaultsDouble(SettingsKey::SpeedScale) : 0;
    const double pointerSpeed = perResolution ? defaultsDouble(SettingsKey::PointerSpeed) : 0;
    bool ok = true;
    for (const auto& service : mouseServices(client)) {
        const bool flagAccepted =
            setServiceProperty(CFPropertyList(linear ? 1 : 0), linearScalingKey, service);
        bool curvesAccepted = true;
        if (mode == PointerMode::macOS) {
            static const CFPropertyList noCurves{CFArray{}};
            curvesAccepted = setServiceProperty(noCurves, userCurvesKey, service);
        } else if (perResolution) {
            const double dpi = resolutionDpiOf(IOHIDServiceClientCopyProperty(service, resolutionKey));
            const CurveSet own =
                accelerationCurves(mode == PointerMode::precision, speedScale, pointerSpeed, dpi);
            curvesAccepted =
                writeCurves(own, perResolutionSlot(modeIndex, own), sliderPosition, service, dpi);
        } else {
            if (!curves) {
                curves = accelerationCurves(mode == PointerMode::precision);
                if (written && written->curves != *curves) {
                    written.reset();
                }
            }
            curvesAccepted = writeCurves(*curves, written, sliderPosition, service);
        }
        ok = ok && flagAccepted && curvesAccepted;
    }
    const bool clickTimeAccepted = applyClickTime(mode != PointerMode::macOS, client);
    return ok && clickTimeAccepted;
}

std::optional<PointerAcceleration::WrittenCurves>&
PointerAcceleration::perResolutionSlot(std::size_t modeIndex, const CurveSet& curves) {
    auto& slots = resolutionCurves_[modeIndex];
    for (auto& slot : slots) {
        if (slot && slot->curves == curves) {
            return slot;
        }
    }
    for (auto& slot : slots) {
        if (!slot) {
            return slot;
        }
    }
    // All taken by other sets: the oldest makes room.
    auto& slot = slots[nextResolutionSlot_[modeIndex]];
    nextResolutionSlot_[modeIndex] = (nextResolutionSlot_[modeIndex] + 1) % slots.size();
    slot.reset();
    return slot;
}

bool PointerAcceleration::writeCurves(const CurveSet& curves, std::optional<WrittenCurves>& written,
                                      std::optional<double>& sliderPosition,
                                      const IOHIDServiceClientRef& service,
                                      std::optional<double> resolutionDpi) {
    const auto current = IOHIDServiceClientCopyProperty(service, userCurvesKey);
    // A list made for the set holds it; one that shares that list's elements is that list.
    const bool holdsWritten =
        current && written && current->array() != nullptr && current->array() == written->list.array();
    if (holdsWritten || (current && isPropertyListOf(*current, curves))) {
        return true;
    }
    if (!written) {
        written = WrittenCurves{curves, propertyList(curves)};
    }
    if (!sliderPosition) {
        sliderPosition = trackingSpeed();
    }
    return setServiceProperty(written->list, userCurvesKey, service, sliderPosition, resolutionDpi);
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

const std::vector<IOHIDServiceClientRef>&
PointerAcceleration::pointerServices(const IOHIDEventSystemClientRef& client) {
    services_.clear();
    const auto services = IOHIDEventSystemClientCopyServices(client);
    if (!services) {
        return services_;
    }
    for (const auto& service : *services) {
        if (IOHIDServiceClientConformsTo(service, kHIDPage_GenericDesktop, kHIDUsage_GD_Mouse)) {
            services_.push_back(service);
        }
    }
    return services_;
}

const std::vector<IOHIDServiceClientRef>&
PointerAcceleration::mouseServices(const IOHIDEventSystemClientRef& client) {
    pointerServices(client);
    std::erase_if(services_, [](const IOHIDServiceClientRef& service) {
        return IOHIDServiceClientConformsTo(service, kHIDPage_Digitizer, kHIDUsage_Dig_TouchPad);
    });
    return services_;
}

namespace {

// A written value as the log line of its write describes it.
std::string describeWritten(const CFPropertyList& value, std::optional<double> sliderPosition,
                            std::optional<double> resolutionDpi) {
    if (sliderPosition && resolutionDpi) {
        return describeValue(value, *sliderPosition, *resolutionDpi);
    }
    return sliderPosition ? describeValue(value, *sliderPosition) : describeValue(value);
}

} // namespace

bool PointerAcceleration::setServiceProperty(const CFPropertyList& value, const CFStringRef& key,
                                             const IOHIDServiceClientRef& service) {
    return setServiceProperty(value, key, service, std::nullopt);
}

bool PointerAcceleration::setServiceProperty(const CFPropertyList& value, const CFStringRef& key,
                                             const IOHIDServiceClientRef& service,
                                             std::optional<double> sliderPosition,
                                             std::optional<double> resolutionDpi) {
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
                key, describeWritten(value, sliderPosition, resolutionDpi), accepted, inPlace);
    return accepted;
}

bool PointerAcceleration::applyClickTime(bool windows, const IOHIDEventSystemClientRef& client) {
    double threshold = globalNumber(doubleClickThresholdPreference).value_or(defaultDoubleClickThreshold);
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
    services_.clear();
    return ok;
}
