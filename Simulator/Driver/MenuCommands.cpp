// The commands of the screen: a picture of it.
#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Screen.hpp"

namespace sim::driver {

namespace {

void screenshot(Invocation& invocation) {
    invocation.expectArguments(1, 1);
    const auto& path = invocation.argument(1, "FILE");
    std::optional<std::string> error;
    // The views are drawn where they live, on the main thread.
    invocation.machine.onMain([&] { error = invocation.machine.part<Screen>().screenshot(path); });
    if (error) {
        throw CommandError(*error);
    }
}

} // namespace

void addMenuCommands(std::vector<Command>& table) {
    table.push_back({"screenshot", "screenshot FILE", "the screen is saved as a PNG picture", screenshot});
}

} // namespace sim::driver
