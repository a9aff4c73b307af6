// Immutable blocks of bytes shared by everyone who holds them. Any thread.
#pragma once

#include "Platform/CoreFoundation/CFBase.hpp"
#include "Platform/CoreFoundation/CFPropertyList.hpp"
#include "Platform/CoreFoundation/MacTypes.hpp"

#include <memory>

// The bytes behind a CFDataRef; they never change once made.
class CFDataObject {
public:
    explicit CFDataObject(CFData bytes) : bytes_(std::move(bytes)) {}
    const CFData& bytes() const { return bytes_; }

private:
    const CFData bytes_;
};

// A shared handle to immutable bytes; null is none.
using CFDataRef = std::shared_ptr<const CFDataObject>;

// A copy of `length` bytes from `bytes`.
CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
// The first byte, valid while a handle to the data lives; null for none and for empty data.
const UInt8* CFDataGetBytePtr(const CFDataRef& data);
// The number of bytes; 0 for none.
CFIndex CFDataGetLength(const CFDataRef& data);
