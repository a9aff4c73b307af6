// For the bodies of Platform/ only: the records of the layout bytes that UnicodeUtilities.hpp
// describes, and the encoder that writes a simulated layout in that form. The program never includes
// this file. Any thread.
#pragma once

#include "Platform/CoreFoundation/CFData.hpp"
#include "Platform/CoreFoundation/MacTypes.hpp"

#include <array>

namespace sim {
class KeyboardLayout;
}

namespace keylayout {

inline constexpr std::array<char, 4> magic = {'T', 'v', 'K', 'L'};
inline constexpr UInt16 version = 2;

struct Header {
    std::array<char, 4> magic;
    UInt16 version;
    UInt16 keyCount;
    UInt16 stateCount;
    UInt16 deadKeyCount;
    UInt32 keyTableOffset;
    UInt32 deadKeyTableOffset;
    UInt32 compositionTableOffset;
    UInt32 compositionCount;
    UInt32 unitsOffset;
    UInt32 unitCount;
    UInt32 totalLength;
};

struct KeyEntry {
    UInt32 firstUnit;
    UInt16 unitCount;
    UInt16 deadKey; // 0: none, else the dead key's index + 1
};

struct DeadKeyEntry {
    UInt32 spacingFirstUnit;
    UInt16 spacingUnitCount;
    UInt16 reserved;
    UInt32 firstComposition;
    UInt32 compositionCount;
};

struct CompositionEntry {
    UInt32 next; // the code point typed after the dead key
    UInt32 firstUnit;
    UInt16 unitCount;
    UInt16 reserved;
};

// The records are written and read whole with memcpy: no padding may sit between their fields.
static_assert(sizeof(Header) == 40);
static_assert(sizeof(KeyEntry) == 8);
static_assert(sizeof(DeadKeyEntry) == 16);
static_assert(sizeof(CompositionEntry) == 12);

// The layout's table in the byte format, made once per input source.
CFDataRef encode(const sim::KeyboardLayout& layout);

} // namespace keylayout
