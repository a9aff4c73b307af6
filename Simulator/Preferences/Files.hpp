// The POSIX file operations the preferences store is built on: descriptors as owned handles, advisory
// locks, atomic replacement of a file and private folders. Any thread; each object belongs to one
// thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <variant>

namespace sim {

// The text of the current errno.
std::string errorText();

// One open file descriptor, closed with its owner.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : fd_(descriptor) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and says whether the close succeeded (it reports late write errors).
    bool closeNow();

private:
    int fd_;
};

// Which version of a file was read: a replaced file is a new inode, an edited one a new size or time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNanoseconds = 0;

    explicit FileIdentity(const struct stat& status)
        : device(status.st_dev), inode(status.st_ino), size(status.st_size),
          modifiedNanoseconds(static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
                              status.st_mtim.tv_nsec) {}
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The advisory lock (flock) of "<file>.lock", held for as long as the object lives. The lock file is
// opened without following a link and without waiting (a FIFO in its place), and must be a plain
// file. Another process that holds the lock is waited for at most `lockPatience` without progress
// (the file replaced): one stopped while it held the lock must not stop this one.
class FileLock {
public:
    static constexpr std::chrono::milliseconds lockPatience{1000};

    FileLock(const std::filesystem::path& file, int operation);
    // Empty once the lock is held.
    const std::string& error() const { return error_; }

private:
    FileDescriptor fd_;
    std::string error_;
};

// The whole content of an open file; none with errno set when reading failed.
std::optional<std::string> readAll(int fd);

// Writes `bytes` as the file at `path`: a temporary file beside it ("<file>.writing-" and six random
// letters or digits), flushed, renamed over it, and the folder flushed, so that a reader sees the old
// file or the new one and a crash loses neither. Returns the new file's identity, or the reason it
// failed with the old file left as it was.
std::variant<FileIdentity, std::string> replaceFile(const std::filesystem::path& path,
                                                    const std::string& bytes);

// Removes the temporary files that writes of `path` left when their process died before the rename:
// plain files named as `replaceFile` names them, and nothing else. For a writer that holds the file's
// lock, so that no write in progress loses its temporary file.
void removeLeftoverTemporaries(const std::filesystem::path& path);

// Makes the folders down to `base` and on down to `folder` that are missing, private to the
// user, and the last one private in any case; the reason when it could not. No folder below `base` may
// be a link: nothing outside it is made or changed through one.
std::optional<std::string> makePrivateFolder(const std::filesystem::path& base,
                                             const std::filesystem::path& folder);

// Keeps a damaged file beside itself before it is replaced: a hard link "<file>.damaged" (or
// ".damaged-2" and on, when an earlier one is kept already). The path it is kept at, or the reason
// it could not be kept.
std::variant<std::filesystem::path, std::string> keepDamaged(const std::filesystem::path& path);

} // namespace sim
