/*
 * Turns wheel notches and finger scrolls into lists of events and posts them on the window
 * server's queue. `wheelEvents` and `continuousScrollEvents` compute a whole gesture with times
 * counted from its start and touch no machine state. The methods of `ScrollDevices` check the
 * device and the amounts, read the scroll direction and pass the list to `schedule`, which turns
 * the offsets into uptimes and adds the pointer's location. Fractions of lines and points are
 * carried from event to event, so a gesture has to be computed from its beginning.
 */
#include "Simulator/Input/ScrollDevices.hpp"

#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/HID/Devices.hpp"
#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Fixed-point deltas travel as 16.16 fixed point.
double fixedPoint(double lines) {
    // Rounds to the nearest 1/65536: 0.1 becomes 6554/65536, about 0.100006.
    return std::round(lines * 65536.0) / 65536.0;
}

// Hands out whole units of a running total, keeping the fraction for the next event, so that the
// whole units given add up to the total as it grows.
class Carry {
public:
    // Slow notches of about 0.100006 give 0 nine times; the tenth brings the total to about
    // 1.00006, gives 1 and keeps the rest. Negative amounts work the same way, as `trunc` cuts
    // toward zero and the nudge follows the total's sign.
    std::int64_t take(double amount) {
        total_ += amount;
        // A whole unit that rounding errors left a hair short still counts.
        const double whole = std::trunc(total_ + std::copysign(1e-9, total_));
        total_ -= whole;
        return static_cast<std::int64_t>(whole);
    }

private:
    double total_ = 0;
};

Event scrollEvent(std::int64_t offsetNanoseconds) {
    Event event(eventType::scrollWheel);
    event.timestampNanoseconds = offsetNanoseconds;
    return event;
}

struct AxisDelta {
    std::int64_t lines = 0;
    double fixed = 0;
    std::int64_t points = 0;
};

// Axis 1 is the vertical one and axis 2 the horizontal one.
void setAxes(Event& event, const AxisDelta& vertical, const AxisDelta& horizontal) {
    event.setIntegerField(eventField::scrollDeltaAxis1, vertical.lines);
    event.setDoubleField(eventField::scrollFixedPtDeltaAxis1, vertical.fixed);
    event.setIntegerField(eventField::scrollPointDeltaAxis1, vertical.points);
    event.setIntegerField(eventField::scrollDeltaAxis2, horizontal.lines);
    event.setDoubleField(eventField::scrollFixedPtDeltaAxis2, horizontal.fixed);
    event.setIntegerField(eventField::scrollPointDeltaAxis2, horizontal.points);
}

// One axis of a continuous scroll: point deltas handed out whole, lines a tenth of the points.
class ContinuousAxis {
public:
    explicit ContinuousAxis(double sign) : sign_(sign) {}
    AxisDelta next(double rawPoints) {
        const double value = sign_ * rawPoints;
        AxisDelta delta;
        delta.points = points_.take(value);
        delta.fixed = fixedPoint(value / 10.0);
        // Fed the rounded fixed-point value, so that the lines add up to the fixed-point deltas
        // sent. Two frames of 25 points are 2.5 lines each: the first gives 2 and keeps 0.5, the
        // second gives 3.
        delta.lines = lines_.take(delta.fixed);
        return delta;
    }

private:
    double sign_;
    Carry points_;
    Carry lines_;
};

std::string kindName(DeviceKind kind) {
    switch (kind) {
    case DeviceKind::wheelMouse:
        return "a wheel mouse";
    case DeviceKind::magicMouse:
        return "a touch-surface mouse";
    case DeviceKind::trackpad:
        return "a trackpad";
    }
    return "a device";
}

} // namespace

std::vector<TimedEvent> wheelEvents(int notches, WheelSpeed speed, ScrollAxis axis, bool naturalScrolling) {
    std::vector<TimedEvent> events;
    if (notches == 0) {
        return events;
    }
    const double away = notches > 0 ? 1.0 : -1.0;
    const double sign = naturalScrolling ? -away : away;
    // Widened before `abs`, because the lowest `int` has no positive counterpart in 32 bits.
    const std::int64_t count = std::abs(static_cast<std::int64_t>(notches));
    const std::int64_t interval = speed == WheelSpeed::fast ? fastNotchNanoseconds : slowNotchNanoseconds;
    // The system's wheel acceleration: a notch now and then moves a tenth of a line; a spin builds up
    // over its first notches to a gain that grows with the rate of notches.
    const double notchesPerSecond = 1e9 / static_cast<double>(interval);
    // Slow notches come at 10 a second, which gives a gain of 1 and so no acceleration. Fast ones
    // come at about 66.7 a second: 6.67 to the power 1.5 is about 17.2, below the cap of 20.
    const double fullGain = std::clamp(std::pow(notchesPerSecond / 10.0, 1.5), 1.0, 20.0);
    Carry lines;
    events.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        // Rises from 0 at the first notch to 1 at the fifth. A fast spin moves about 0.1, 0.51,
        // 0.91, 1.32 and then 1.72 lines a notch, which the carry hands out as 0, 0, 1, 1 and 2
        // whole lines.
        const double buildUp = static_cast<double>(std::min<std::int64_t>(i, 4)) / 4.0;
        const double fixed = fixedPoint(0.1 * (1.0 + (fullGain - 1.0) * buildUp));
        AxisDelta moved;
        // The carry runs on the unsigned amount and the sign is applied afterwards, so both
        // directions give the same sizes.
        moved.lines = static_cast<std::int64_t>(sign) * lines.take(fixed);
        moved.fixed = sign * fixed;
        moved.points =
            static_cast<std::int64_t>(sign) * std::max<std::int64_t>(1, std::llround(fixed * 10.0));
        // The event is stamped with its offset for now; `schedule` replaces that with an uptime.
        const std::int64_t offset = i * interval;
        TimedEvent timed{offset, scrollEvent(offset)};
        if (axis == ScrollAxis::vertical) {
            setAxes(timed.event, moved, AxisDelta{});
        } else {
            setAxes(timed.event, AxisDelta{}, moved);
        }
        timed.event.setIntegerField(eventField::scrollIsContinuous, 0);
        timed.event.setIntegerField(eventField::scrollPhase, scrollPhase::none);
        timed.event.setIntegerField(eventField::scrollMomentumPhase, momentumPhase::none);
        events.push_back(timed);
    }
    return events;
}

std::vector<TimedEvent> continuousScrollEvents(DeviceKind kind, double dyPoints, double dxPoints,
                                               bool naturalScrolling) {
    const bool trackpad = kind == DeviceKind::trackpad;
    // A trackpad reports at 120 Hz, a touch-surface mouse at 60 Hz.
    const std::int64_t frame = trackpad ? 8'333'333 : 16'666'667;
    const int fingerFrames = trackpad ? 10 : 6;
    constexpr double momentumDecay = 0.85;
    constexpr int mostMomentumFrames = 300;
    const double sign = naturalScrolling ? -1.0 : 1.0;

    std::vector<TimedEvent> events;
    std::int64_t offset = 0;
    ContinuousAxis vertical(sign);
    ContinuousAxis horizontal(sign);
    // Appends one frame and moves the offset on, so the order of the calls is the order in time.
    // Both axes pass through their carries in each frame, keeping the fractions of the finger
    // phase for the glide.
    const auto add = [&](std::int64_t phase, std::int64_t momentum, double dy, double dx) {
        TimedEvent timed{offset, scrollEvent(offset)};
        setAxes(timed.event, vertical.next(dy), horizontal.next(dx));
        timed.event.setIntegerField(eventField::scrollIsContinuous, 1);
        timed.event.setIntegerField(eventField::scrollPhase, phase);
        timed.event.setIntegerField(eventField::scrollMomentumPhase, momentum);
        events.push_back(timed);
        offset += frame;
    };

    // The fingers touch (a trackpad first reports that a scroll may begin), move with a rise and fall
    // of speed, and lift.
    if (trackpad) {
        add(scrollPhase::mayBegin, momentumPhase::none, 0, 0);
    }
    constexpr double pi = 3.14159265358979323846;
    double weights = 0;
    for (int k = 0; k < fingerFrames; ++k) {
        // The sum of the half-sine's samples, by which each is divided below so that the shares
        // add up to 1. Sampling at mid-frame keeps the first and last frames above zero. For 100
        // points on a trackpad the first frame gets about 2.4 and the two middle ones about 15.5
        // each.
        weights += std::sin(pi * (k + 0.5) / fingerFrames);
    }
    for (int k = 0; k < fingerFrames; ++k) {
        const double share = std::sin(pi * (k + 0.5) / fingerFrames) / weights;
        add(k == 0 ? scrollPhase::began : scrollPhase::changed, momentumPhase::none, dyPoints * share,
            dxPoints * share);
    }
    // The lift is a frame of its own without movement, as the shares above have already used up
    // the whole distance.
    add(scrollPhase::ended, momentumPhase::none, 0, 0);

    // The content glides on from the fingers' mean speed and slows down.
    double vy = dyPoints / fingerFrames;
    double vx = dxPoints / fingerFrames;
    // Goes on until the faster axis drops below half a point a frame. A trackpad scroll of 100
    // points starts at 10 a frame and glides for 19 frames, adding about 64 points. One of 4
    // points starts at 0.4 and does not glide at all.
    for (int k = 0; k < mostMomentumFrames && std::max(std::fabs(vy), std::fabs(vx)) >= 0.5; ++k) {
        add(scrollPhase::none, k == 0 ? momentumPhase::begin : momentumPhase::continuing, vy, vx);
        vy *= momentumDecay;
        vx *= momentumDecay;
    }
    // Closes the glide only if there was one. `events` is not empty here, since the lift has been
    // added.
    if (events.back().event.integerField(eventField::scrollMomentumPhase) != momentumPhase::none) {
        add(scrollPhase::none, momentumPhase::end, 0, 0);
    }
    return events;
}

bool naturalScrollingEnabled(Machine& machine) {
    // As the system reads the preference: a boolean, or a number that is not 0; natural when missing.
    const auto value = machine.part<PreferencesStore>().value(globalDomain, naturalScrollingKey);
    if (!value) {
        return true;
    }
    if (const bool* flag = value->boolean()) {
        return *flag;
    }
    if (const auto number = value->numberValue()) {
        return *number != 0;
    }
    // A value that is neither a boolean nor readable as a number counts as missing.
    return true;
}

ScrollDevices::ScrollDevices(Machine& machine)
    : machine_(machine), devices_(machine.part<DeviceRegistry>()),
      windowServer_(machine.part<WindowServer>()) {}

std::optional<std::string> ScrollDevices::wheel(const std::string& device, int notches, WheelSpeed speed,
                                                ScrollAxis axis) {
    // The whole turn is the part that starts at notch 0 and has all its notches, so the checks are
    // made in `wheelPart`.
    return wheelPart(device, notches, speed, axis, 0, std::abs(notches));
}

std::optional<std::string> ScrollDevices::wheelPart(const std::string& device, int notches, WheelSpeed speed,
                                                    ScrollAxis axis, int first, int count) {
    const auto found = devices_.find(device);
    if (!found) {
        return noDeviceNamed(devices_, device);
    }
    if (!hasWheel(found->description.kind)) {
        return "\"" + device + "\" is " + kindName(found->description.kind) + " and has no wheel";
    }
    if (notches > maximumNotches || notches < -maximumNotches) {
        return "a wheel turns at most " + std::to_string(maximumNotches) + " notches at once";
    }
    // The whole turn is computed even for a part, because the build-up and the carried lines of a
    // notch depend on those before it. Negative values become 0 before the cast, which would
    // otherwise wrap them to huge sizes. A turn of 0 notches posts nothing and is no error.
    schedule(wheelEvents(notches, speed, axis, naturalScrollingEnabled(machine_)),
             static_cast<std::size_t>(std::max(first, 0)), static_cast<std::size_t>(std::max(count, 0)));
    return std::nullopt;
}

std::optional<std::string> ScrollDevices::scroll(const std::string& device, double dyPoints,
                                                 double dxPoints) {
    const auto found = devices_.find(device);
    if (!found) {
        return noDeviceNamed(devices_, device);
    }
    if (!hasTouchSurface(found->description.kind)) {
        return "\"" + device + "\" is a wheel mouse and has no touch surface";
    }
    // NaN needs the finiteness test, as it compares false with the limit and would pass.
    if (!std::isfinite(dyPoints) || !std::isfinite(dxPoints) || std::fabs(dyPoints) > maximumPoints ||
        std::fabs(dxPoints) > maximumPoints) {
        return "a scroll moves at most " + std::to_string(static_cast<int>(maximumPoints)) + " points";
    }
    schedule(continuousScrollEvents(found->description.kind, dyPoints, dxPoints,
                                    naturalScrollingEnabled(machine_)));
    return std::nullopt;
}

void ScrollDevices::schedule(const std::vector<TimedEvent>& events, std::size_t first, std::size_t count) {
    // Also covers an empty list, so `events[first]` below exists.
    if (first >= events.size()) {
        return;
    }
    // Limits `count` to what is left before adding, so that the default, the largest `size_t`,
    // cannot overflow the sum.
    const std::size_t end = first + std::min(count, events.size() - first);
    // Moves the gesture's start back by the offset of the first event posted. From the fifth notch
    // of a fast spin the start is 60 ms ago, so that notch comes now and the sixth 15 ms later.
    const std::int64_t start =
        machine_.scheduler().uptimeNow() - (first > 0 ? events[first].offsetNanoseconds : 0);
    // Read once: the events keep this location even if the pointer moves before they are due.
    const auto [x, y] = windowServer_.pointerLocation();
    for (std::size_t i = first; i < end; ++i) {
        const TimedEvent& timed = events[i];
        Event event = timed.event;
        event.timestampNanoseconds = start + timed.offsetNanoseconds;
        event.x = x;
        event.y = y;
        windowServer_.postAt(event.timestampNanoseconds, event);
    }
}

} // namespace sim
