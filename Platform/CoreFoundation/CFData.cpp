/*
 * Makes and reads shared byte blocks, treating a null handle as empty data.
 */
#include "Platform/CoreFoundation/CFData.hpp"

CFDataRef CFDataCreate(CFAllocatorRef /*allocator*/, const UInt8* bytes, CFIndex length) {
    // A null pointer passes with length 0 and gives a non-null handle to no bytes.
    if (length < 0 || (bytes == nullptr && length > 0)) {
        return nullptr;
    }
    return std::make_shared<const CFDataObject>(CFData(bytes, bytes + length));
}

const UInt8* CFDataGetBytePtr(const CFDataRef& data) {
    if (!data || data->bytes().empty()) {
        return nullptr;
    }
    return data->bytes().data();
}

CFIndex CFDataGetLength(const CFDataRef& data) {
    return data ? static_cast<CFIndex>(data->bytes().size()) : 0;
}
