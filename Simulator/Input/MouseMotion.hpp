// What a mouse's relative counts do: each HID report moves the pointer through the HID event system's
// ballistics and makes a mouse-moved event, at the device's polling rate, and the HID managers that
// match the mouse hear the same report. Any thread; the events reach the window server's queue, and
// the reports the managers, at their time as the machine's clock runs.
#pragma once

#include "Simulator/HID/HIDEventSystem.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

class Machine;
class HIDManagers;
class WindowServer;

// What one movement did, for the person watching.
struct MovementSummary {
    int reports = 0;
    std::int64_t nanoseconds = 0; // how long the reports took, at the device's rate
    double pointsX = 0;           // how far the pointer moved, in points
    double pointsY = 0;
    double x = 0; // where it ended, in points from the main screen's top left corner
    double y = 0;
};

class MouseMotion {
public:
    explicit MouseMotion(Machine& machine);

    // `count` reports of (`dx`, `dy`) counts from the named mouse, one each polling interval, starting
    // now. An error text for a device that is not plugged in or is a trackpad, or for counts a report
    // no mouse sends.
    std::optional<std::string> move(const std::string& device, int dx, int dy, int count,
                                    MovementSummary* summary = nullptr);

    // One report of (`dx`, `dy`) counts from the device `deviceId`, sent at `uptimeNanoseconds`: what
    // it did to the pointer. Constant work; no allocation once the queues have grown.
    PointerMotion report(std::uint64_t deviceId, std::int64_t uptimeNanoseconds, int dx, int dy);

    static constexpr int maximumCountsPerReport = 4096;
    static constexpr int maximumReports = 100'000;

private:
    Machine& machine_;
    HIDEventSystem& hid_;
    WindowServer& windowServer_;
    HIDManagers& managers_;
};

} // namespace sim
