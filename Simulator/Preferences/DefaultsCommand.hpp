// The `defaults` command line of the simulated Mac, in the syntax of macOS' command:
//   defaults read DOMAIN [KEY]
//   defaults write DOMAIN KEY -bool|-int|-float|-string VALUE   (or VALUE alone: a string)
//   defaults delete DOMAIN [KEY]
// with -g (or NSGlobalDomain) for the global domain; the `defaults` tool also takes `--home DIR` before
// them. Used by the tool and by the driver's `defaults` command. Any thread; it acts on the store it is
// given.
#pragma once

#include "Support/PropertyList.hpp"

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <variant>

namespace sim {

class PreferencesStore;

// A command line whose arguments were accepted.
struct DefaultsRequest {
    enum class Verb { read, write, remove };
    Verb verb = Verb::read;
    std::string domain;                // the store's name of the domain
    std::string shownDomain;           // the name messages give it
    std::optional<std::string> key;    // none: the whole domain (read, remove)
    std::optional<PropertyList> value; // what write writes
};

// The request of a command line (the words after "defaults"), or what is wrong with its arguments
// (empty when there are none).
std::variant<DefaultsRequest, std::string> parseDefaultsCommand(std::span<const std::string> arguments);

// Runs an accepted request: output to `out`, messages to `err`. Returns the exit status: 0 done, 1 a
// missing domain or key or a refused write.
int runDefaultsRequest(const DefaultsRequest& request, PreferencesStore& store, std::ostream& out,
                       std::ostream& err);

// What stops the `defaults` program from working on a home: a named one (--home) that is missing or
// not a folder, or a home or preferences folder that cannot be read; none when it can go on. The home
// it uses by default may be missing: nothing was written there yet.
std::optional<std::string> homeProblem(const std::filesystem::path& home, bool named);

// The `defaults` program's whole command line (its arguments): `--help`, or an optional `--home DIR`
// and a command, run on the preferences of DIR or else of `defaultHome`. Returns the exit status of
// `runDefaultsCommand`, 0 for `--help` (the usage on `out`), and 2 for a home it cannot work on.
int runDefaultsProgram(std::span<const std::string> arguments, const std::filesystem::path& defaultHome,
                       std::ostream& out, std::ostream& err);

// Runs one command line (the words after "defaults"): output to `out`, messages to `err`. Returns the
// exit status: 0 done, 1 a missing domain or key or a refused write, 2 bad arguments (the usage is
// printed).
int runDefaultsCommand(std::span<const std::string> arguments, PreferencesStore& store, std::ostream& out,
                       std::ostream& err);

} // namespace sim
