// Machine descriptions in JSON, as `tavrin --machine FILE` reads them. Any thread.
#pragma once

#include "Simulator/Runtime/MachineSettings.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace sim::driver {

// The settings the text describes, starting from the default machine; or a message that names the
// field at fault. Unknown fields are errors, so a misspelt one is not silently ignored.
std::variant<MachineSettings, std::string> parseMachine(std::string_view json, MachineSettings base = {});
std::variant<MachineSettings, std::string> readMachineFile(const std::filesystem::path& path,
                                                           MachineSettings base = {});

} // namespace sim::driver
