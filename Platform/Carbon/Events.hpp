// The Carbon event modifier bits and the type of the keyboard. Any thread.
#pragma once

#include "Platform/CoreFoundation/MacTypes.hpp"

// Modifier bits of Carbon events. UCKeyTranslate takes them shifted right by 8: (cmdKey >> 8) is 1.
inline constexpr UInt32 cmdKey = 0x100;
inline constexpr UInt32 shiftKey = 0x200;
inline constexpr UInt32 alphaLock = 0x400;
inline constexpr UInt32 optionKey = 0x800;
inline constexpr UInt32 controlKey = 0x1000;
inline constexpr UInt32 rightShiftKey = 0x2000;
inline constexpr UInt32 rightOptionKey = 0x4000;
inline constexpr UInt32 rightControlKey = 0x8000;

// Virtual key codes: places on the keyboard, named after what they type on a U.S. layout.
inline constexpr UInt16 kVK_ANSI_RightBracket = 30;
inline constexpr UInt16 kVK_ANSI_LeftBracket = 33;
inline constexpr UInt16 kVK_Command = 55;
inline constexpr UInt16 kVK_Control = 59;
inline constexpr UInt16 kVK_LeftArrow = 123;
inline constexpr UInt16 kVK_RightArrow = 124;

// The physical type of the keyboard last used, as UCKeyTranslate takes it (40: an ANSI keyboard).
UInt8 LMGetKbdType();
