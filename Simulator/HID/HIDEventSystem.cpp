/*
 * Models the HID event system as a list of services, one per device, whose properties decide how
 * far a report moves the cursor. The constructor fills the list from the device registry and then
 * follows its changes. An accepted write or a reset turns a service's properties into ballistics,
 * and `pointerMotion` hands these and the slider position to `scale`, which applies linear scaling
 * or an acceleration curve. One mutex guards services, clients, the write record and the cursor,
 * while the slider is an atomic set by a preferences observer. The mutex is not held during calls
 * to the preferences or the registry.
 */
#include "Simulator/HID/HIDEventSystem.hpp"

#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// The value 1 in 16.16 fixed point: a stored 26214400 reads as 400.
constexpr double fixed16 = 65536.0;
// Counts a report per unit of the curves' speed axis at 1 dpi, and points an inch of the pointer.
constexpr double speedPerCountInch = 67.0;
constexpr double pointsPerInch = 96.0;
// This is the index of the fifth default curve, so without a preference or user curves the pointer
// follows that curve unblended.
constexpr double defaultSliderPosition = 0.6875;
// With linear scaling the counts are multiplied by the slider's value, but never by less than this:
// the slider's lowest position slows the pointer down, it does not stop it.
constexpr double linearScalingMinimum = 1.0 / 16;
constexpr double defaultDoubleClickSeconds = 0.5;

// Columns follow the field order of `PointerCurve`: index, tangent speed, then linear, parabolic,
// cubic and quartic gain. Rows must stay in ascending index, because `curveAt` blends a row only
// with the one after it.
constexpr std::array<PointerCurve, 11> defaultCurves{{
    {0.0, 4.0, 1.0, 0.0, 0.0, 0.0},
    {0.125, 4.0, 1.05, 0.25, 0.0, 0.0},
    {0.3125, 4.0, 1.15, 0.40, 0.0, 0.0},
    {0.5, 4.0, 1.25, 0.50, 0.0, 0.0},
    {0.6875, 4.0, 1.375, 0.60, 0.0, 0.0},
    {0.875, 4.0, 1.5, 0.68, 0.0, 0.0},
    {1.0, 4.0, 1.6, 0.74, 0.0, 0.0},
    {1.5, 4.0, 2.0, 0.90, 0.0, 0.0},
    {2.0, 4.0, 2.4, 1.05, 0.0, 0.0},
    {2.5, 4.0, 2.8, 1.18, 0.0, 0.0},
    {3.0, 4.0, 3.2, 1.30, 0.0, 0.0},
}};

// The slider position a preference value stands for: a finite number, else macOS' default.
double sliderOf(const std::optional<PropertyList>& value) {
    if (!value || !value->isNumber()) {
        return defaultSliderPosition;
    }
    const double slider = value->numberValue().value_or(defaultSliderPosition);
    // Negative numbers pass through on purpose: `scale` reads them as acceleration turned off.
    return std::isfinite(slider) ? slider : defaultSliderPosition;
}

// Each kind other than the trackpad counts as a mouse, so a kind added to the enum would get the
// linear-scaling flag in `reset` unless it is excluded here.
bool isMouse(DeviceKind kind) {
    return kind != DeviceKind::trackpad;
}

// A trackpad lists the mouse usage too, so a search for mice through `conformsTo` also matches
// trackpads.
std::vector<HIDUsagePair> usagesOf(DeviceKind kind) {
    if (kind == DeviceKind::trackpad) {
        return {mouseUsage, touchPadUsage};
    }
    return {mouseUsage};
}

PropertyList usagePairsProperty(const std::vector<HIDUsagePair>& usages) {
    PropertyListArray pairs;
    for (const auto& pair : usages) {
        pairs.emplace_back(
            PropertyListDictionary{{"DeviceUsagePage", pair.usagePage}, {"DeviceUsage", pair.usage}});
    }
    return pairs;
}

// A curve dictionary in real numbers, in one walk over its entries; missing or other entries read 0.
PointerCurve curveOf(const PropertyListDictionary& curve) {
    using namespace std::string_view_literals;
    PointerCurve real;
    for (const auto& [key, value] : curve) {
        const std::string_view name = key;
        // Picks the field an entry fills, or null for a key that is not a curve parameter, which
        // is then skipped. A "HIDAccelGainLinear" of 98304 becomes 98304 / 65536 = 1.5.
        double* parameter = name == "HIDAccelIndex"sv                ? &real.index
                            : name == "HIDAccelTangentSpeedLinear"sv ? &real.tangentSpeed
                            : name == "HIDAccelGainLinear"sv         ? &real.gainLinear
                            : name == "HIDAccelGainParabolic"sv      ? &real.gainParabolic
                            : name == "HIDAccelGainCubic"sv          ? &real.gainCubic
                            : name == "HIDAccelGainQuartic"sv        ? &real.gainQuartic
                                                                     : nullptr;
        if (parameter != nullptr) {
            *parameter = value.numberValue().value_or(0) / fixed16;
        }
    }
    return real;
}

// The curve the pointer follows at `slider`: the last curve whose index is not above it, its
// parameters moved towards the next curve's in proportion to where the slider stands between them.
PointerCurve curveAt(std::span<const PointerCurve> curves, double slider) {
    std::size_t pick = 0;
    bool found = false;
    // The scan does not stop at the first index above the slider, so in an unsorted list of user
    // curves the last match in list order wins.
    for (std::size_t i = 0; i < curves.size(); ++i) {
        if (curves[i].index <= slider) {
            pick = i;
            found = true;
        }
    }
    // `curves` must not be empty, as the first one is read even when none matched. `scale` ensures
    // this by passing the default curves when there are no user curves.
    const PointerCurve& low = curves[pick];
    // There is nothing to blend when the slider lies below every index, when the pick is the last
    // curve, or when the next index is not greater. The last test also keeps the division below
    // from dividing by zero.
    if (!found || pick + 1 >= curves.size() || !(curves[pick + 1].index > low.index)) {
        return low;
    }
    const PointerCurve& high = curves[pick + 1];
    // With the default curves and a slider of 0.59375, between 0.5 and 0.6875, t is 0.09375 /
    // 0.1875 = 0.5, so the linear gain becomes 1.3125 and the parabolic gain 0.55.
    const double t = (slider - low.index) / (high.index - low.index);
    const auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return PointerCurve{slider,
                        mix(low.tangentSpeed, high.tangentSpeed),
                        mix(low.gainLinear, high.gainLinear),
                        mix(low.gainParabolic, high.gainParabolic),
                        mix(low.gainCubic, high.gainCubic),
                        mix(low.gainQuartic, high.gainQuartic)};
}

// Each gain is multiplied by x before the power is taken. With a linear gain of 1.375 and a
// parabolic gain of 0.6, x = 2 gives 2.75 + 1.2² = 4.19.
double polynomial(const PointerCurve& c, double x) {
    const double p = c.gainParabolic * x;
    const double q = c.gainCubic * x;
    const double r = c.gainQuartic * x;
    return c.gainLinear * x + p * p + q * q * q + r * r * r * r;
}

// The derivative of `polynomial`; the two must change together, or the line `gainRatio` draws
// beyond the tangent speed would no longer continue the curve smoothly.
double slope(const PointerCurve& c, double x) {
    const double p2 = c.gainParabolic * c.gainParabolic;
    const double c3 = c.gainCubic * c.gainCubic * c.gainCubic;
    const double q4 = c.gainQuartic * c.gainQuartic * c.gainQuartic * c.gainQuartic;
    return c.gainLinear + 2 * p2 * x + 3 * c3 * x * x + 4 * q4 * x * x * x;
}

// f(x) / x: the polynomial up to the tangent speed, its tangent line beyond it.
double gainRatio(const PointerCurve& c, double x) {
    // At rest f(x) / x would be 0 / 0; the linear gain is the limit it approaches.
    if (x <= 0) {
        return c.gainLinear;
    }
    if (x <= c.tangentSpeed) {
        return polynomial(c, x) / x;
    }
    // A negative tangent speed counts as 0, which makes the whole curve a straight line with the
    // linear gain. For the default curve at 0.6875 and x = 8, t is 4: the polynomial gives 11.26,
    // the slope is 4.255, and the ratio is (11.26 + 4 × 4.255) / 8 = 3.535.
    const double t = std::max(c.tangentSpeed, 0.0);
    return (polynomial(c, t) + (x - t) * slope(c, t)) / x;
}

} // namespace

std::span<const PointerCurve> defaultPointerCurves() {
    return defaultCurves;
}

HIDEventSystem::HIDEventSystem(Machine& machine)
    : preferences_(machine.part<PreferencesStore>()), slider_(defaultSliderPosition),
      refuseMonitorClients_(machine.settings().refuseMonitorClient),
      keepWrites_(machine.settings().record.propertyWrites), screenWidth_(machine.settings().screenWidth),
      screenHeight_(machine.settings().screenHeight) {
    cursorX_ = screenWidth_ / 2;
    cursorY_ = screenHeight_ / 2;
    // Observing starts before the first read below; in the other order, a change made between the
    // two would be missed.
    preferencesToken_ = preferences_.observe(
        globalDomain, [this](const std::string& key, const std::optional<PropertyList>& /*oldValue*/,
                             const std::optional<PropertyList>& newValue) {
            // The callback touches only the atomic and so needs no lock. When the preference is
            // removed, `newValue` is empty and the slider returns to its default.
            if (key == trackingSpeedKey) {
                slider_.store(sliderOf(newValue), std::memory_order_relaxed);
            }
        });
    slider_.store(sliderOf(preferences_.value(globalDomain, trackingSpeedKey)), std::memory_order_relaxed);
    // Computed once here: the observer above follows only the tracking speed, so a later change of
    // the double-click threshold does not reach this property.
    systemProperties_.emplace(std::string(clickTimeKey), doubleClickNanoseconds());
    auto& registry = machine.part<DeviceRegistry>();
    // The registry is older than this part and outlives it; it calls no observer once the machine's
    // threads have ended, which is before the parts go.
    registry.addObserver([this](DeviceChange change, const Device& device) {
        if (change == DeviceChange::plugged) {
            addService(device);
        } else {
            removeService(device.id);
        }
    });
    // Registering comes before this walk so that a device plugged in meanwhile is not missed. It
    // may then arrive by both routes, and `addService` ignores the second.
    for (const auto& device : registry.devices()) {
        addService(device);
    }
}

HIDEventSystem::~HIDEventSystem() {
    // The observer captures `this`, so it has to be removed before the members are destroyed.
    preferences_.stopObserving(preferencesToken_);
}

void HIDEventSystem::addService(const Device& device) {
    const ScopedLock guard(mutex_);
    // The same device can come from the registry's observer and from the constructor's walk; a
    // second service with its id would be listed twice.
    if (findService(device.id) != nullptr) {
        return;
    }
    Service service;
    service.id = device.id;
    service.kind = device.description.kind;
    service.usages = usagesOf(service.kind);
    service.properties.emplace(std::string(productKey), device.description.name);
    service.properties.emplace(std::string(usagePairsKey), usagePairsProperty(service.usages));
    service.properties.emplace(std::string(pointerResolutionKey),
                               static_cast<std::int64_t>(device.description.dpi) * 65536);
    // Without a click time in the description the key stays absent, and `serviceProperty` returns
    // nothing for it.
    if (device.description.clickTimeNanoseconds) {
        service.properties.emplace(std::string(clickTimeKey), *device.description.clickTimeNanoseconds);
    }
    // Has to follow the properties above, because `reset` computes the ballistics from them, the
    // resolution included.
    reset(service);
    services_.push_back(std::move(service));
}

void HIDEventSystem::removeService(std::uint64_t id) {
    const ScopedLock guard(mutex_);
    std::erase_if(services_, [id](const Service& service) { return service.id == id; });
}

// Restores only the user curves and the linear-scaling flag; other written properties, such as the
// resolution, keep their values. It consults no refusals. For a service already in the list, the
// caller must hold the mutex.
void HIDEventSystem::reset(Service& service) {
    service.properties.erase(std::string(userCurvesKey));
    if (isMouse(service.kind)) {
        service.properties.insert_or_assign(std::string(linearScalingKey), 0);
    } else {
        // On a trackpad the flag is removed, not set to 0, so reading it gives nothing.
        service.properties.erase(std::string(linearScalingKey));
    }
    // Fresh ballistics also drop the cached curve, which may have been blended from the user
    // curves just erased.
    service.ballistics = ballisticsOf(service.properties);
}

// The pointer leads into `services_` and is good only while the mutex stays held, since adding or
// removing a service can move the elements.
HIDEventSystem::Service* HIDEventSystem::findService(std::uint64_t id) {
    for (auto& service : services_) {
        if (service.id == id) {
            return &service;
        }
    }
    return nullptr;
}

const HIDEventSystem::Service* HIDEventSystem::findService(std::uint64_t id) const {
    for (const auto& service : services_) {
        if (service.id == id) {
            return &service;
        }
    }
    return nullptr;
}

std::optional<std::uint64_t> HIDEventSystem::openClient(HIDClientType type) {
    const ScopedLock guard(mutex_);
    // Checked only on opening: a monitor client that is already open stays open when refusal is
    // switched on later. A refused client uses up no id.
    if (type == HIDClientType::monitor && refuseMonitorClients_) {
        return std::nullopt;
    }
    const std::uint64_t id = nextClientId_++;
    openClients_.insert(id);
    return id;
}

void HIDEventSystem::closeClient(std::uint64_t clientId) {
    const ScopedLock guard(mutex_);
    openClients_.erase(clientId);
}

std::size_t HIDEventSystem::openClientCount() const {
    const ScopedLock guard(mutex_);
    return openClients_.size();
}

void HIDEventSystem::refuseMonitorClients(bool refuse) {
    const ScopedLock guard(mutex_);
    refuseMonitorClients_ = refuse;
}

std::vector<std::uint64_t> HIDEventSystem::serviceIds() const {
    const ScopedLock guard(mutex_);
    std::vector<std::uint64_t> ids;
    ids.reserve(services_.size());
    for (const auto& service : services_) {
        ids.push_back(service.id);
    }
    return ids;
}

// Goes by the current "Product" property, not the device's description, so an accepted write of
// that key changes the name found here. Among equal names the service listed first wins.
std::optional<std::uint64_t> HIDEventSystem::serviceNamed(std::string_view productName) const {
    const ScopedLock guard(mutex_);
    for (const auto& service : services_) {
        const auto found = service.properties.find(productKey);
        if (found != service.properties.end() && found->second.string() != nullptr &&
            *found->second.string() == productName) {
            return service.id;
        }
    }
    return std::nullopt;
}

// The copies are detached from the event system: changing one alters no service, and later writes
// do not show in it.
std::vector<HIDService> HIDEventSystem::services() const {
    const ScopedLock guard(mutex_);
    std::vector<HIDService> out;
    out.reserve(services_.size());
    for (const auto& service : services_) {
        out.push_back(HIDService{service.id, service.kind, service.usages, service.properties});
    }
    return out;
}

bool HIDEventSystem::conformsTo(std::uint64_t serviceId, std::uint32_t usagePage, std::uint32_t usage) const {
    const ScopedLock guard(mutex_);
    const Service* service = findService(serviceId);
    if (service == nullptr) {
        return false;
    }
    // Compares with the usages set when the service was added; writing "DeviceUsagePairs" changes
    // what the property reads but not this answer.
    return std::any_of(service->usages.begin(), service->usages.end(), [&](const HIDUsagePair& pair) {
        return pair.usagePage == usagePage && pair.usage == usage;
    });
}

std::optional<PropertyList> HIDEventSystem::serviceProperty(std::uint64_t serviceId,
                                                            std::string_view key) const {
    const ScopedLock guard(mutex_);
    const Service* service = findService(serviceId);
    if (service == nullptr) {
        return std::nullopt;
    }
    const auto found = service->properties.find(key);
    if (found == service->properties.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Matches on the current "Product" string, so a service whose "Product" is missing or not a string
// is not refused anything. A refusal without a key covers every key.
bool HIDEventSystem::refuses(const Service& service, std::string_view key) const {
    const auto product = service.properties.find(productKey);
    if (product == service.properties.end() || product->second.string() == nullptr) {
        return false;
    }
    return std::any_of(refusals_.begin(), refusals_.end(), [&](const Refusal& refusal) {
        return refusal.productName == *product->second.string() && (!refusal.key || *refusal.key == key);
    });
}

bool HIDEventSystem::setServiceProperty(std::uint64_t serviceId, std::string_view key, PropertyList value) {
    const ScopedLock guard(mutex_);
    Service* service = findService(serviceId);
    if (service == nullptr) {
        return false;
    }
    // Decided and recorded before the property changes, because the write may replace "Product"
    // itself, and both the refusal and the record go by the name the service had until now.
    const bool accepted = !refuses(*service, key);
    const auto product = service->properties.find(productKey);
    // Must come before the store below, which moves `value` away.
    record(serviceId,
           product != service->properties.end() && product->second.string() != nullptr
               ? std::string_view(*product->second.string())
               : std::string_view(),
           key, value, accepted);
    if (accepted) {
        service->properties.insert_or_assign(std::string(key), std::move(value));
        // Rebuilt whichever key was written, so a report need not parse properties. This also
        // discards the cached curve, which could otherwise outlive the user curves it came from.
        service->ballistics = ballisticsOf(service->properties);
    }
    return accepted;
}

std::optional<PropertyList> HIDEventSystem::systemProperty(std::string_view key) const {
    const ScopedLock guard(mutex_);
    const auto found = systemProperties_.find(key);
    if (found == systemProperties_.end()) {
        return std::nullopt;
    }
    return found->second;
}

PropertyListDictionary HIDEventSystem::systemProperties() const {
    const ScopedLock guard(mutex_);
    return systemProperties_;
}

bool HIDEventSystem::setSystemProperty(std::string_view key, PropertyList value) {
    const ScopedLock guard(mutex_);
    const bool accepted = !refuseSystemWrites_;
    // Service id 0 cannot be confused with a device, as the registry's ids start at 1. As with
    // services, the record comes before `value` is moved.
    record(0, "event system", key, value, accepted);
    if (accepted) {
        systemProperties_.insert_or_assign(std::string(key), std::move(value));
    }
    return accepted;
}

// Refusals add up. They are kept by name, not by service, so one may be set before its device is
// plugged in.
void HIDEventSystem::refuseWrites(std::string productName, std::optional<std::string> key) {
    const ScopedLock guard(mutex_);
    refusals_.push_back(Refusal{std::move(productName), std::move(key)});
}

void HIDEventSystem::acceptWrites(std::string_view productName) {
    const ScopedLock guard(mutex_);
    // Lifts every refusal for the product, those for a single key as well as those for all keys.
    std::erase_if(refusals_, [&](const Refusal& refusal) { return refusal.productName == productName; });
}

void HIDEventSystem::refuseSystemWrites(bool refuse) {
    const ScopedLock guard(mutex_);
    refuseSystemWrites_ = refuse;
}

// Only the current value goes: a later accepted `setSystemProperty` brings the key back.
void HIDEventSystem::removeSystemProperty(std::string_view key) {
    const ScopedLock guard(mutex_);
    const auto found = systemProperties_.find(key);
    if (found != systemProperties_.end()) {
        systemProperties_.erase(found);
    }
}

// Stops storing once `keepWrites_` entries are held and only counts the rest. With a limit of 2, a
// third write leaves two entries and a missed count of 1, after which `writes` aborts until
// `clearWrites`.
void HIDEventSystem::record(std::uint64_t serviceId, std::string_view target, std::string_view key,
                            const PropertyList& value, bool accepted) {
    // A long run (a script reapplying thousands of times) keeps nothing unless a reader asked.
    if (writes_.size() < keepWrites_) {
        writes_.push_back(
            HIDPropertyWrite{serviceId, std::string(target), std::string(key), value, accepted});
    } else {
        ++missedWrites_;
    }
}

std::vector<HIDPropertyWrite> HIDEventSystem::writes() const {
    const ScopedLock guard(mutex_);
    // Tested before the missed count, which would also be above 0 here after any write and would
    // give a message that suits a limit set too low.
    if (keepWrites_ == 0) {
        std::fprintf(stderr, "simulated machine: the HID event system keeps no property writes (ask for "
                             "them in the machine settings' record)\n");
        std::abort();
    }
    // A cut-off list would look like a complete one, so the process ends instead. A record filled
    // exactly to its limit has missed nothing and is returned.
    if (missedWrites_ > 0) {
        std::fprintf(stderr,
                     "simulated machine: the HID event system kept its first %zu property writes and "
                     "missed %zu more (ask for more in the machine settings' record)\n",
                     keepWrites_, missedWrites_);
        std::abort();
    }
    return writes_;
}

void HIDEventSystem::clearWrites() {
    const ScopedLock guard(mutex_);
    writes_.clear();
    // Has to be zeroed along with the list, or `writes` would go on aborting after an earlier
    // overflow.
    missedWrites_ = 0;
}

// Touches services only: the system properties, the refusals, the open clients and the cursor stay
// as they are.
void HIDEventSystem::resetToDefaults() {
    const ScopedLock guard(mutex_);
    for (auto& service : services_) {
        reset(service);
    }
}

bool HIDEventSystem::resetService(std::uint64_t serviceId) {
    const ScopedLock guard(mutex_);
    Service* service = findService(serviceId);
    if (service == nullptr) {
        return false;
    }
    reset(*service);
    return true;
}

// Depends on nothing but the properties given, so unusable values fall back to the defaults of
// `Ballistics` and not to the service's earlier settings.
HIDEventSystem::Ballistics HIDEventSystem::ballisticsOf(const PropertyListDictionary& properties) {
    Ballistics ballistics;
    if (const auto found = properties.find(pointerResolutionKey); found != properties.end()) {
        const double dpi = found->second.numberValue().value_or(0) / fixed16;
        // A resolution that is zero, negative or not finite leaves the 400 dpi default, so `scale`
        // can divide by it.
        if (std::isfinite(dpi) && dpi > 0) {
            ballistics.resolutionDpi = dpi;
        }
    }
    if (const auto found = properties.find(linearScalingKey); found != properties.end()) {
        // Only a value of exactly 1 selects linear scaling; 2, for example, leaves the curves in
        // use.
        ballistics.linear = found->second.numberValue().value_or(0) == 1;
    }
    if (const auto found = properties.find(userCurvesKey); found != properties.end()) {
        if (const auto* curves = found->second.array()) {
            ballistics.userCurves.reserve(curves->size());
            for (const auto& element : *curves) {
                // Elements that are not dictionaries are skipped. If no curve remains, the list
                // stays empty and `scale` takes the default curves.
                if (const auto* curve = element.dictionary()) {
                    ballistics.userCurves.push_back(curveOf(*curve));
                }
            }
        }
    }
    return ballistics;
}

// The checks are in order of precedence: a negative slider overrides linear scaling and
// resolution, and linear scaling overrides the curves. Though `ballistics` is const, its cached
// curve may be written here, so the caller must hold the mutex.
double HIDEventSystem::scale(const Ballistics& ballistics, double countsPerReport, double slider) {
    // A negative slider turns acceleration off: a count is a point.
    if (slider < 0) {
        return 1;
    }
    const double resolution = ballistics.resolutionDpi;
    // At 400 dpi this is 96 / 400 = 0.24 points per count.
    const double pointsPerCountAtUnitGain = pointsPerInch / resolution;
    if (ballistics.linear) {
        // The report's speed plays no part here. At 400 dpi a slider of 0 gives 0.24 / 16 = 0.015
        // points per count, and a slider of 2 gives 0.48.
        return pointsPerCountAtUnitGain * std::max(slider, linearScalingMinimum);
    }
    // The cached slider starts as NaN, which equals nothing, so the first call with new ballistics
    // finds the curve.
    if (!(ballistics.curveSlider == slider)) {
        ballistics.curve =
            curveAt(ballistics.userCurves.empty() ? defaultPointerCurves()
                                                  : std::span<const PointerCurve>(ballistics.userCurves),
                    slider);
        ballistics.curveSlider = slider;
    }
    // The report's magnitude in whole counts goes into the curve.
    const double speed = std::floor(std::abs(countsPerReport)) * speedPerCountInch / resolution;
    // With default settings at 400 dpi, 5 counts give a speed of 5 × 67 / 400 = 0.8375 and a gain
    // of 1.375 + 0.36 × 0.8375 = 1.6765, hence about 0.402 points per count. A magnitude below 1
    // is cut to speed 0 and gets the linear gain alone.
    return pointsPerCountAtUnitGain * gainRatio(ballistics.curve, speed);
}

PointerMotion HIDEventSystem::pointerMotion(std::uint64_t deviceId, std::int32_t countsX,
                                            std::int32_t countsY) {
    // Read once, so the whole report uses one slider position even if the preference changes
    // meanwhile.
    const double slider = sliderPosition();
    const ScopedLock guard(mutex_);
    PointerMotion motion;
    const Service* service = findService(deviceId);
    if (service != nullptr && (countsX != 0 || countsY != 0)) {
        // The magnitude of the report, cut to whole counts, as macOS takes it. The sum of the squares
        // of two counts is exact as a double, and its square root correctly rounded, so the whole
        // counts are exact.
        const double x = countsX;
        const double y = countsY;
        const double counts = std::floor(std::sqrt(x * x + y * y));
        // One factor serves both axes, which keeps the direction of the movement. With default
        // settings at 400 dpi, a report of (3, 4) has magnitude 5 and moves the pointer by about
        // (1.21, 1.61) points.
        const double pointsEachCount = scale(service->ballistics, counts, slider);
        motion.deltaX = countsX * pointsEachCount;
        motion.deltaY = countsY * pointsEachCount;
        // The deltas stay uncut while the cursor stops at the edge: on a screen 1920 points wide x
        // ends at 1919. The inner `max` keeps the upper bound from dropping below 0 for a width
        // under 1, as `std::clamp` requires bounds in order.
        cursorX_ = std::clamp(cursorX_ + motion.deltaX, 0.0, std::max(screenWidth_ - 1, 0.0));
        cursorY_ = std::clamp(cursorY_ + motion.deltaY, 0.0, std::max(screenHeight_ - 1, 0.0));
    }
    // Filled in on every path: an unknown device or a report of zero counts yields zero deltas and
    // the unchanged location.
    motion.x = cursorX_;
    motion.y = cursorY_;
    return motion;
}

// Uses the same `scale` as `pointerMotion`, so both agree for the same magnitude, slider and
// properties. The sign of `countsPerReport` does not matter, since only its magnitude enters the
// curve.
double HIDEventSystem::pointsPerCount(std::uint64_t deviceId, double countsPerReport) const {
    const double slider = sliderPosition();
    const ScopedLock guard(mutex_);
    const Service* service = findService(deviceId);
    if (service == nullptr) {
        return 0;
    }
    return scale(service->ballistics, countsPerReport, slider);
}

std::pair<double, double> HIDEventSystem::cursorLocation() const {
    const ScopedLock guard(mutex_);
    return {cursorX_, cursorY_};
}

void HIDEventSystem::moveCursorTo(double x, double y) {
    const ScopedLock guard(mutex_);
    // Each axis is checked by itself: a NaN x with a y of 10 moves only y. A NaN let through would
    // pass `std::clamp` unchanged and stay in the cursor through all later reports.
    if (std::isfinite(x)) {
        cursorX_ = std::clamp(x, 0.0, std::max(screenWidth_ - 1, 0.0));
    }
    if (std::isfinite(y)) {
        cursorY_ = std::clamp(y, 0.0, std::max(screenHeight_ - 1, 0.0));
    }
}

std::int64_t HIDEventSystem::doubleClickNanoseconds() const {
    const auto value = preferences_.value(globalDomain, doubleClickThresholdKey);
    double seconds =
        value && value->isNumber() ? value->numberValue().value_or(0) : defaultDoubleClickSeconds;
    // A number that is zero, negative or not finite is treated like a missing preference.
    if (!std::isfinite(seconds) || seconds <= 0) {
        seconds = defaultDoubleClickSeconds;
    }
    // The cap of 10 seconds also keeps the product within the range of `llround`. A threshold of
    // 0.25 gives 250000000, and 30 gives 10000000000.
    return static_cast<std::int64_t>(std::llround(std::min(seconds, 10.0) * 1e9));
}

} // namespace sim
