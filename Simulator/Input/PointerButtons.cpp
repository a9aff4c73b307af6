/*
 * Posts the down and up events of a mouse's extra buttons. `press`, `release` and `click` each run
 * `check` first and call `post` only when it returns no error, so a refused call leaves no event
 * behind. No button state is kept between calls.
 */
#include "Simulator/Input/PointerButtons.hpp"

#include "Simulator/Events/Event.hpp"
#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/HID/Devices.hpp"
#include "Simulator/Runtime/Machine.hpp"

namespace sim {

PointerButtons::PointerButtons(Machine& machine)
    : machine_(machine), devices_(machine.part<DeviceRegistry>()),
      windowServer_(machine.part<WindowServer>()) {}

// The device is judged before the button, so a trackpad gets the trackpad message even for button
// 99. On a mouse with buttons, 2 and 31 pass while 1 and 32 are refused.
std::optional<std::string> PointerButtons::check(const std::string& device, std::int64_t button) const {
    const auto found = devices_.find(device);
    if (!found) {
        return noDeviceNamed(devices_, device);
    }
    if (found->description.kind == DeviceKind::trackpad) {
        return "\"" + device + "\" is a trackpad and has no button " + std::to_string(button);
    }
    if (!hasButtons(found->description.kind)) {
        return "\"" + device + "\" is a touch-surface mouse and has no button " + std::to_string(button);
    }
    if (button < firstButton || button > lastButton) {
        return "button " + std::to_string(button) + " is not one of the buttons " +
               std::to_string(firstButton) + " to " + std::to_string(lastButton) +
               " (2 the middle one, 3 and 4 the side buttons)";
    }
    return std::nullopt;
}

// Reads the clock and the pointer's location anew for each event, so the two halves of a click are
// stamped separately.
void PointerButtons::post(std::uint32_t type, std::int64_t button) {
    Event event(type);
    event.setIntegerField(eventField::mouseButtonNumber, button);
    event.timestampNanoseconds = machine_.scheduler().uptimeNow();
    const auto [x, y] = windowServer_.pointerLocation();
    event.x = x;
    event.y = y;
    windowServer_.post(event);
}

std::optional<std::string> PointerButtons::press(const std::string& device, std::int64_t button) {
    auto error = check(device, button);
    if (!error) {
        post(eventType::otherMouseDown, button);
    }
    return error;
}

std::optional<std::string> PointerButtons::release(const std::string& device, std::int64_t button) {
    auto error = check(device, button);
    if (!error) {
        post(eventType::otherMouseUp, button);
    }
    return error;
}

// One check covers both events: either down and up are both posted, in that order, or neither is.
std::optional<std::string> PointerButtons::click(const std::string& device, std::int64_t button) {
    auto error = check(device, button);
    if (!error) {
        post(eventType::otherMouseDown, button);
        post(eventType::otherMouseUp, button);
    }
    return error;
}

} // namespace sim
