// Usage pages and usages of the HID usage tables, as far as the program tells devices apart by them.
// Any thread.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kHIDPage_GenericDesktop = 0x01;
inline constexpr std::uint32_t kHIDUsage_GD_Mouse = 0x02;
inline constexpr std::uint32_t kHIDUsage_GD_X = 0x30;
inline constexpr std::uint32_t kHIDUsage_GD_Y = 0x31;
inline constexpr std::uint32_t kHIDUsage_GD_Wheel = 0x38;
inline constexpr std::uint32_t kHIDPage_Button = 0x09;
inline constexpr std::uint32_t kHIDPage_Digitizer = 0x0D;
inline constexpr std::uint32_t kHIDUsage_Dig_TouchPad = 0x05;
