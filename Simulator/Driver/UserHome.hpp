// Where the simulated user's home is for one run of `tavrin`: the one kept from run to run, a home
// of the person's choosing, or a home that a script starts afresh; and the hold of the one run on it.
// Called before the machine boots, on the thread that boots it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace sim::driver {

// The hold of one running `tavrin` on its home, as a Mac runs a program once: an advisory lock of the
// whole file ".tavrin-lock" in the home (fcntl), held while the object lives. The system frees it when
// the process ends, however it ends, so that a crash or a kill leaves at most the file, which blocks
// nothing. The file stays empty (runs write the same files to the byte): the system itself names the
// process that holds the lock. Nothing else in the process opens that file, as closing any descriptor
// of it would free the lock.
class HomeLock {
public:
    // Locks the home's file, made when missing; when another process holds it, the message names that
    // process; otherwise the reason the file cannot be locked.
    static std::variant<HomeLock, std::string> take(const std::filesystem::path& home);

    HomeLock(HomeLock&& other) noexcept;
    HomeLock& operator=(HomeLock&& other) noexcept;
    ~HomeLock();
    HomeLock(const HomeLock&) = delete;
    HomeLock& operator=(const HomeLock&) = delete;

private:
    explicit HomeLock(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

// The home a script runs in: runs/NAME beside the kept home, NAME the script's file name without its
// extension (runs/demo for examples/demo.tavrin), so that a script's files stay until it runs again.
std::filesystem::path scriptHome(const std::filesystem::path& script);

// Takes the lock of a script's home and empties it, or makes it: the run starts with no preferences,
// files or folders but what the machine file says. A folder that this program did not make is never
// emptied (nor locked): the reason comes back instead, as it does when the folder cannot be made or
// another run holds it.
std::variant<HomeLock, std::string> startAfresh(const std::filesystem::path& home);

// Makes a kept home (the terminal's, or one of the person's choosing) when it does not exist yet, and
// takes its lock; the reason when it cannot be one, or another run holds it.
std::variant<HomeLock, std::string> keepHome(const std::filesystem::path& home);

} // namespace sim::driver
