/*
 * Flattens a simulated keyboard layout into one block of bytes: header, key table, dead key table,
 * composition table and, last, the UTF-16 units of all texts. The tables are first built as
 * vectors, since their sizes decide the offsets in the header, and are then copied into place.
 * Records refer to their text by first unit and unit count, and dead keys refer to their
 * compositions by first index and count.
 */
#include "Platform/Carbon/KeyLayoutBridge.hpp"

#include "Simulator/Input/KeyboardLayouts.hpp"

#include <cstring>
#include <vector>

namespace keylayout {

namespace {

// The UTF-16 units every record points into.
class Units {
public:
    // Appends the text as UTF-16 and returns where it starts.
    UInt32 append(const std::u32string& text) {
        // An index in units, not bytes: the text's place in the block is unitsOffset + first *
        // sizeof(UniChar).
        const auto first = static_cast<UInt32>(units_.size());
        for (const char32_t code : text) {
            // Codes beyond 16 bits need a surrogate pair. U+1F600 leaves an offset of 0xF600,
            // whose upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
            if (code >= 0x10000) {
                const char32_t offset = code - 0x10000;
                units_.push_back(static_cast<UniChar>(0xD800 + (offset >> 10)));
                units_.push_back(static_cast<UniChar>(0xDC00 + (offset & 0x3FF)));
            } else {
                units_.push_back(static_cast<UniChar>(code));
            }
        }
        return first;
    }
    // Counts everything appended since `first`, so it must be called before the next text is
    // appended. A surrogate pair counts as two.
    UInt16 countSince(UInt32 first) const { return static_cast<UInt16>(units_.size() - first); }
    const std::vector<UniChar>& all() const { return units_; }

private:
    std::vector<UniChar> units_;
};

template <typename Record>
void put(CFData& bytes, std::size_t offset, const Record& record) {
    // Copying bytes works at any offset, aligned or not, but requires records that are trivially
    // copyable. The bounds are not checked, so the caller must have sized the block first.
    std::memcpy(bytes.data() + offset, &record, sizeof(Record));
}

} // namespace

CFDataRef encode(const sim::KeyboardLayout& layout) {
    using sim::KeyboardLayout;
    Units units;

    std::vector<KeyEntry> keys;
    keys.reserve(std::size_t{KeyboardLayout::keyCount} * KeyboardLayout::stateCount);
    for (std::uint16_t code = 0; code < KeyboardLayout::keyCount; ++code) {
        // States vary fastest, so the entry of a key is at code * stateCount + state. Every pair
        // gets an entry, even one that types nothing, or this index would shift.
        for (unsigned state = 0; state < KeyboardLayout::stateCount; ++state) {
            const auto& stroke = layout.stroke(code, state);
            KeyEntry entry{};
            entry.firstUnit = units.append(stroke.characters);
            entry.unitCount = units.countSince(entry.firstUnit);
            // Stored one higher than the index into the dead key table, because 0 means that the
            // stroke is no dead key: index 0 becomes 1.
            entry.deadKey = stroke.deadKey ? static_cast<UInt16>(*stroke.deadKey + 1) : UInt16{0};
            keys.push_back(entry);
        }
    }

    std::vector<DeadKeyEntry> deadKeys;
    std::vector<CompositionEntry> compositions;
    for (const auto& deadKey : layout.deadKeys()) {
        DeadKeyEntry entry{};
        entry.spacingFirstUnit = units.append(deadKey.spacing);
        entry.spacingUnitCount = units.countSince(entry.spacingFirstUnit);
        // Taken before this dead key's compositions are added, so it is the index of its first
        // one. If the first dead key has 3 compositions, the second starts at 3.
        entry.firstComposition = static_cast<UInt32>(compositions.size());
        entry.compositionCount = static_cast<UInt32>(deadKey.compositions.size());
        // The map is ordered by the next character, as the reader's binary search needs.
        for (const auto& [next, text] : deadKey.compositions) {
            CompositionEntry composition{};
            composition.next = static_cast<UInt32>(next);
            composition.firstUnit = units.append(text);
            composition.unitCount = units.countSince(composition.firstUnit);
            compositions.push_back(composition);
        }
        deadKeys.push_back(entry);
    }

    Header header{};
    header.magic = magic;
    header.version = version;
    header.keyCount = KeyboardLayout::keyCount;
    header.stateCount = KeyboardLayout::stateCount;
    header.deadKeyCount = static_cast<UInt16>(deadKeys.size());
    // Each table starts where the one before it ends, so these offsets must be computed in the
    // order in which the tables lie in the block. They count bytes from the start of the header.
    header.keyTableOffset = sizeof(Header);
    header.deadKeyTableOffset = static_cast<UInt32>(header.keyTableOffset + keys.size() * sizeof(KeyEntry));
    header.compositionTableOffset =
        static_cast<UInt32>(header.deadKeyTableOffset + deadKeys.size() * sizeof(DeadKeyEntry));
    header.compositionCount = static_cast<UInt32>(compositions.size());
    header.unitsOffset =
        static_cast<UInt32>(header.compositionTableOffset + compositions.size() * sizeof(CompositionEntry));
    header.unitCount = static_cast<UInt32>(units.all().size());
    header.totalLength = static_cast<UInt32>(header.unitsOffset + units.all().size() * sizeof(UniChar));

    CFData bytes(header.totalLength);
    put(bytes, 0, header);
    for (std::size_t index = 0; index < keys.size(); ++index) {
        put(bytes, header.keyTableOffset + index * sizeof(KeyEntry), keys[index]);
    }
    for (std::size_t index = 0; index < deadKeys.size(); ++index) {
        put(bytes, header.deadKeyTableOffset + index * sizeof(DeadKeyEntry), deadKeys[index]);
    }
    for (std::size_t index = 0; index < compositions.size(); ++index) {
        put(bytes, header.compositionTableOffset + index * sizeof(CompositionEntry), compositions[index]);
    }
    // An empty vector may return a null pointer from data(), which std::memcpy must not be given
    // even for zero bytes.
    if (!units.all().empty()) {
        std::memcpy(bytes.data() + header.unitsOffset, units.all().data(),
                    units.all().size() * sizeof(UniChar));
    }
    return std::make_shared<const CFDataObject>(std::move(bytes));
}

} // namespace keylayout
