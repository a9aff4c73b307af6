// The window server's side of the machine: where the pointer is, the windows under it, and the faults
// it inflicts on the program's event tap.
#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Driver/Session.hpp"
#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Workspace.hpp"

#include <array>
#include <cstdio>

namespace sim::driver {

namespace {

std::string points(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%g", value);
    return text.data();
}

// Both faults come back as a count of the taps they touched, and the server counts just enabled
// active taps. A program with nothing but a listen-only tap, or with its tap disabled, therefore
// gets the same error as one with no tap.
void tap(Invocation& invocation) {
    invocation.expectArguments(1, 1);
    const auto& fault = invocation.argument(1, "timeout or user-input");
    auto& server = invocation.machine.part<WindowServer>();
    std::size_t taps = 0;
    if (fault == "timeout") {
        taps = server.slowNextCallbacks();
    } else if (fault == "user-input") {
        taps = server.disableTapsForUserInput();
    } else {
        throw CommandError("\"" + fault + "\" is not timeout or user-input");
    }
    if (taps == 0) {
        throw CommandError("the program has no enabled event tap to " +
                           std::string(fault == "timeout" ? "slow down" : "disable"));
    }
    // Just the time-out is announced here, as slowNextCallbacks sets a mark and reports nothing
    // until a callback runs. disableTapsForUserInput writes its own line, so a report for it here
    // would be a second one.
    if (fault == "timeout") {
        invocation.machine.report(LineKind::system,
                                  "the event tap's next callback will take longer than the tap timeout");
    }
}

void pointer(Invocation& invocation) {
    invocation.expectArguments(2, 2);
    const double x = invocation.number(1, "X");
    const double y = invocation.number(2, "Y");
    const auto& settings = invocation.machine.settings();
    // The upper bounds are exclusive: on a screen 1440 points wide, 1439.5 is accepted and 1440 is
    // refused. The message names 1439, the last whole point.
    if (x < 0 || y < 0 || x >= settings.screenWidth || y >= settings.screenHeight) {
        throw CommandError("the point must be on the screen (0 to " + points(settings.screenWidth - 1) +
                           ", 0 to " + points(settings.screenHeight - 1) + ")");
    }
    // The server passes the move on to the HID event system, which holds the cursor. The report
    // looks up the application at the X and Y given here and does not read the pointer back.
    invocation.machine.part<WindowServer>().setPointerLocation(x, y);
    invocation.machine.report(LineKind::system, "pointer at " + points(x) + "," + points(y) + " over " +
                                                    invocation.machine.part<Workspace>().applicationAt(x, y));
}

// Prints to the session and adds no line to the machine's report. A window at 10,20 that is 300
// wide and 200 high ends in "10,20 300x200".
void showWindows(Invocation& invocation) {
    const auto windows = invocation.machine.part<Workspace>().windows();
    for (const auto& window : windows) {
        invocation.session.print("  " + window.application + "  " + points(window.x) + "," +
                                 points(window.y) + " " + points(window.width) + "x" + points(window.height));
    }
    if (windows.empty()) {
        invocation.session.print("  (no windows: the desktop everywhere)");
    }
}

} // namespace

void addWindowCommands(std::vector<Command>& table) {
    table.push_back({"pointer", "pointer X Y",
                     "the pointer is put at X Y (points from the screen's top left corner)", pointer});
    table.push_back(
        {"tap", "tap timeout|user-input",
         "the program's event tap: its next callback is too slow, or the user's input disables it", tap});
}

void addWindowShows(Shows& shows) {
    shows.push_back({"windows", "the windows on the screen, front to back", showWindows});
}

} // namespace sim::driver
