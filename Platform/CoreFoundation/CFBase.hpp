// Basic CoreFoundation types. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Allocators are not modelled: every call takes the default one.
using CFAllocatorRef = std::nullptr_t;
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

using CFIndex = long;
using CFTimeInterval = double;
// Seconds since 1 January 2001, 00:00 UTC.
using CFAbsoluteTime = double;
using CFStringRef = std::string;

// The current wall-clock time of the machine.
CFAbsoluteTime CFAbsoluteTimeGetCurrent();
