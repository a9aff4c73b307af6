/*
 * Works out once, in the constructor, which folder the program runs from and whether that is an
 * application bundle, and loads a bundle's information dictionary. The file system checks take an
 * error code, so a path that fails them does not throw. The identifier and the preferences domain
 * are then answered from what was loaded.
 */
#include "Simulator/System/MainBundle.hpp"

#include "Simulator/Preferences/PropertyListFile.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <system_error>

namespace sim {

namespace {

// The ".app" folder of an executable at X.app/Contents/MacOS/NAME, if it sits in one.
std::optional<std::filesystem::path> enclosingApplication(const std::filesystem::path& executable) {
    // Goes by the names alone: /a/X.app/Contents/MacOS/X gives /a/X.app, whether or not these
    // exist.
    const auto macOS = executable.parent_path();
    const auto contents = macOS.parent_path();
    const auto application = contents.parent_path();
    if (macOS.filename() == "MacOS" && contents.filename() == "Contents" &&
        application.extension() == ".app") {
        return application;
    }
    return std::nullopt;
}

} // namespace

MainBundle::MainBundle(Machine& machine) : applicationIdentifier_(machine.settings().applicationIdentifier) {
    std::filesystem::path path = machine.settings().bundlePath;
    std::error_code error;
    if (path.empty()) {
        // A bare executable: the running program's own file, with no information dictionary.
        folder_ = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
        return;
    }
    path = std::filesystem::absolute(path, error).lexically_normal();
    // lexically_normal keeps a trailing slash, so /a/X.app/ has an empty file name; its
    // parent_path is the same folder without the slash.
    if (!path.has_filename()) {
        path = path.parent_path();
    }
    // A missing path is only reported; the checks below still settle a folder for it.
    if (!std::filesystem::exists(path, error)) {
        machine.report(LineKind::system, "bundle: " + path.string() + " does not exist");
    }
    // Any directory counts as an application bundle here, whatever its extension.
    if (std::filesystem::is_directory(path, error)) {
        folder_ = path;
        applicationBundle_ = true;
    } else if (auto application = enclosingApplication(path)) {
        folder_ = *application;
        applicationBundle_ = true;
    } else {
        folder_ = path.parent_path();
        return;
    }
    const auto infoFile = folder_ / "Contents" / "Info.plist";
    if (!std::filesystem::exists(infoFile, error)) {
        return;
    }
    std::string problem;
    const auto info = readPropertyListFile(infoFile, problem);
    if (info && info->dictionary() != nullptr) {
        info_ = *info->dictionary();
    } else {
        machine.report(LineKind::system,
                       "bundle: " + (info ? infoFile.string() + " is not a dictionary" : problem) +
                           "; the information dictionary is empty");
    }
}

std::optional<std::string> MainBundle::identifier() const {
    if (const auto found = info_.find("CFBundleIdentifier");
        found != info_.end() && found->second.isString()) {
        return *found->second.string();
    }
    return std::nullopt;
}

std::string MainBundle::preferencesDomain() const {
    return identifier().value_or(applicationIdentifier_);
}

} // namespace sim
