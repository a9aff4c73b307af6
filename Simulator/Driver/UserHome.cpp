#include "Simulator/Driver/UserHome.hpp"

#include "Simulator/Runtime/MachineSettings.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sim::driver {

namespace {

// The file that marks a folder as a script's home, which a later run may empty.
constexpr const char* markName = ".tavrin-script-home";
// The file whose lock a running program holds (HomeLock).
constexpr const char* lockName = ".tavrin-lock";

std::string reasonOf(const std::filesystem::path& home, const std::error_code& error) {
    return "cannot make the simulated user's home " + home.string() + ": " + error.message();
}

flock wholeFile(short type) {
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // to the end, however long
    return lock;
}

// What a folder holds but the lock's file; `error` set when it cannot be listed.
std::vector<std::filesystem::path> entriesBesideTheLock(const std::filesystem::path& home,
                                                        std::error_code& error) {
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(home, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename() != lockName) {
            entries.push_back(it->path());
        }
    }
    return entries;
}

} // namespace

std::variant<HomeLock, std::string> HomeLock::take(const std::filesystem::path& home) {
    const auto path = home / lockName;
    // Never through a link: the lock is of this home's own file.
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        return "cannot lock the simulated user's home " + home.string() + " (" + path.filename().string() +
               ": " + std::strerror(errno) + ")";
    }
    HomeLock held(descriptor);
    // The holder may end between the refused lock and the question who holds it: then try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        flock lock = wholeFile(F_WRLCK);
        if (fcntl(descriptor, F_SETLK, &lock) == 0) {
            return held;
        }
        if (errno != EACCES && errno != EAGAIN) {
            return "cannot lock the simulated user's home " + home.string() + ": " + std::strerror(errno);
        }
        flock holder = wholeFile(F_WRLCK);
        if (fcntl(descriptor, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) {
            const std::string process =
                holder.l_pid > 0 ? "tavrin process " + std::to_string(holder.l_pid) : "another tavrin";
            return "the simulated user's home " + home.string() + " is in use by " + process +
                   "; as on a Mac, where opening a running program brings it to the front, a second copy "
                   "does not start (quit that one, or run on another home with --home DIR)";
        }
    }
    return "cannot lock the simulated user's home " + home.string() + ": its lock changes hands too often";
}

HomeLock::HomeLock(HomeLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

HomeLock& HomeLock::operator=(HomeLock&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) {
            close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

HomeLock::~HomeLock() {
    // Closing the descriptor frees the lock.
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

std::filesystem::path scriptHome(const std::filesystem::path& script) {
    std::string name = script.stem().string();
    if (name.empty() || name == "." || name == "..") {
        name = "script";
    }
    return defaultUserHome().parent_path() / "runs" / name;
}

std::variant<HomeLock, std::string> startAfresh(const std::filesystem::path& home) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(home, error);
    if (std::filesystem::exists(status)) {
        const bool empty =
            std::filesystem::is_directory(status) && entriesBesideTheLock(home, error).empty() && !error;
        if (!empty && !std::filesystem::is_regular_file(home / markName, error)) {
            return "the folder " + home.string() +
                   " holds files that are not a script's home; move them away, or run with --home";
        }
        if (!std::filesystem::is_directory(status)) {
            std::filesystem::remove(home, error);
        }
    }
    std::filesystem::create_directories(home, error);
    if (error) {
        return reasonOf(home, error);
    }
    // Locked before it is emptied: a run of the same script that still runs keeps its files.
    auto lock = HomeLock::take(home);
    if (std::holds_alternative<std::string>(lock)) {
        return lock;
    }
    // Everything goes but the lock's file: removed, it would be another file that a later run locks.
    for (const auto& entry : entriesBesideTheLock(home, error)) {
        if (!error) {
            std::filesystem::remove_all(entry, error);
        }
    }
    if (error) {
        return "cannot start the simulated user's home " + home.string() + " afresh: " + error.message();
    }
    std::ofstream(home / markName)
        << "The simulated user's home of a tavrin script; the next run empties it.\n";
    return lock;
}

std::variant<HomeLock, std::string> keepHome(const std::filesystem::path& home) {
    std::error_code error;
    std::filesystem::create_directories(home, error);
    if (error) {
        return reasonOf(home, error);
    }
    if (!std::filesystem::is_directory(home, error)) {
        return "the simulated user's home " + home.string() + " is not a folder";
    }
    return HomeLock::take(home);
}

} // namespace sim::driver
