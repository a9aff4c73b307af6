// Runs the built `defaults` command as another process would, with its HOME and XDG_DATA_HOME
// pointed at a test's folder. Test thread only.
#pragma once

#include "support/Process.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test {

class DefaultsCommand {
public:
    // The command's HOME and XDG_DATA_HOME are `dataHome`.
    explicit DefaultsCommand(std::filesystem::path dataHome) : dataHome_(std::move(dataHome)) {}

    // The simulated user's home that the command uses: what a machine's `userHome` must be to share
    // its preferences.
    std::filesystem::path userHome() const { return dataHome_ / "tavrin" / "home"; }
    // The environment that points a process at that home.
    std::map<std::string, std::string> environment() const;
    // Where the build put the command.
    static std::string path();

    ProcessResult operator()(const std::vector<std::string>& arguments) const;

private:
    std::filesystem::path dataHome_;
};

} // namespace test
