// What the machine's wheels and touch surfaces make of a person's scrolling: the wheel and scroll
// events of its devices, spread over time on the window server's input queue. Any thread; the events
// reach the queue at their time as the machine's clock runs.
#pragma once

#include "Simulator/Events/Event.hpp"
#include "Simulator/Runtime/MachineSettings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;
class DeviceRegistry;
class WindowServer;

// How fast the wheel turns: a notch now and then, or a spin (which the system accelerates).
enum class WheelSpeed { slow, fast };
enum class ScrollAxis { vertical, horizontal };

// One event of a gesture, `offsetNanoseconds` after its start.
struct TimedEvent {
    std::int64_t offsetNanoseconds = 0;
    Event event;
};

// Time between two notches.
inline constexpr std::int64_t slowNotchNanoseconds = 100'000'000;
inline constexpr std::int64_t fastNotchNanoseconds = 15'000'000;

// The events of `notches` wheel notches (positive: the top of the wheel moves away from the user).
// With natural scrolling off an away turn gives positive deltas; natural scrolling flips every sign.
// Each notch is one event: a slow notch moves about a tenth of a line in fixed point (so its line
// delta is mostly 0 and sometimes 1) and one point; a spin accelerates to larger deltas; about ten
// points a line; not continuous, no phases.
std::vector<TimedEvent> wheelEvents(int notches, WheelSpeed speed, ScrollAxis axis, bool naturalScrolling);

// The events of a continuous scroll on a trackpad or a touch-surface mouse that moves the content by
// about `dyPoints` and `dxPoints` under the fingers (positive: away from the user, signs as for the
// wheel), then lets it glide: scroll phases (may-begin on a trackpad, began, changed, ended), then
// momentum (begin, continue, end), every event continuous, with point and fixed-point deltas.
std::vector<TimedEvent> continuousScrollEvents(DeviceKind kind, double dyPoints, double dxPoints,
                                               bool naturalScrolling);

// The user's scroll direction: natural scrolling, as the global preference
// "com.apple.swipescrolldirection" says at the moment of asking (natural when it is missing).
bool naturalScrollingEnabled(Machine& machine);

class ScrollDevices {
public:
    explicit ScrollDevices(Machine& machine);

    // The named wheel mouse turns its wheel; its events start now. An error text for a device that is
    // not plugged in or has no wheel, or for more notches than a hand turns at once.
    std::optional<std::string> wheel(const std::string& device, int notches, WheelSpeed speed,
                                     ScrollAxis axis);
    // Part of such a turn: its `count` notches from the `first` (0 is the turn's first notch), the
    // first of them now. The parts of one turn, one after another at the turn's pace, make the same
    // events as the whole turn at once: a spin's build-up and the lines carried run across them.
    std::optional<std::string> wheelPart(const std::string& device, int notches, WheelSpeed speed,
                                         ScrollAxis axis, int first, int count);
    // The named trackpad or touch-surface mouse scrolls; an error text as for `wheel`.
    std::optional<std::string> scroll(const std::string& device, double dyPoints, double dxPoints);

    // Most notches of one `wheel`, and the largest distance of one `scroll`, in points.
    static constexpr int maximumNotches = 1000;
    static constexpr double maximumPoints = 100'000;

private:
    // Posts `events` from the `first` on, so that the first of them comes now.
    void schedule(const std::vector<TimedEvent>& events, std::size_t first = 0,
                  std::size_t count = static_cast<std::size_t>(-1));

    Machine& machine_;
    DeviceRegistry& devices_;
    WindowServer& windowServer_;
};

} // namespace sim
