// Usage pages and usages of the HID usage tables, as far as the program tells devices apart by them.
// Any thread.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kHIDPage_GenericDesktop = 0x01;
inline constexpr std::uint32_t kHIDUsage_GD_Mouse = 0x02;
inline constexpr std::uint32_t kHIDPage_Digitizer = 0x0D;
inline constexpr std::uint32_t kHIDUsage_Dig_TouchPad = 0x05;
