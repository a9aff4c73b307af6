#include "Platform/Carbon/UnicodeUtilities.hpp"

#include "Platform/Carbon/KeyLayoutBridge.hpp"

#include <array>
#include <cstring>

namespace {

using namespace keylayout;

// The modifier bits of UCKeyTranslate (Carbon's bits shifted right by 8) and the layout's states.
constexpr UInt32 commandBit = 0x01;
constexpr UInt32 shiftBits = 0x02 | 0x20; // Shift, right Shift
constexpr UInt32 capsLockBit = 0x04;
constexpr UInt32 optionBits = 0x08 | 0x40;  // Option, right Option
constexpr UInt32 controlBits = 0x10 | 0x80; // Control, right Control
constexpr UInt32 knownModifierBits = commandBit | shiftBits | capsLockBit | optionBits | controlBits;

UInt32 stateOf(UInt32 modifierKeyState) {
    return ((modifierKeyState & shiftBits) != 0 ? 1u : 0u) |
           ((modifierKeyState & capsLockBit) != 0 ? 2u : 0u) |
           ((modifierKeyState & optionBits) != 0 ? 4u : 0u) |
           ((modifierKeyState & controlBits) != 0 ? 8u : 0u) |
           ((modifierKeyState & commandBit) != 0 ? 16u : 0u);
}

// The keyboard types whose keys the table does not describe as it is: ISO keyboards, where the key
// left of 1 and the key right of the left Shift key send each other's ANSI key code.
constexpr UInt32 isoKeyboardType = 41;
constexpr UInt16 isoSectionKey = 10; // kVK_ISO_Section
constexpr UInt16 graveKey = 50;      // kVK_ANSI_Grave

// The key code the table knows the key by.
UInt16 tableKeyOf(UInt16 virtualKeyCode, UInt32 keyboardType) {
    if (keyboardType != isoKeyboardType) {
        return virtualKeyCode;
    }
    if (virtualKeyCode == isoSectionKey) {
        return graveKey;
    }
    return virtualKeyCode == graveKey ? isoSectionKey : virtualKeyCode;
}

// Layout bytes read record by record, every record checked against the header's bounds.
class LayoutBytes {
public:
    explicit LayoutBytes(const UCKeyboardLayout* layout)
        : base_(reinterpret_cast<const unsigned char*>(layout)) {
        std::memcpy(&header_, base_, sizeof(Header));
    }

    bool isValid() const {
        const auto fits = [&](std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
            return offset >= sizeof(Header) && offset + count * size <= header_.totalLength;
        };
        return header_.magic == magic && header_.version == version && header_.stateCount == 32 &&
               fits(header_.keyTableOffset, std::uint64_t{header_.keyCount} * header_.stateCount,
                    sizeof(KeyEntry)) &&
               fits(header_.deadKeyTableOffset, header_.deadKeyCount, sizeof(DeadKeyEntry)) &&
               fits(header_.compositionTableOffset, header_.compositionCount, sizeof(CompositionEntry)) &&
               fits(header_.unitsOffset, header_.unitCount, sizeof(UniChar));
    }

    const Header& header() const { return header_; }

    KeyEntry key(UInt16 keyCode, UInt32 state) const {
        return read<KeyEntry>(header_.keyTableOffset +
                              (std::size_t{keyCode} * header_.stateCount + state) * sizeof(KeyEntry));
    }
    // `number` is a dead-key state: 1 to deadKeyCount.
    DeadKeyEntry deadKey(UInt32 number) const {
        return read<DeadKeyEntry>(header_.deadKeyTableOffset + (number - 1) * sizeof(DeadKeyEntry));
    }
    CompositionEntry composition(UInt32 index) const {
        return read<CompositionEntry>(header_.compositionTableOffset +
                                      std::size_t{index} * sizeof(CompositionEntry));
    }

    bool unitsInRange(UInt32 first, UInt32 count) const {
        return first <= header_.unitCount && count <= header_.unitCount - first;
    }
    UniChar unit(UInt32 index) const {
        return read<UniChar>(header_.unitsOffset + std::size_t{index} * sizeof(UniChar));
    }
    void copyUnits(UInt32 first, UInt32 count, UniChar* out) const {
        if (count == 0) {
            return;
        }
        std::memcpy(out, base_ + header_.unitsOffset + std::size_t{first} * sizeof(UniChar),
                    count * sizeof(UniChar));
    }

    // The one code point that `count` units from `first` hold; 0 when they hold none or several.
    char32_t codePoint(UInt32 first, UInt32 count) const {
        if (count == 1) {
            return unit(first);
        }
        if (count == 2) {
            const UniChar high = unit(first);
            const UniChar low = unit(first + 1);
            if (high >= 0xD800 && high < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
                return 0x10000 + ((char32_t{high} - 0xD800) << 10) + (char32_t{low} - 0xDC00);
            }
        }
        return 0;
    }

    // The text a dead key followed by `next` types, if the pair combines.
    const CompositionEntry* findComposition(const DeadKeyEntry& deadKey, char32_t next,
                                            CompositionEntry& out) const {
        UInt32 low = 0;
        UInt32 high = deadKey.compositionCount;
        while (low < high) {
            const UInt32 middle = low + (high - low) / 2;
            out = composition(deadKey.firstComposition + middle);
            if (out.next == next) {
                return &out;
            }
            if (out.next < next) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return nullptr;
    }

private:
    template <typename Record>
    Record read(std::size_t offset) const {
        Record record{};
        std::memcpy(&record, base_ + offset, sizeof(Record));
        return record;
    }

    const unsigned char* base_;
    Header header_{};
};

// Up to two runs of units that together make the result (a dead key's accent and the next key's text).
struct Output {
    struct Run {
        UInt32 first = 0;
        UInt32 count = 0;
    };
    std::array<Run, 2> runs{};
    std::size_t runCount = 0;

    void add(UInt32 first, UInt32 count) { runs[runCount++] = Run{first, count}; }
    UniCharCount length() const {
        UniCharCount total = 0;
        for (std::size_t index = 0; index < runCount; ++index) {
            total += runs[index].count;
        }
        return total;
    }
};

} // namespace

OSStatus UCKeyTranslate(const UCKeyboardLayout* keyLayoutPtr, UInt16 virtualKeyCode, UInt16 keyAction,
                        UInt32 modifierKeyState, UInt32 keyboardType, OptionBits keyTranslateOptions,
                        UInt32* deadKeyState, UniCharCount maxStringLength, UniCharCount* actualStringLength,
                        UniChar unicodeString[]) {
    if (actualStringLength != nullptr) {
        *actualStringLength = 0;
    }
    if (keyLayoutPtr == nullptr || deadKeyState == nullptr || actualStringLength == nullptr ||
        (unicodeString == nullptr && maxStringLength > 0) || keyAction > kUCKeyActionDisplay ||
        (keyTranslateOptions & ~kUCKeyTranslateNoDeadKeysMask) != 0 ||
        (modifierKeyState & ~knownModifierBits) != 0) {
        return paramErr;
    }
    const LayoutBytes layout(keyLayoutPtr);
    const UInt32 pending = *deadKeyState;
    if (!layout.isValid() || virtualKeyCode >= layout.header().keyCount ||
        pending > layout.header().deadKeyCount) {
        return paramErr;
    }
    const KeyEntry key = layout.key(tableKeyOf(virtualKeyCode, keyboardType), stateOf(modifierKeyState));
    if (key.deadKey > layout.header().deadKeyCount || !layout.unitsInRange(key.firstUnit, key.unitCount)) {
        return paramErr;
    }
    const bool noDeadKeys = (keyTranslateOptions & kUCKeyTranslateNoDeadKeysMask) != 0;
    const auto spacingOf = [&](UInt32 number, Output& output) {
        const DeadKeyEntry deadKey = layout.deadKey(number);
        if (!layout.unitsInRange(deadKey.spacingFirstUnit, deadKey.spacingUnitCount)) {
            return false;
        }
        output.add(deadKey.spacingFirstUnit, deadKey.spacingUnitCount);
        return true;
    };

    Output output;
    UInt32 nextState = pending;
    bool sound = true;
    // Two cases type nothing at all; they stay apart for what each means.
    // NOLINTNEXTLINE(bugprone-branch-clone)
    if (keyAction == kUCKeyActionUp) {
        // A key coming up types nothing.
    } else if (keyAction == kUCKeyActionDisplay) {
        if (key.deadKey != 0) {
            sound = spacingOf(key.deadKey, output);
        } else {
            output.add(key.firstUnit, key.unitCount);
        }
    } else if (key.deadKey != 0) {
        if (noDeadKeys) {
            sound = (pending == 0 || spacingOf(pending, output)) && spacingOf(key.deadKey, output);
            nextState = 0;
        } else if (pending == 0) {
            nextState = key.deadKey;
        } else if (pending == key.deadKey) {
            // The same dead key twice types its accent once.
            sound = spacingOf(pending, output);
            nextState = 0;
        } else {
            sound = spacingOf(pending, output);
            nextState = key.deadKey;
        }
    } else if (pending == 0) {
        output.add(key.firstUnit, key.unitCount);
    } else if (key.unitCount == 0) {
        // A key that types nothing (a modifier key) leaves the dead key waiting.
    } else {
        CompositionEntry found{};
        const DeadKeyEntry deadKey = layout.deadKey(pending);
        if (layout.findComposition(deadKey, layout.codePoint(key.firstUnit, key.unitCount), found) !=
            nullptr) {
            sound = layout.unitsInRange(found.firstUnit, found.unitCount);
            output.add(found.firstUnit, found.unitCount);
        } else {
            sound = spacingOf(pending, output);
            output.add(key.firstUnit, key.unitCount);
        }
        nextState = 0;
    }
    if (!sound) {
        return paramErr;
    }

    const UniCharCount length = output.length();
    if (length > maxStringLength) {
        return kUCOutputBufferTooSmall;
    }
    UniChar* cursor = unicodeString;
    for (std::size_t index = 0; index < output.runCount; ++index) {
        layout.copyUnits(output.runs[index].first, output.runs[index].count, cursor);
        cursor += output.runs[index].count;
    }
    *actualStringLength = length;
    *deadKeyState = nextState;
    return noErr;
}
