// CoreFoundation preferences: the values of an application's domain and of the any-application
// (global) domain of the current user. Any thread.
#pragma once

#include "Platform/CoreFoundation/CFBase.hpp"
#include "Platform/CoreFoundation/CFPropertyList.hpp"

#include <optional>

// The domain every application shares (the global preferences).
inline const CFStringRef kCFPreferencesAnyApplication = "kCFPreferencesAnyApplication";
// The running application's own domain (its bundle identifier).
inline const CFStringRef kCFPreferencesCurrentApplication = "kCFPreferencesCurrentApplication";

// Makes the next reads see what other processes wrote. Reads always see the newest file here, so
// this only checks that the domain can be read; false when its name cannot be a domain.
bool CFPreferencesAppSynchronize(const CFStringRef& applicationID);

// The value of `key` in the domain; none when it is missing.
std::optional<CFPropertyList> CFPreferencesCopyAppValue(const CFStringRef& key,
                                                        const CFStringRef& applicationID);
