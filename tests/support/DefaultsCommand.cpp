/*
 * Builds the command line and environment for the built `defaults` program and runs it to its end
 * through runProcess.
 */
#include "support/DefaultsCommand.hpp"

namespace test {

std::map<std::string, std::string> DefaultsCommand::environment() const {
    return {{"HOME", dataHome_.string()}, {"XDG_DATA_HOME", dataHome_.string()}};
}

std::string DefaultsCommand::path() {
    // The build gives the path of the `defaults` it made.
    return DEFAULTS_BINARY;
}

ProcessResult DefaultsCommand::operator()(const std::vector<std::string>& arguments) const {
    // The program's path goes first because runProcess executes the first argument, without
    // searching PATH.
    std::vector<std::string> command{path()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.environment = environment();
    return runProcess(command, options);
}

} // namespace test
