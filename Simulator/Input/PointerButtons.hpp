// The buttons of the machine's mice beyond the left and right ones: the middle button (2), the side
// buttons (3 and 4, Back and Forward on a five-button mouse) and the further ones HID numbers up to 31.
// Any thread; each press and release goes onto the window server's input queue at once, where the
// pointer is, and reaches the application under it unless a tap drops it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

class Machine;
class DeviceRegistry;
class WindowServer;

class PointerButtons {
public:
    static constexpr std::int64_t firstButton = 2;
    static constexpr std::int64_t lastButton = 31;

    explicit PointerButtons(Machine& machine);

    // The named mouse reports the button going down, coming up, or both in turn (a click). An error
    // text, and no event, for a device that is not plugged in or has no such buttons (a trackpad, a
    // touch-surface mouse), or a button outside 2 to 31. The device's reports are taken as they come:
    // a release without a press, or two presses in a row, are posted as they are.
    std::optional<std::string> press(const std::string& device, std::int64_t button);
    std::optional<std::string> release(const std::string& device, std::int64_t button);
    std::optional<std::string> click(const std::string& device, std::int64_t button);

private:
    std::optional<std::string> check(const std::string& device, std::int64_t button) const;
    void post(std::uint32_t type, std::int64_t button);

    Machine& machine_;
    DeviceRegistry& devices_;
    WindowServer& windowServer_;
};

} // namespace sim
