/*
 * File operations for data that several processes may read and replace. New contents are written
 * to a temporary and renamed into place, so a reader opening the path finds the old file or the
 * new one, not a half-written one. The lock is a separate file because each rename puts a
 * different file at the path, where a lock on the old one would guard nothing. `replaceFile` and
 * `removeLeftoverTemporaries` take no lock themselves, so callers that compete for a path must
 * hold one.
 */
#include "Simulator/Preferences/Files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace sim {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// The number is forgotten before the close, so that the destructor does not close it again when it
// may already belong to another file. The descriptor must be valid. Unlike the destructor, this
// tells whether closing failed.
bool FileDescriptor::closeNow() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
}

std::string errorText() {
    return std::strerror(errno);
}

// The lock is held when no `error_` was set; each failure sets one and returns. O_NOFOLLOW makes a
// link at the lock file's name fail with ELOOP, and O_NONBLOCK keeps the open from waiting on a
// special file, which the plain-file check then refuses.
FileLock::FileLock(const std::filesystem::path& file, int operation)
    : fd_(open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               0600)) {
    const std::string lockFile = file.string() + ".lock";
    if (!fd_.valid()) {
        error_ = errno == ELOOP ? "the lock file " + lockFile + " is a link, which is never followed"
                                : "cannot open the lock file " + lockFile + ": " + errorText();
        return;
    }
    struct stat status = {};
    if (fstat(fd_.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error_ = "the lock file " + lockFile + " is not a plain file";
        return;
    }
    // Tried without waiting, and again every few milliseconds until the patience runs out. Writers that
    // take turns with this one replace the file as they go: each replacement is progress, and the
    // patience starts again, so that only a holder that does nothing (a stopped process) runs it out.
    constexpr auto pause = std::chrono::milliseconds(5);
    auto deadline = std::chrono::steady_clock::now() + lockPatience;
    std::optional<FileIdentity> seen;
    while (flock(fd_.get(), operation | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            error_ = "cannot lock " + lockFile + ": " + errorText();
            return;
        }
        struct stat now = {};
        const std::optional<FileIdentity> current =
            ::stat(file.c_str(), &now) == 0 ? std::optional<FileIdentity>(FileIdentity(now)) : std::nullopt;
        // `seen` starts empty, so the first look at an existing file also restarts the patience.
        // After that only a changed identity does, or the file appearing or vanishing.
        if (current != seen) {
            seen = current;
            deadline = std::chrono::steady_clock::now() + lockPatience;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            error_ = "another process has held " + lockFile + " for more than a second";
            return;
        }
        std::this_thread::sleep_for(pause);
    }
}

// Reads from the descriptor's present position to the end. A failure gives none even when part was
// read, so that a cut-off text is not taken for the whole.
std::optional<std::string> readAll(int fd) {
    std::string bytes;
    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t count = read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (count == 0) {
            return bytes;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

namespace {

// `replaceFile` builds its temporary names from these two constants and
// `removeLeftoverTemporaries` finds them by the same two.
constexpr std::string_view temporaryMarker = ".writing-";
constexpr std::size_t temporaryRandomLength = 6; // mkostemp's XXXXXX

bool isTemporaryRandom(std::string_view text) {
    return text.size() == temporaryRandomLength && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

} // namespace

// For "a.plist" this removes "a.plist.writing-Ab3xY9" but not "a.plist.writing-old", whose ending
// is too short. A temporary that a running writer is still filling looks just like a leftover, so
// no other writer of this path may be at work.
void removeLeftoverTemporaries(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + std::string(temporaryMarker);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || !isTemporaryRandom(std::string_view(name).substr(prefix.size()))) {
            continue;
        }
        // Only a plain file of that name, never what a link of that name points at.
        struct stat status = {};
        if (lstat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            unlink(entry.path().c_str());
        }
    }
}

std::variant<FileIdentity, std::string> replaceFile(const std::filesystem::path& path,
                                                    const std::string& bytes) {
    std::string temporary =
        path.string() + std::string(temporaryMarker) + std::string(temporaryRandomLength, 'X');
    FileDescriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return "cannot create a file in " + path.parent_path().string() + ": " + errorText();
    }
    const auto fail = [&](const std::string& what) -> std::string {
        // Put together before the unlink, which could change `errno`.
        std::string reason = what + " " + temporary + ": " + errorText();
        unlink(temporary.c_str());
        return reason;
    };
    if (fchmod(fd.get(), 0600) != 0) {
        return fail("cannot make private");
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("cannot write");
        }
        written += static_cast<std::size_t>(count);
    }
    struct stat status = {};
    // Flushed before the rename, so that a crash does not leave the path naming contents that
    // never reached the disk. The identity comes from the open descriptor and so belongs to the
    // file written here, not to one that another process puts at the path later.
    if (fsync(fd.get()) != 0 || fstat(fd.get(), &status) != 0) {
        return fail("cannot flush");
    }
    if (!fd.closeNow()) {
        return fail("cannot close");
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        return fail("cannot rename to " + path.string() + ":");
    }
    // Flushing the folder makes the rename itself last through a crash. The new file is already in
    // place, so a failure here is not reported.
    const FileDescriptor folder(open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
        fsync(folder.get());
    }
    return FileIdentity(status);
}

std::optional<std::string> makePrivateFolder(const std::filesystem::path& base,
                                             const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& component : base) {
        partial /= component;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return "cannot make the folder " + partial.string() + ": " + errorText();
        }
    }
    for (const auto& component : folder.lexically_relative(base)) {
        if (component == "." || component.empty()) {
            continue;
        }
        // For the base /h/b and the folder /h/a the relative path is ../a, which stops here before
        // anything is made outside the base.
        if (component == "..") {
            return folder.string() + " lies outside " + base.string();
        }
        partial /= component;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return "cannot make the folder " + partial.string() + ": " + errorText();
        }
        // EEXIST says only that the name is taken, so the kind is checked here, by `lstat`, which
        // shows a link itself. Components of the base get no such check and may be links.
        struct stat status = {};
        if (lstat(partial.c_str(), &status) != 0) {
            return "cannot look at " + partial.string() + ": " + errorText();
        }
        if (S_ISLNK(status.st_mode)) {
            return partial.string() + " is a link, which is never followed out of " + base.string();
        }
        if (!S_ISDIR(status.st_mode)) {
            return partial.string() + " is not a folder";
        }
    }
    // The mode is changed through the folder itself, opened without following a link.
    const FileDescriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status = {};
    if (!fd.valid() || fstat(fd.get(), &status) != 0) {
        return folder.string() + " is not a folder";
    }
    // `mkdir` leaves an existing folder's mode alone, so it is corrected here, for the last folder
    // only; those on the way keep theirs.
    if ((status.st_mode & 0777) != 0700 && fchmod(fd.get(), 0700) != 0) {
        return "cannot make " + folder.string() + " private: " + errorText();
    }
    return std::nullopt;
}

std::variant<std::filesystem::path, std::string> keepDamaged(const std::filesystem::path& path) {
    constexpr int mostKept = 100;
    // The names run ".damaged", ".damaged-2" and so on to ".damaged-100". `link` fails with EEXIST
    // on a taken name, so an earlier copy is not overwritten. The original name stays too, until
    // something replaces or removes it.
    for (int n = 1; n <= mostKept; ++n) {
        std::filesystem::path kept = path;
        kept += n == 1 ? ".damaged" : ".damaged-" + std::to_string(n);
        // A hard link to the file itself (never to what a link points at), made only where nothing is.
        if (link(path.c_str(), kept.c_str()) == 0) {
            return kept;
        }
        if (errno != EEXIST) {
            return "cannot keep " + path.string() + " as " + kept.string() + ": " + errorText();
        }
    }
    return "cannot keep " + path.string() + ": " + std::to_string(mostKept) +
           " damaged copies are kept already";
}

} // namespace sim
