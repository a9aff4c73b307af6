// The file manager: the user's home folder and making folders. Any thread.
#pragma once

#include "Platform/CoreFoundation/CFPropertyList.hpp"
#include "Platform/Foundation/NSError.hpp"
#include "Platform/Foundation/NSURL.hpp"

#include <optional>

class NSFileManager {
public:
    static NSFileManager& defaultManager();

    // The file URL of the user's home folder.
    NSURL homeDirectoryForCurrentUser() const;
    // Makes the folder of `url` (a file URL); `withIntermediateDirectories` makes the missing folders
    // above it too, and then an existing folder is no error. Only no attributes are modelled. False,
    // with `error` set when it is given, when the folder could not be made.
    bool createDirectoryAtURL(const NSURL& url, bool withIntermediateDirectories,
                              const std::optional<CFDictionary>& attributes, std::optional<NSError>* error);
};
