// The `defaults` command line of the simulated Mac, in the syntax of macOS' command:
//   defaults read DOMAIN [KEY]
//   defaults write DOMAIN KEY -bool|-int|-float|-string VALUE   (or VALUE alone: a string)
//   defaults delete DOMAIN [KEY]
// with -g (or NSGlobalDomain) for the global domain. Used by the `defaults` tool and by the driver's
// `defaults` command. Any thread; it acts on the store it is given.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace sim {

class PreferencesStore;

// Runs one command line (the words after "defaults"): output to `out`, messages to `err`. Returns the
// exit status: 0 done, 1 a missing domain or key or a refused write, 2 bad arguments (the usage is
// printed).
int runDefaultsCommand(std::span<const std::string> arguments, PreferencesStore& store, std::ostream& out,
                       std::ostream& err);

} // namespace sim
