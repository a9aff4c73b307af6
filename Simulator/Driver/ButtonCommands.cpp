// The commands of the mice's buttons beyond the left and right ones.
#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Input/PointerButtons.hpp"
#include "Simulator/Runtime/Machine.hpp"

namespace sim::driver {

namespace {

// Each PointerButtons call reports a refusal as text, which is collected in error and thrown once
// at the end as a CommandError. The number is passed on without a range check here.
void button(Invocation& invocation) {
    invocation.expectArguments(2, 3);
    const auto& device = invocation.argument(1, "DEVICE");
    const std::int64_t number = invocation.integer(2, "the button's number N");
    auto& buttons = invocation.machine.part<PointerButtons>();
    std::optional<std::string> error;
    // The command's own name counts as a word, so three words mean that no direction was given.
    // With the count limited above, the other branch has exactly four.
    if (invocation.words.size() == 3) {
        error = buttons.click(device, number);
    } else {
        const auto& how = invocation.argument(3, "down or up");
        if (how == "down") {
            error = buttons.press(device, number);
        } else if (how == "up") {
            error = buttons.release(device, number);
        } else {
            throw CommandError("\"" + how + "\" is not down or up");
        }
    }
    if (error) {
        throw CommandError(*error);
    }
}

} // namespace

void addButtonCommands(std::vector<Command>& table) {
    table.push_back({"button", "button DEVICE N [down|up]",
                     "a mouse button is pressed and released, or only pressed or released (2 the middle "
                     "button, 3 back, 4 forward, up to 31)",
                     button});
    // Must directly follow the push_back, as back() is the entry just added. Completion uses it to
    // offer only devices with buttons.
    table.back().takesDevice = hasButtons;
}

} // namespace sim::driver
