// The program's bundle: where it runs from and its information dictionary (Contents/Info.plist).
// Any thread; the main bundle does not change while the program runs.
#pragma once

#include "Platform/CoreFoundation/CFPropertyList.hpp"
#include "Platform/Foundation/NSURL.hpp"

#include <optional>
#include <string>
#include <string_view>

class NSBundle {
public:
    // The bundle of the running program: its application bundle, or the folder of a bare executable
    // (which has an empty information dictionary). One object per machine.
    static NSBundle& mainBundle();

    NSBundle(std::string bundlePath, CFDictionary infoDictionary);

    const CFDictionary& infoDictionary() const { return info_; }
    // "CFBundleIdentifier" of the information dictionary when it is a text.
    std::optional<std::string> bundleIdentifier() const;
    // The ".app" folder when the program runs from an application bundle, else the executable's folder.
    NSURL bundleURL() const;
    const std::string& bundlePath() const { return path_; }
    // An entry of the information dictionary; none when it is missing.
    std::optional<CFPropertyList> objectForInfoDictionaryKey(std::string_view key) const;

private:
    std::string path_;
    CFDictionary info_;
};
