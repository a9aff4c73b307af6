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

// Makes the next reads see what other processes wrote, and writes to the domain's file what the
// session holds but the file has not yet taken (a write the disk refused). False when some of it is
// still not on disk (the reads go on seeing it) or the name cannot be a domain.
bool CFPreferencesAppSynchronize(const CFStringRef& applicationID);

// The value of `key` in the domain; none when it is missing.
std::optional<CFPropertyList> CFPreferencesCopyAppValue(const CFStringRef& key,
                                                        const CFStringRef& applicationID);
