// Where the simulated user's home is for one run of `tavrin`: the one kept from run to run, a home
// of the person's choosing, or a home that a script starts afresh. Called before the machine boots, on
// the thread that boots it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sim::driver {

// The home a script runs in: runs/NAME beside the kept home, NAME the script's file name without its
// extension (runs/demo for examples/demo.tavrin), so that a script's files stay until it runs again.
std::filesystem::path scriptHome(const std::filesystem::path& script);

// Empties a script's home, or makes it: the run starts with no preferences, files or folders but what
// the machine file says. A folder that this program did not make is never emptied: the reason comes
// back instead, as it does when the folder cannot be made.
std::optional<std::string> startAfresh(const std::filesystem::path& home);

// Makes a home of the person's choosing when it does not exist yet; the reason when it cannot be one.
std::optional<std::string> keepHome(const std::filesystem::path& home);

} // namespace sim::driver
