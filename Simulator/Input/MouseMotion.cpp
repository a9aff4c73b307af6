#include "Simulator/Input/MouseMotion.hpp"

#include "Simulator/Events/Event.hpp"
#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/HID/Devices.hpp"
#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/HID/HIDManagers.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <cstdlib>

namespace sim {

MouseMotion::MouseMotion(Machine& machine)
    : machine_(machine), hid_(machine.part<HIDEventSystem>()), windowServer_(machine.part<WindowServer>()),
      managers_(machine.part<HIDManagers>()) {}

std::optional<std::string> MouseMotion::move(const std::string& device, int dx, int dy, int count,
                                             MovementSummary* summary) {
    const auto found = machine_.part<DeviceRegistry>().find(device);
    if (!found) {
        return noDeviceNamed(device);
    }
    if (found->description.kind == DeviceKind::trackpad) {
        return "\"" + device + "\" is a trackpad, which moves the pointer by gestures, not counts";
    }
    if (std::abs(dx) > maximumCountsPerReport || std::abs(dy) > maximumCountsPerReport) {
        return "counts a report must be between -4096 and 4096";
    }
    if (count < 1 || count > maximumReports) {
        return "COUNT must be between 1 and 100000 reports";
    }
    const std::int64_t interval = 1'000'000'000 / found->description.pollingHz;
    const std::int64_t start = machine_.scheduler().uptimeNow();
    MovementSummary total;
    // The ballistics are applied report by report in order; each event carries what its report did
    // and reaches the queue at the report's time.
    for (int i = 0; i < count; ++i) {
        const auto motion = report(found->id, start + i * interval, dx, dy);
        total.pointsX += motion.deltaX;
        total.pointsY += motion.deltaY;
        total.x = motion.x;
        total.y = motion.y;
    }
    total.reports = count;
    total.nanoseconds = count * interval;
    if (summary != nullptr) {
        *summary = total;
    }
    return std::nullopt;
}

PointerMotion MouseMotion::report(std::uint64_t deviceId, std::int64_t uptimeNanoseconds, int dx, int dy) {
    const auto motion = hid_.pointerMotion(deviceId, dx, dy);
    Event event(eventType::mouseMoved);
    event.timestampNanoseconds = uptimeNanoseconds;
    event.setDoubleField(eventField::mouseDeltaX, motion.deltaX);
    event.setDoubleField(eventField::mouseDeltaY, motion.deltaY);
    event.x = motion.x;
    event.y = motion.y;
    windowServer_.postAt(uptimeNanoseconds, event);
    managers_.deliver(HIDInputReport{deviceId, uptimeNanoseconds, dx, dy, 0, 0});
    return motion;
}

} // namespace sim
