/*
 * Picks the default home folder from the environment, without creating it.
 */
#include "Simulator/Runtime/MachineSettings.hpp"

#include <cstdlib>

namespace sim {

std::filesystem::path defaultUserHome() {
    // Only an absolute path counts; an empty or relative value falls through to HOME, and an unset
    // or empty HOME to the temporary folder.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        return std::filesystem::path(data) / "tavrin" / "home";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / ".local" / "share" / "tavrin" / "home";
    }
    return std::filesystem::temp_directory_path() / "tavrin" / "home";
}

} // namespace sim
