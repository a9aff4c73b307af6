// Pointer acceleration: the Windows-like curve sets for the positions of the tracking-speed slider,
// and the writing of a pointer mode into the HID event system. Main thread; the pure curve maths
// (the functions that take every input as an argument) may be called from any thread.
#pragma once

#include "Platform/CoreFoundation/CFPropertyList.hpp"
#include "Platform/IOKit/IOHIDEventSystemClient.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// What `apply` writes into the HID event system: macOS' own settings, Windows-like acceleration
// ("Enhance pointer precision"), or a constant pointer speed.
enum class PointerMode : std::uint8_t {
    macOS = 0,
    precision = 1,
    constantSpeed = 2,
};

// One (x, y) point of a piecewise-linear table.
using TablePoint = std::pair<double, double>;

// A curve for one slider position: its seven parameters in 16.16 fixed point, each within the signed
// 32-bit range. The parabolic, cubic and quartic gains belong to Windows-like acceleration only; a
// constant-speed curve has none (`polynomial` false), and they read 0.
struct AccelerationCurve {
    std::int64_t index = 0;                     // "HIDAccelIndex": the slider position it serves
    std::int64_t tangentSpeedLinear = 0;        // "HIDAccelTangentSpeedLinear"
    std::int64_t tangentSpeedParabolicRoot = 0; // "HIDAccelTangentSpeedParabolicRoot"
    std::int64_t gainLinear = 0;                // "HIDAccelGainLinear"
    std::int64_t gainParabolic = 0;             // "HIDAccelGainParabolic"
    std::int64_t gainCubic = 0;                 // "HIDAccelGainCubic"
    std::int64_t gainQuartic = 0;               // "HIDAccelGainQuartic"
    bool polynomial = false;                    // the last three gains are part of the curve

    friend bool operator==(const AccelerationCurve&, const AccelerationCurve&) = default;
};
// Ten curves, by ascending "HIDAccelIndex". A plain value: building one allocates nothing.
using CurveSet = std::array<AccelerationCurve, 10>;

// A curve as a dictionary of 16.16 values by key ("HIDAccelIndex", "HIDAccelGainLinear", ...), as other
// code may hold one; missing keys count as 0.
using CurveDictionary = std::map<std::string, std::int64_t, std::less<>>;

// The slider positions that get a curve, each with the Windows pointer speed (1 to 20) it stands for.
inline constexpr std::array<TablePoint, 10> sliderCurvePoints{{
    {0.0, 1},
    {0.125, 2},
    {0.5, 4},
    {0.6875, 6},
    {0.875, 8},
    {1.0, 10},
    {1.5, 12},
    {2.0, 14},
    {2.5, 17},
    {3.0, 20},
}};

// Windows' speed multiplier for each pointer speed 1 to 20.
inline constexpr std::array<TablePoint, 20> windowsSpeedMultipliers{{
    {1, 0.03125}, {2, 0.0625}, {3, 0.125}, {4, 0.25},  {5, 0.375}, {6, 0.5},   {7, 0.625},
    {8, 0.75},    {9, 0.875},  {10, 1.0},  {11, 1.25}, {12, 1.5},  {13, 1.75}, {14, 2.0},
    {15, 2.25},   {16, 2.5},   {17, 2.75}, {18, 3.0},  {19, 3.25}, {20, 3.5},
}};

// Counts a report at which the log shows a curve's points per count.
inline constexpr std::array<double, 4> loggedCountsPerReport{1, 4, 16, 64};

// macOS' double-click threshold (seconds) and the Windows-like double-click time written for it
// (seconds).
inline constexpr std::array<TablePoint, 3> clickTimeTable{{
    {0.15, 0.2},
    {0.5, 0.5},
    {5.0, 0.9},
}};

// x in 16.16 fixed point: x × 65536 rounded half away from zero and kept in the signed 32-bit range;
// 0 when that is not finite.
std::int64_t toFixed16(double x);

// The piecewise-linear function through `table` (ascending x) at x: the first y at or below the first
// x, the last y at or above the last x; x itself for an empty table (and for x not a number).
double interpolate(std::span<const TablePoint> table, double x);

// A "SpeedScale" or "PointerSpeed" value as the curves use it: positive finite values kept within
// [0.1, 10], anything else (missing, zero, negative, not a number, infinite) 1.
double tuningFactor(double stored);

// The curve set for the ten slider positions: Windows-like acceleration when `enhance`, else a
// constant speed. `speedScale` stretches the curves along the speed axis and `pointerSpeed` scales
// every multiplier; both are taken as stored and go through `tuningFactor`.
CurveSet accelerationCurves(bool enhance, double speedScale, double pointerSpeed);
// The same for a mouse of `resolutionDpi` counts an inch whose counts must move the pointer as those
// of a 400-dpi mouse do, whatever its resolution, as under Windows, which never learns it: the curves
// are stretched along the speed axis by 400 / dpi and scaled along the gain axis by dpi / 400, on top
// of the tuning keys. At 400 dpi the set is the one above, bit for bit.
CurveSet accelerationCurves(bool enhance, double speedScale, double pointerSpeed, double resolutionDpi);
// The same with "SpeedScale" and "PointerSpeed" read from the application's user defaults. Main thread.
CurveSet accelerationCurves(bool enhance);

// The resolution of a mouse as its "HIDPointerResolution" property gives it (counts an inch in 16.16
// fixed point): kept within [50, 32000]; 400, macOS' own assumption, when it is missing, not a number
// or not above 0.
inline constexpr double defaultResolutionDpi = 400;
double resolutionDpiOf(const std::optional<CFPropertyList>& property);

// The curve set as the property-list value written to a service: a list of dictionaries of integer
// numbers, one entry for each parameter the curve has.
CFPropertyList propertyList(const CurveSet& curves);
// Whether `value` equals `propertyList(curves)` by the equality of property-list values; builds nothing.
bool isPropertyListOf(const CFPropertyList& value, const CurveSet& curves);

// The curve polynomial GL·x + (GP·x)² + (GC·x)³ + (GQ·x)⁴ at speed x, and its derivative.
double gain(double linear, double parabolic, double cubic, double quartic, double x);
double gainSlope(double linear, double parabolic, double cubic, double quartic, double x);

// This program's own model of a curve: points the pointer moves per count at `countsPerReport`
// counts a report (a 400-dpi mouse), the curve continuing along its tangent beyond its tangent speed.
double pointsPerCount(const AccelerationCurve& curve, double countsPerReport);
// The same for a curve held as a dictionary; missing keys count as 0.
double pointsPerCount(const CurveDictionary& curve, double countsPerReport);
// The same model for a mouse of `resolutionDpi` counts an inch.
double pointsPerCount(const AccelerationCurve& curve, double countsPerReport, double resolutionDpi);

// The tracking-speed slider's current position ("com.apple.mouse.scaling" of the global preferences);
// 0.6875 when it is missing or not a number. Main thread.
double trackingSpeed();

// The text that stands for a written value in the log: a curve list by its points per count at the
// curve nearest `sliderPosition` (ties keep the lower position), "(none)" for an empty list, and
// "= " with the value's text for anything else.
std::string describeValue(const CFPropertyList& value, double sliderPosition);
// The same for the curves of a mouse of `resolutionDpi`, which the text names: "(points per count at
// 1/4/16/64 counts a report, at the slider's position, 800 dpi: ...)".
std::string describeValue(const CFPropertyList& value, double sliderPosition, double resolutionDpi);
// The same at the slider's current position. Main thread.
std::string describeValue(const CFPropertyList& value);

// Writes a pointer mode into the HID event system and its pointer services. Main thread.
class PointerAcceleration {
public:
    // Writes `mode`; true when every service write was accepted or already in place. While the object
    // ignores resolutions, each mouse gets the curves made for its own resolution.
    bool apply(PointerMode mode);

    // Whether each mouse's counts go as far as a 400-dpi mouse's, whatever its resolution, as under
    // Windows (the "IgnoreResolution" key, which the application delegate follows); off at first.
    void setIgnoresResolution(bool ignores) { ignoresResolution_ = ignores; }
    bool ignoresResolution() const { return ignoresResolution_; }

    // The client for one apply: a monitor client, or a simple one when the system refuses that.
    static IOHIDEventSystemClientRef makeClient();
    // The client's services that conform to Generic Desktop / Mouse, in the client's order, and those
    // of them that are not also Digitizer / Touch Pad: in the object's one list of services, which the
    // next call fills again (kept from apply to apply so that an apply makes no list of its own).
    const std::vector<IOHIDServiceClientRef>& pointerServices(const IOHIDEventSystemClientRef& client);
    const std::vector<IOHIDServiceClientRef>& mouseServices(const IOHIDEventSystemClientRef& client);
    // Writes `value` unless it is already in place (or is an empty list where nothing is set); logs each
    // write. True when nothing had to be written or the service accepted the value.
    static bool setServiceProperty(const CFPropertyList& value, const CFStringRef& key,
                                   const IOHIDServiceClientRef& service);
    // Writes the double-click time (Windows-like when `windows`) to the event system and to the pointer
    // services that carry another one; true when every service write was accepted.
    bool applyClickTime(bool windows, const IOHIDEventSystemClientRef& client);

    // The last "HIDClickTime" (nanoseconds) the event system accepted from this object.
    std::optional<std::int64_t> lastGlobalClickTime() const { return lastGlobalClickTime_; }

private:
    // A curve set with the property list made for it.
    struct WrittenCurves {
        CurveSet curves;
        CFPropertyList list;
    };
    // Writes the curve set to a mouse unless it holds it already, with the list in `written` (made
    // there at the first mouse that needs it), logged at `sliderPosition` (read at the first write of
    // an apply), and for `resolutionDpi` when one is given; as setServiceProperty.
    static bool writeCurves(const CurveSet& curves, std::optional<WrittenCurves>& written,
                            std::optional<double>& sliderPosition, const IOHIDServiceClientRef& service,
                            std::optional<double> resolutionDpi = std::nullopt);
    // setServiceProperty, a curve list described in the log at `sliderPosition` when one is given, else
    // at the slider's current position, and for `resolutionDpi` when one is given.
    static bool setServiceProperty(const CFPropertyList& value, const CFStringRef& key,
                                   const IOHIDServiceClientRef& service, std::optional<double> sliderPosition,
                                   std::optional<double> resolutionDpi = std::nullopt);
    // The list made for `curves` among those of one mode's per-resolution sets, or a free slot for it
    // (the oldest one once all are taken).
    std::optional<WrittenCurves>& perResolutionSlot(std::size_t modeIndex, const CurveSet& curves);

    std::optional<std::int64_t> lastGlobalClickTime_;
    bool ignoresResolution_ = false;
    // The services of the apply under way (emptied as it ends, so that no service client outlives it).
    std::vector<IOHIDServiceClientRef> services_;
    // The list last made for each mode's curve set (Windows-like, constant speed), while the set stays
    // the same: every mouse of an apply, and of the applies after it, is written the one list, so
    // that switching modes back and forth makes no list again, and a mouse that holds the list is
    // seen to hold the set without a look at its elements.
    std::array<std::optional<WrittenCurves>, 2> writtenCurves_;
    // The same for the sets made for each mouse's own resolution ("IgnoreResolution" on): a few
    // resolutions of each mode, so that the mice of an apply and of the applies after it share lists.
    static constexpr std::size_t resolutionSlots = 4;
    std::array<std::array<std::optional<WrittenCurves>, resolutionSlots>, 2> resolutionCurves_;
    std::array<std::size_t, 2> nextResolutionSlot_{};
};
