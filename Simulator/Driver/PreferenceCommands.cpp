// The `defaults` command as from another terminal, and what the user's preferences hold.
#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Driver/Session.hpp"
#include "Simulator/Preferences/DefaultsCommand.hpp"
#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MainBundle.hpp"

#include <sstream>

namespace sim::driver {

namespace {

void printIndented(Session& session, const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        session.print("  " + line);
    }
}

void defaults(Invocation& invocation) {
    const std::vector<std::string> arguments(invocation.words.begin() + 1, invocation.words.end());
    if (arguments.empty()) {
        throw CommandError("missing read, write or delete");
    }
    if (arguments.front() == "--home") {
        throw CommandError("--home is for the defaults program; here defaults works on the home of this "
                           "machine");
    }
    const auto parsed = parseDefaultsCommand(arguments);
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        throw CommandError("defaults: " + *problem);
    }
    const auto& request = std::get<DefaultsRequest>(parsed);
    // Said once the arguments are accepted, before the program can hear of the write.
    if (request.verb != DefaultsRequest::Verb::read) {
        std::string line = "defaults";
        for (const auto& argument : arguments) {
            line += " " + argument;
        }
        invocation.machine.report(LineKind::system, line + " (from another terminal)");
    }
    std::ostringstream out;
    std::ostringstream err;
    int status = 0;
    // Another process writes the files; the program hears of it as it would on a Mac.
    invocation.machine.part<PreferencesStore>().asOtherProcess(
        [&](PreferencesStore& other) { status = runDefaultsRequest(request, other, out, err); });
    printIndented(invocation.session, out.str());
    printIndented(invocation.session, err.str());
    // A script goes no further than a step that failed, as a shell script under `set -e` would.
    if (status != 0) {
        throw CommandFailed("the defaults command failed (exit status " + std::to_string(status) + ")");
    }
}

void showDefaults(Invocation& invocation) {
    auto& store = invocation.machine.part<PreferencesStore>();
    const auto program = invocation.machine.part<MainBundle>().preferencesDomain();
    for (const auto& domain : {program, std::string(globalDomain)}) {
        // Keys the session holds but the file has not yet taken (the disk refused the write).
        std::string unwritten;
        for (const auto& key : store.unwrittenKeys(domain)) {
            unwritten += (unwritten.empty() ? " (not yet on disk: " : ", ") + key;
        }
        if (!unwritten.empty()) {
            unwritten += ")";
        }
        invocation.session.print("  " + domain + (domain == globalDomain ? " (the global domain)" : "") +
                                 unwritten);
        printIndented(invocation.session, PropertyList(store.domain(domain)).description());
    }
}

} // namespace

void addPreferenceCommands(std::vector<Command>& table) {
    table.push_back({"defaults", "defaults read|write|delete ...",
                     "the defaults command, as from another terminal (-g for the global domain)", defaults});
    table.back().words = [](const std::vector<std::string>& typed,
                            const KnownNames& names) -> std::optional<std::vector<std::string>> {
        if (typed.size() != 2) {
            return std::nullopt;
        }
        return names.domains;
    };
}

void addPreferenceShows(Shows& shows) {
    shows.push_back({"defaults", "the program's preferences and the global ones", showDefaults});
}

} // namespace sim::driver
