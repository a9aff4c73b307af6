// The description of one simulated machine: what the driver reads from a machine file and what a test
// sets before it boots a machine. Plain values, copied into the machine at boot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "Simulator/Scheduler.hpp"

namespace sim {

struct MachineSettings {
    TimeMode timeMode = TimeMode::virtualTime;

    // mach_timebase_info: 1/1 as on Intel Macs, or 125/3 as on Apple silicon (24 MHz ticks).
    std::uint32_t timebaseNumer = 1;
    std::uint32_t timebaseDenom = 1;
    // Whether event time stamps are mach ticks rather than nanoseconds of uptime.
    bool timestampsInMachTicks = false;

    // How long an active tap's callback may hold an event before the window server disables the tap.
    std::int64_t tapTimeoutNanoseconds = 1'000'000'000;

    // The simulated user's home folder; empty: the default one (see `defaultUserHome`).
    std::filesystem::path userHome;
    // The application bundle (a folder ending in ".app") or executable the program runs from; empty:
    // a bare executable with no information dictionary.
    std::filesystem::path bundlePath;
};

// The simulated user's home: $XDG_DATA_HOME/tavrin/home, or ~/.local/share/tavrin/home when that is
// unset, so that nothing is written into the real home folder itself.
std::filesystem::path defaultUserHome();

} // namespace sim
