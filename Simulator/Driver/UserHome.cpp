#include "Simulator/Driver/UserHome.hpp"

#include "Simulator/Runtime/MachineSettings.hpp"

#include <fstream>
#include <system_error>

namespace sim::driver {

namespace {

// The file that marks a folder as a script's home, which a later run may empty.
constexpr const char* markName = ".tavrin-script-home";

std::string reasonOf(const std::filesystem::path& home, const std::error_code& error) {
    return "cannot make the simulated user's home " + home.string() + ": " + error.message();
}

} // namespace

std::filesystem::path scriptHome(const std::filesystem::path& script) {
    std::string name = script.stem().string();
    if (name.empty() || name == "." || name == "..") {
        name = "script";
    }
    return defaultUserHome().parent_path() / "runs" / name;
}

std::optional<std::string> startAfresh(const std::filesystem::path& home) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(home, error);
    if (std::filesystem::exists(status)) {
        const bool empty = std::filesystem::is_directory(status) && std::filesystem::is_empty(home, error);
        if (!empty && !std::filesystem::is_regular_file(home / markName, error)) {
            return "the folder " + home.string() +
                   " holds files that are not a script's home; move them away, or run with --home";
        }
        std::filesystem::remove_all(home, error);
        if (error) {
            return "cannot start the simulated user's home " + home.string() + " afresh: " + error.message();
        }
    }
    std::filesystem::create_directories(home, error);
    if (error) {
        return reasonOf(home, error);
    }
    std::ofstream(home / markName)
        << "The simulated user's home of a tavrin script; the next run empties it.\n";
    return std::nullopt;
}

std::optional<std::string> keepHome(const std::filesystem::path& home) {
    std::error_code error;
    std::filesystem::create_directories(home, error);
    if (error) {
        return reasonOf(home, error);
    }
    if (!std::filesystem::is_directory(home, error)) {
        return "the simulated user's home " + home.string() + " is not a folder";
    }
    return std::nullopt;
}

} // namespace sim::driver
