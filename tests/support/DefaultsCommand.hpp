// Runs the built `defaults` command as another process would, with its HOME and XDG_DATA_HOME
// pointed at a test's folder. Test thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test {

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `arguments` and the environment of this process with `overrides` set, and
// waits for it to end.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& overrides);

class DefaultsCommand {
public:
    // The command's HOME and XDG_DATA_HOME are `dataHome`.
    explicit DefaultsCommand(std::filesystem::path dataHome) : dataHome_(std::move(dataHome)) {}

    // The simulated user's home that the command uses: what a machine's `userHome` must be to share
    // its preferences.
    std::filesystem::path userHome() const { return dataHome_ / "tavrin" / "home"; }
    std::vector<std::pair<std::string, std::string>> environment() const;

    ProcessResult operator()(const std::vector<std::string>& arguments) const;

private:
    std::filesystem::path dataHome_;
};

} // namespace test
