// The commands that need no particular part of the machine: time, signals, help, and the state of the
// workspace.
#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Driver/Session.hpp"
#include "Simulator/Driver/Wrapping.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/Runtime/Signals.hpp"
#include "Simulator/System/Workspace.hpp"

#include <algorithm>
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

// What a command does, in a line (its help's first line: the rest is for `help COMMAND`).
std::string summary(const Command& command) {
    return command.help.substr(0, command.help.find('\n'));
}

// Prints `text` after `lead` (blanks, or a synopsis and blanks), wrapped at blanks to the person's
// terminal, its further lines indented by `indent` blanks; one line whole where nothing wraps.
void printWrapped(Session& session, const std::string& lead, std::string_view text, std::size_t indent) {
    for (const auto& line : wrapAtBlanks(lead, text, indent, session.terminalColumns())) {
        session.print(line);
    }
}

// A command and what it does on one line, or the text on the next line below a long synopsis.
void printCommand(Session& session, const Command& command, std::size_t column) {
    if (command.synopsis.size() + 4 <= column) {
        printWrapped(session,
                     "  " + command.synopsis + std::string(column - 2 - command.synopsis.size(), ' '),
                     summary(command), column);
        return;
    }
    session.print("  " + command.synopsis);
    printWrapped(session, std::string(column, ' '), summary(command), column);
}

void printShows(Session& session) {
    std::size_t width = 0;
    for (const auto& show : shows()) {
        width = std::max(width, show.name.size());
    }
    for (const auto& show : shows()) {
        session.print("  show " + show.name + std::string(width - show.name.size() + 2, ' ') + show.help);
    }
}

void help(Invocation& invocation) {
    invocation.expectArguments(0, 1);
    constexpr std::size_t widestColumn = 44; // longer synopses put their text on the next line
    std::size_t column = 0;
    for (const auto& command : commands()) {
        column = std::max(column, std::min(command.synopsis.size() + 4, widestColumn));
    }
    if (invocation.words.size() == 1) {
        for (const auto& command : commands()) {
            printCommand(invocation.session, command, column);
        }
        invocation.session.print("  `help COMMAND` shows one command; `show` lists what it shows.");
        return;
    }
    const auto& name = invocation.words[1];
    const Command* command = findCommand(name);
    if (command == nullptr) {
        throw CommandError("there is no command " + quotedWord(name) + didYouMean(name), false);
    }
    invocation.session.print("  " + command->synopsis);
    for (std::size_t start = 0; start <= command->help.size();) {
        const auto end = std::min(command->help.find('\n', start), command->help.size());
        printWrapped(invocation.session, "    ", std::string_view(command->help).substr(start, end - start),
                     6);
        start = end + 1;
    }
    if (command->name == "show") {
        printShows(invocation.session);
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
    invocation.expectArguments(0, 1);
    if (invocation.words.size() == 1) {
        printShows(invocation.session);
        return;
    }
    const auto& what = invocation.words[1];
    for (const auto& show : shows()) {
        if (show.name == what) {
            show.run(invocation);
            return;
        }
    }
    std::string known;
    for (const auto& show : shows()) {
        known += (known.empty() ? "" : ", ") + show.name;
    }
    throw CommandError("cannot show " + quotedWord(what) + " (known: " + known + ")");
}

} // namespace

void addCoreCommands(std::vector<Command>& table) {
    table.push_back({"wait", "wait SECONDS", "time passes", wait});
    table.push_back(
        {"signal", "signal TERM|INT|HUP", "a real signal is sent to the program's process", sendSignal});
    table.push_back(
        {"show", "show [WHAT]", "prints the state of the machine; alone, what it can show", show});
    table.push_back({"help", "help [COMMAND]", "lists the commands, or says what one does", help});
}

void addCoreShows(Shows& shows) {
    shows.push_back({"apps", "the running applications, the one in front marked", showApps});
}

} // namespace sim::driver
