// The basic integer types, text units and result codes that the C interfaces of the system share.
// Plain types; any thread.
#pragma once

#include <cstdint>

using UInt8 = std::uint8_t;
using UInt16 = std::uint16_t;
using UInt32 = std::uint32_t;
using SInt32 = std::int32_t;
using OptionBits = std::uint32_t;
// One UTF-16 code unit, and a count of them.
using UniChar = std::uint16_t;
using UniCharCount = unsigned long;

// The result of a call: noErr, or a negative error code.
using OSStatus = std::int32_t;
inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus paramErr = -50; // a parameter is missing, out of range or invalid
