// The commands that need no particular part of the machine: time, signals, help, and the state of the
// workspace.
#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Driver/Session.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/Runtime/Signals.hpp"
#include "Simulator/System/Workspace.hpp"

#include <csignal>
#include <map>
#include <unistd.h>

namespace sim::driver {

namespace {

void wait(Invocation& invocation) {
    invocation.expectArguments(1, 1);
    const double seconds = invocation.number(1, "SECONDS", 0, 24 * 3600);
    invocation.machine.advanceSeconds(seconds);
}

void sendSignal(Invocation& invocation) {
    invocation.expectArguments(1, 1);
    static const std::map<std::string, int, std::less<>> numbers = {
        {"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};
    const auto& name = invocation.argument(1, "TERM, INT or HUP");
    const auto found = numbers.find(name);
    if (found == numbers.end()) {
        throw CommandError("\"" + name + "\" is not TERM, INT or HUP");
    }
    invocation.machine.report(LineKind::system, "signal " + name + " sent to the program");
    auto& signals = invocation.machine.part<SignalLine>();
    const auto before = signals.received();
    const bool watched = signals.isWatched(found->second);
    kill(getpid(), found->second);
    // The kernel hands the signal to some thread a moment later: the program sees it before the next
    // command, as it would if the command were typed a moment after the kill.
    if (watched) {
        signals.waitUntilReceived(before, 5000);
    }
    invocation.machine.settle();
}

void help(Invocation& invocation) {
    invocation.expectArguments(0, 1);
    std::size_t width = 0;
    for (const auto& command : commands()) {
        width = std::max(width, command.synopsis.size());
    }
    for (const auto& command : commands()) {
        if (invocation.words.size() > 1 && command.name != invocation.words[1]) {
            continue;
        }
        invocation.session.print("  " + command.synopsis +
                                 std::string(width - command.synopsis.size() + 2, ' ') + command.help);
    }
}

void showApps(Invocation& invocation) {
    const auto& workspace = invocation.machine.part<Workspace>();
    const auto front = workspace.frontmost();
    for (const auto& application : workspace.applications()) {
        invocation.session.print("  " + application + (front == application ? "  (frontmost)" : ""));
    }
    if (!front) {
        invocation.session.print("  (the desktop is in front)");
    }
}

void show(Invocation& invocation) {
    invocation.expectArguments(1, 1);
    const auto& what = invocation.argument(1, "what to show");
    if (what == "apps") {
        showApps(invocation);
        return;
    }
    for (const auto& [name, shower] : shows()) {
        if (name == what) {
            shower(invocation);
            return;
        }
    }
    std::string known = "apps";
    for (const auto& [name, shower] : shows()) {
        known += ", " + name;
    }
    throw CommandError("cannot show \"" + what + "\" (known: " + known + ")");
}

} // namespace

void addCoreCommands(std::vector<Command>& table) {
    table.push_back({"wait", "wait SECONDS", "time passes", wait});
    table.push_back(
        {"signal", "signal TERM|INT|HUP", "a real signal is sent to the program's process", sendSignal});
    table.push_back(
        {"show", "show WHAT", "prints the state of the machine (apps, and more as listed)", show});
    table.push_back({"help", "help [COMMAND]", "lists the commands", help});
}

} // namespace sim::driver
