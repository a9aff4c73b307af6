// The simulated user's own files: folders made and files written in the user's home, for real, in the
// host folder that stands for the home, each one recorded as a `system` line. The Downloads folder can
// be made unwritable by the machine's settings; the machine refuses that itself, since the host may
// run as a user whom permissions do not stop. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

class Machine;

// Why a folder or file could not be made: the POSIX error, and the item that could not be made.
struct FileFailure {
    int error = 0; // errno: EACCES, EEXIST, ENOTDIR, ENOSPC, EISDIR...
    std::filesystem::path item;
};

class UserFiles {
public:
    explicit UserFiles(Machine& machine);

    const std::filesystem::path& home() const { return home_; }
    // The user's Downloads folder (which need not exist).
    std::filesystem::path downloads() const { return home_ / "Downloads"; }

    // Makes the folder; with `intermediates` the missing folders above it too, and an existing folder
    // is no failure. Without, the folder above must exist and the folder itself must not.
    std::optional<FileFailure> createFolder(const std::filesystem::path& folder, bool intermediates);
    // Writes the file whole, replacing one that is there. `atomically`: into a temporary file beside
    // it that then takes its place, so a reader sees the old file or the new one, never a part.
    std::optional<FileFailure> write(const std::filesystem::path& file, std::string_view bytes,
                                     bool atomically);

    // `path` written with "~" for the home, as a person reads it.
    std::string display(const std::filesystem::path& path) const;

private:
    // The machine's own refusal: anything made inside an unwritable Downloads folder.
    bool refuses(const std::filesystem::path& item) const;
    void report(const std::string& text);

    Machine& machine_;
    const std::filesystem::path home_;
    const bool downloadsWritable_;
};

} // namespace sim
