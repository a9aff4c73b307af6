// The bundle the program runs from, as the machine's settings give it: an application bundle (a
// ".app" folder, or an executable in its Contents/MacOS) with its information dictionary, or a bare
// executable with none. Any thread; it does not change after it was made.
#pragma once

#include "Support/PropertyList.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace sim {

class Machine;

class MainBundle {
public:
    explicit MainBundle(Machine& machine);

    // The ".app" folder of an application bundle; the executable's folder for a bare executable.
    const std::filesystem::path& folder() const { return folder_; }
    bool isApplicationBundle() const { return applicationBundle_; }
    // Contents/Info.plist of the bundle; empty for a bare executable or when the file is missing or
    // damaged (which is reported).
    const PropertyListDictionary& infoDictionary() const { return info_; }
    // "CFBundleIdentifier" when it is a text.
    std::optional<std::string> identifier() const;
    // The program's user-defaults domain: its bundle identifier, else the machine's
    // `applicationIdentifier`.
    std::string preferencesDomain() const;

private:
    std::filesystem::path folder_;
    bool applicationBundle_ = false;
    PropertyListDictionary info_;
    std::string applicationIdentifier_;
};

} // namespace sim
