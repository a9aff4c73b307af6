// The simulated Mac's `defaults` command: reads and writes the simulated user's preferences from
// outside any machine, as another process. The user's home is the one `--home DIR` names, or else the
// terminal's, which follows HOME and XDG_DATA_HOME as the machine's default home does.
// Single-threaded.
#include "Simulator/Preferences/DefaultsCommand.hpp"
#include "Simulator/Runtime/MachineSettings.hpp"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = sim::runDefaultsProgram(arguments, sim::defaultUserHome(), std::cout, std::cerr);
    std::cout.flush();
    return status;
}
