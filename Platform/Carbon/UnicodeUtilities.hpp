// Translating a virtual key code into the text a keyboard layout types. Any thread: the call reads
// only the layout bytes it is given and the caller's own buffers.
//
// The layout bytes (what kTISPropertyUnicodeKeyLayoutData holds) are self-contained: no pointer leads
// out of them, so a copy works as well as the original. All integers are in the host's byte order and
// are read byte-wise, so the bytes need no alignment. Offsets count bytes from the first byte.
//
//   header, 40 bytes at offset 0:
//     magic "TvKL" (4 bytes), version 2 (UInt16), keyCount (UInt16), stateCount 32 (UInt16),
//     deadKeyCount (UInt16), keyTableOffset, deadKeyTableOffset, compositionTableOffset,
//     compositionCount, unitsOffset, unitCount, totalLength (UInt32 each).
//   key table: keyCount * stateCount entries of 8 bytes, entry [keyCode * stateCount + state]:
//     firstUnit (UInt32), unitCount (UInt16), deadKey (UInt16: 0 none, else dead-key index + 1).
//     The state is a sum of 1 Shift, 2 Caps Lock, 4 Option, 8 Control, 16 Command. The table is the
//     one of ANSI keyboards; on ISO keyboards key codes 10 and 50 trade places (see UCKeyTranslate).
//   dead-key table: deadKeyCount entries of 16 bytes:
//     spacingFirstUnit (UInt32), spacingUnitCount (UInt16), 0 (UInt16),
//     firstComposition (UInt32), compositionCount (UInt32).
//   composition table: compositionCount entries of 12 bytes, each dead key's run sorted by `next`:
//     next (UInt32, the code point typed after the dead key), firstUnit (UInt32), unitCount (UInt16),
//     0 (UInt16).
//   units: unitCount UTF-16 code units (UInt16) that the entries above point into.
#pragma once

#include "Platform/CoreFoundation/MacTypes.hpp"

// Layout bytes in the format above. Only ever used through a pointer to such bytes.
struct UCKeyboardLayout;

// What happens to the key.
inline constexpr UInt16 kUCKeyActionDown = 0;    // the key goes down
inline constexpr UInt16 kUCKeyActionUp = 1;      // the key comes up: types nothing
inline constexpr UInt16 kUCKeyActionAutoKey = 2; // the key repeats: as down
inline constexpr UInt16 kUCKeyActionDisplay =
    3; // what the key's cap shows: dead keys as their accent, no state

// Options of the translation.
inline constexpr OptionBits kUCKeyTranslateNoDeadKeysBit = 0;
// A dead key types its accent at once instead of waiting for the next key.
inline constexpr OptionBits kUCKeyTranslateNoDeadKeysMask = OptionBits{1} << kUCKeyTranslateNoDeadKeysBit;

// The text does not fit in `maxStringLength` units; nothing was written and the dead-key state is kept.
inline constexpr OSStatus kUCOutputBufferTooSmall = -25340;

// Translates one key event into UTF-16 text.
//
// `modifierKeyState` is the Carbon modifier bits shifted right by 8 (Command 1, Shift 2, Caps Lock 4,
// Option 8, Control 0x10, right Shift 0x20, right Option 0x40, right Control 0x80); a right-hand key
// counts as its left-hand one. Command picks the layout's Command level: on most layouts what the key
// types without Command, on a layout such as "Dvorak - QWERTY ⌘" another layout's character.
// `keyboardType` is what LMGetKbdType reports: on an ISO keyboard (41) the key left of 1 is key code 10
// and the key right of the left Shift key is key code 50, the other way round from ANSI (40) and JIS
// (42) keyboards; any other type reads as ANSI. `deadKeyState` carries a pending dead key from one call
// to the next; start it at 0.
// Without kUCKeyTranslateNoDeadKeysMask a dead key types nothing and sets the state; the next key types
// the pair's combined character, or the accent and its own text when they do not combine. With the
// mask a dead key types its accent. A character outside the Basic Multilingual Plane is two units.
//
// Returns noErr with the units in `unicodeString` and their number in `actualStringLength`, or:
// paramErr for a null or damaged layout, a key code outside the layout's table, an unknown action,
// option or modifier bit (bits above 0xFF: an unshifted Carbon mask), an unknown dead-key state or a
// missing output pointer; kUCOutputBufferTooSmall when the text needs more than `maxStringLength`
// units. On an error `actualStringLength` is 0 and `deadKeyState` is unchanged.
OSStatus UCKeyTranslate(const UCKeyboardLayout* keyLayoutPtr, UInt16 virtualKeyCode, UInt16 keyAction,
                        UInt32 modifierKeyState, UInt32 keyboardType, OptionBits keyTranslateOptions,
                        UInt32* deadKeyState, UniCharCount maxStringLength, UniCharCount* actualStringLength,
                        UniChar unicodeString[]);
