/*
 * Finds the home folder and makes folders through the simulated machine's user files. It also
 * holds the two helpers that file-writing code shares: one takes the path out of a file URL, the
 * other turns an errno-style failure into a Cocoa error with its message. An operation passes its
 * URL through the first and, on failure, its result through the second.
 */
#include "Platform/Foundation/NSFileManager.hpp"

#include "Platform/Foundation/FileErrorBridge.hpp"
#include "Platform/Simulation/FailLoudly.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <cerrno>

namespace {

constexpr const char* cocoaErrorDomain = "NSCocoaErrorDomain";

// Foundation's file-writing error codes.
constexpr long noSuchFileError = 4;
constexpr long writeUnknownError = 512;
constexpr long writeNoPermissionError = 513;
constexpr long writeInvalidFileNameError = 514;
constexpr long writeFileExistsError = 516;
constexpr long writeOutOfSpaceError = 640;

sim::UserFiles& userFiles() {
    return sim::Machine::current().part<sim::UserFiles>();
}

} // namespace

// The call name serves only the failure message, so that it tells which API was given the wrong
// kind of URL.
std::filesystem::path filePathOf(const NSURL& url, const char* call) {
    if (!url.isFileURL()) {
        failLoudly(std::string(call) + " models file URLs only (given " + url.absoluteString() + ")");
    }
    return url.path();
}

NSError fileError(const sim::FileFailure& failure) {
    // Messages show last path components only: for /Users/me/Downloads/a.txt the name is “a.txt”
    // and the folder “Downloads”.
    const std::string name = "“" + failure.item.filename().string() + "”";
    const std::string folder = "“" + failure.item.parent_path().filename().string() + "”";
    switch (failure.error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return NSError(cocoaErrorDomain, writeNoPermissionError,
                       "You don’t have permission to save the file " + name + " in the folder " + folder +
                           ".");
    case EEXIST:
    // ENOTDIR means that a file stands where the path needs a folder, so it is reported like a
    // name already taken.
    case ENOTDIR:
        return NSError(cocoaErrorDomain, writeFileExistsError,
                       "The file " + name + " couldn’t be saved in the folder " + folder +
                           " because a file with the same name already exists.");
    case ENOSPC:
    case EDQUOT:
        return NSError(cocoaErrorDomain, writeOutOfSpaceError,
                       "The file " + name + " couldn’t be saved because there isn’t enough space.");
    // Here the failed item itself is called the folder, unlike the cases above, where the folder
    // is the item's parent.
    case ENOENT:
        return NSError(cocoaErrorDomain, noSuchFileError, "The folder " + name + " doesn’t exist.");
    case ENAMETOOLONG:
        return NSError(cocoaErrorDomain, writeInvalidFileNameError, "The file name " + name + " is invalid.");
    // Any other errno, such as EIO, becomes the general write error.
    default:
        return NSError(cocoaErrorDomain, writeUnknownError,
                       "The file " + name + " couldn’t be saved in the folder " + folder + ".");
    }
}

NSFileManager& NSFileManager::defaultManager() {
    // It holds nothing of its own: one for the process.
    static NSFileManager manager;
    return manager;
}

NSURL NSFileManager::homeDirectoryForCurrentUser() const {
    // The trailing slash marks the URL as a folder, so a relative reference resolves inside it and
    // does not replace its last component.
    return NSURL::fileURLWithPath(userFiles().home().string() + "/");
}

bool NSFileManager::createDirectoryAtURL(const NSURL& url, bool withIntermediateDirectories,
                                         const std::optional<CFDictionary>& attributes,
                                         std::optional<NSError>* error) {
    // An empty dictionary is accepted as no attributes.
    if (attributes && !attributes->empty()) {
        failLoudly(
            "createDirectoryAtURL:withIntermediateDirectories:attributes:error: models no attributes only");
    }
    const auto failure =
        userFiles().createFolder(filePathOf(url, "createDirectoryAtURL"), withIntermediateDirectories);
    // An empty result means success; `error` is then left as the caller passed it.
    if (!failure) {
        return true;
    }
    if (error != nullptr) {
        *error = fileError(*failure);
    }
    return false;
}
