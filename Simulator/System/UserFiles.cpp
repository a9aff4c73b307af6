/*
 * Makes real folders and files on the host with POSIX calls, and reports the outcome with the home
 * shortened to "~". Both operations ask `refuses` before they touch anything inside Downloads, so
 * the simulated permission holds whatever the host would allow. Failures come back as an errno
 * value with the path concerned; an empty optional means success. The home and the Downloads
 * setting are read once, at construction.
 */
#include "Simulator/System/UserFiles.hpp"

#include "Simulator/Preferences/Files.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// Writes all of `bytes` to `fd`; false with errno set when it could not.
bool writeAll(int fd, std::string_view bytes) {
    std::size_t written = 0;
    // `write` may take fewer bytes than asked: if 4096 of 10000 go through, the next round starts
    // at offset 4096 with 5904 left. Empty input makes no call and succeeds.
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            // A signal arrived before anything was written, so the same range is tried again.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

bool isFolder(const std::filesystem::path& path) {
    struct stat status = {};
    // `stat` follows symbolic links, so a link to a folder counts as a folder.
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

UserFiles::UserFiles(Machine& machine)
    : machine_(machine), home_(machine.settings().userHome),
      downloadsWritable_(machine.settings().downloadsWritable) {}

bool UserFiles::refuses(const std::filesystem::path& item) const {
    if (downloadsWritable_) {
        return false;
    }
    // Compares path text only, so the item need not exist. Inside Downloads, "a/../b" becomes "b"
    // and is refused; Downloads itself gives "." and is allowed; a sibling gives "../Documents"
    // and is allowed. The test for empty comes first because `begin()` of an empty path must not
    // be dereferenced.
    const auto relative = item.lexically_normal().lexically_relative(downloads());
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

std::string UserFiles::display(const std::filesystem::path& path) const {
    const auto relative = path.lexically_normal().lexically_relative(home_);
    if (relative.empty() || *relative.begin() == "..") {
        return path.string();
    }
    return relative == "." ? "~" : "~/" + relative.string();
}

void UserFiles::report(const std::string& text) {
    machine_.report(LineKind::system, text);
}

std::optional<FileFailure> UserFiles::createFolder(const std::filesystem::path& folder, bool intermediates) {
    auto target = folder.lexically_normal();
    // A trailing slash leaves an empty last component. Unless it is dropped, the loop below would
    // take the real folder for an intermediate one.
    if (!target.has_filename()) {
        target = target.parent_path();
    }
    if (refuses(target)) {
        // An unwritable Downloads folder is there, and lets nothing in.
        std::error_code ignored;
        // With Downloads in place, making a folder directly in it without `intermediates` fails
        // with EACCES, not with ENOENT for a missing parent.
        std::filesystem::create_directories(downloads(), ignored);
    }
    std::filesystem::path partial;
    // Grows the path one component at a time: "/", "/h", "/h/a", "/h/a/b". Folders made before a
    // later step fails are left in place.
    for (const auto& component : target) {
        partial /= component;
        if (partial == partial.root_path()) {
            continue;
        }
        const bool last = partial == target;
        // Tested before the refusal, so folders that already exist inside an unwritable Downloads
        // are passed through.
        if (isFolder(partial)) {
            if (last && !intermediates) {
                return FileFailure{EEXIST, partial};
            }
            continue;
        }
        if (!last && !intermediates) {
            return FileFailure{ENOENT, partial};
        }
        if (refuses(partial)) {
            report("folder not created: " + display(partial) + " (the Downloads folder is not writable)");
            return FileFailure{EACCES, partial};
        }
        // A file in the way fails with EEXIST.
        if (mkdir(partial.c_str(), 0755) != 0 && !(errno == EEXIST && isFolder(partial))) {
            // Saves errno before the report, whose own work could overwrite it.
            const FileFailure failure{errno, partial};
            report("folder not created: " + display(partial) + " (" + std::strerror(failure.error) + ")");
            return failure;
        }
        report("folder created: " + display(partial));
    }
    return std::nullopt;
}

std::optional<FileFailure> UserFiles::write(const std::filesystem::path& file, std::string_view bytes,
                                            bool atomically) {
    const auto fail = [&](int error) {
        report("file not written: " + display(file) + " (" + std::strerror(error) + ")");
        return FileFailure{error, file};
    };
    if (refuses(file)) {
        report("file not written: " + display(file) + " (the Downloads folder is not writable)");
        return FileFailure{EACCES, file};
    }
    if (!isFolder(file.parent_path())) {
        report("file not written: " + display(file) + " (its folder does not exist)");
        return FileFailure{ENOENT, file.parent_path()};
    }
    if (atomically) {
        // The temporary file sits in the target's folder because `rename` cannot cross file
        // systems. `mkostemp` replaces the X's in this very string, which afterwards holds the
        // real name for `unlink` and `rename`.
        std::string temporary = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
        FileDescriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
        if (!fd.valid()) {
            return fail(errno);
        }
        // Takes the error by value, so that a failing `unlink` cannot change what is returned.
        const auto discard = [&](int error) {
            unlink(temporary.c_str());
            return fail(error);
        };
        // `mkostemp` creates the file with mode 0600, hence the `fchmod`. `fsync` comes before the
        // rename so that the name does not move to contents that have not been flushed.
        if (fchmod(fd.get(), 0644) != 0 || !writeAll(fd.get(), bytes) || fsync(fd.get()) != 0) {
            return discard(errno);
        }
        if (!fd.closeNow()) {
            return discard(errno);
        }
        if (rename(temporary.c_str(), file.c_str()) != 0) {
            return discard(errno);
        }
    } else {
        // Truncates at once: if a later write fails, the old contents are gone and part of the new
        // may remain.
        FileDescriptor fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd.valid()) {
            return fail(errno);
        }
        if (!writeAll(fd.get(), bytes) || !fd.closeNow()) {
            return fail(errno);
        }
    }
    machine_.stampFile(file);
    report("file written: " + display(file) + " (" + std::to_string(bytes.size()) + " bytes" +
           (atomically ? ", atomically)" : ")"));
    return std::nullopt;
}

} // namespace sim
