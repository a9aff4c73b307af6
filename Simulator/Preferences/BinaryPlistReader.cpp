// The binary property-list form ("bplist00"): a header, the objects, a table of their offsets and a
// 32-byte trailer that says where the table is and how wide its numbers are. Every offset, length and
// reference is checked against the file before it is followed.
#include "Support/Utf8.hpp"

#include "Simulator/Preferences/PlistReaders.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace sim {

namespace {

constexpr std::string_view magic = "bplist00";
constexpr std::size_t trailerSize = 32;
// Shared strings and data are copied into every place that refers to them; all the copies of one
// file together stay below this.
constexpr std::size_t largestPayload = 64u << 20;

// Reads a binary property list into a value, or says why it cannot.
class BinaryReader {
public:
    BinaryReader(std::string_view bytes, std::string& problem)
        : bytes_(bytes), problem_(problem), budget_(bytes.size()) {}

    std::optional<PropertyList> read() {
        if (bytes_.size() < magic.size() + 1 + trailerSize || !bytes_.starts_with(magic)) {
            return fail("it is too short for a binary property list");
        }
        const std::size_t trailer = bytes_.size() - trailerSize;
        offsetSize_ = static_cast<unsigned char>(bytes_[trailer + 6]);
        referenceSize_ = static_cast<unsigned char>(bytes_[trailer + 7]);
        objectCount_ = number(trailer + 8, 8);
        const std::uint64_t top = number(trailer + 16, 8);
        const std::uint64_t table = number(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8) {
            return fail("its trailer gives offsets or references a width other than 1 to 8 bytes");
        }
        // The objects lie between the header and the offset table, the table between them and the
        // trailer.
        if (table <= magic.size() || table > trailer || objectCount_ == 0 ||
            objectCount_ > (trailer - table) / offsetSize_) {
            return fail("its offset table does not fit between its objects and its trailer");
        }
        if (top >= objectCount_) {
            return fail("its top object is not one of its objects");
        }
        table_ = static_cast<std::size_t>(table);
        return object(top);
    }

private:
    std::optional<PropertyList> fail(std::string text) {
        if (problem_.empty()) {
            problem_ = "binary property list: " + std::move(text);
        }
        return std::nullopt;
    }

    // A big-endian unsigned number of `width` bytes (1 to 8) at `at`; the caller checked the bounds.
    std::uint64_t number(std::size_t at, std::size_t width) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value = (value << 8) | static_cast<unsigned char>(bytes_[at + i]);
        }
        return value;
    }

    // Takes the bytes of a string or data object from what the copies of shared ones may cost.
    bool charge(std::uint64_t bytes) {
        if (bytes > payloadBudget_) {
            fail("its strings and data, shared, copy to more than 64 MB");
            return false;
        }
        payloadBudget_ -= static_cast<std::size_t>(bytes);
        return true;
    }

    // Whether `size` bytes from `at` lie among the objects.
    bool fits(std::size_t at, std::uint64_t size) const { return at <= table_ && size <= table_ - at; }

    // The length of an object whose marker is at `at`: the marker's low four bits, or the integer
    // object after it when they are all set. `at` moves past the length.
    bool length(std::size_t& at, std::uint64_t& count) {
        const unsigned info = static_cast<unsigned char>(bytes_[at]) & 0x0F;
        ++at;
        if (info != 0x0F) {
            count = info;
            return true;
        }
        if (!fits(at, 1) || (static_cast<unsigned char>(bytes_[at]) & 0xF0) != 0x10) {
            fail("a length is not an integer");
            return false;
        }
        const std::size_t width = std::size_t{1} << (static_cast<unsigned char>(bytes_[at]) & 0x0F);
        ++at;
        if (width > 8 || !fits(at, width)) {
            fail("a length runs past the objects");
            return false;
        }
        count = number(at, width);
        at += width;
        return true;
    }

    // The offset of object `index`, checked to lie among the objects.
    bool offsetOf(std::uint64_t index, std::size_t& offset) {
        if (index >= objectCount_) {
            fail("a reference names an object it does not have");
            return false;
        }
        const std::uint64_t at = number(table_ + static_cast<std::size_t>(index) * offsetSize_, offsetSize_);
        if (at < magic.size() || at >= table_) {
            fail("an object's offset points outside the objects");
            return false;
        }
        offset = static_cast<std::size_t>(at);
        return true;
    }

    // The references of an array or dictionary: `count` of them at `at` (which lies among the
    // objects), read after checking they fit.
    bool references(std::size_t at, std::uint64_t count, std::vector<std::uint64_t>& out) {
        if (count > (table_ - at) / referenceSize_) {
            return false;
        }
        out.resize(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = number(at + i * referenceSize_, referenceSize_);
        }
        return true;
    }

    // The text of a string object, as UTF-8; false when it is not one or holds U+0000.
    bool text(std::uint64_t index, std::string& out) {
        std::size_t at = 0;
        if (!offsetOf(index, at)) {
            return false;
        }
        const unsigned type = static_cast<unsigned char>(bytes_[at]) >> 4;
        if (type != 0x5 && type != 0x6) {
            fail("a dictionary key is not a string");
            return false;
        }
        std::uint64_t count = 0;
        if (!length(at, count) || !charge(count)) {
            return false;
        }
        if (type == 0x5) {
            if (!fits(at, count)) {
                fail("a string runs past the objects");
                return false;
            }
            out.assign(bytes_.substr(at, static_cast<std::size_t>(count)));
            for (const char c : out) {
                if (c == '\0' || static_cast<unsigned char>(c) > 0x7F) {
                    fail(c == '\0' ? "a string holds the character U+0000"
                                   : "an ASCII string holds a byte above 127");
                    return false;
                }
            }
            return true;
        }
        if (count > table_ / 2 || !fits(at, count * 2)) {
            fail("a string runs past the objects");
            return false;
        }
        out.clear();
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t unit = static_cast<std::uint32_t>(number(at + 2 * i, 2));
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
                const auto low = static_cast<std::uint32_t>(number(at + 2 * (i + 1), 2));
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            if (unit == 0) {
                fail("a string holds the character U+0000");
                return false;
            }
            if (unit >= 0xD800 && unit <= 0xDFFF) {
                fail("a string holds half of a UTF-16 surrogate pair");
                return false;
            }
            appendUtf8(out, unit);
        }
        return true;
    }

    std::optional<PropertyList> object(std::uint64_t index) {
        // Objects may be shared, so a value can be larger than its file; a file's value may not hold
        // more values than the file has bytes, which no shared string or number comes near.
        if (budget_ == 0) {
            return fail("it refers to its objects more often than a file of its size can");
        }
        --budget_;
        std::size_t at = 0;
        if (!offsetOf(index, at)) {
            return std::nullopt;
        }
        const auto marker = static_cast<unsigned char>(bytes_[at]);
        const unsigned info = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09) {
                return PropertyList(marker == 0x09);
            }
            return fail("it holds a null or fill object, which property lists do not");
        case 0x1:
            return integer(at + 1, info);
        case 0x2:
        case 0x3: {
            const std::size_t width = std::size_t{1} << std::min(info, 4u);
            if ((marker >> 4 == 0x2 && width != 4 && width != 8) || (marker >> 4 == 0x3 && width != 8)) {
                return fail("a real or date has a width other than 4 or 8 bytes");
            }
            if (!fits(at + 1, width)) {
                return fail("a real or date runs past the objects");
            }
            const double value =
                width == 4
                    ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(number(at + 1, 4))))
                    : std::bit_cast<double>(number(at + 1, 8));
            if (marker >> 4 == 0x2) {
                return PropertyList(value);
            }
            if (!std::isfinite(value)) {
                return fail("a date is not a finite time");
            }
            return PropertyList(PropertyListDate{value});
        }
        case 0x4: {
            std::uint64_t count = 0;
            if (!length(at, count) || !charge(count)) {
                return std::nullopt;
            }
            if (!fits(at, count)) {
                return fail("a data object runs past the objects");
            }
            const auto* first = reinterpret_cast<const std::uint8_t*>(bytes_.data() + at);
            return PropertyList(PropertyListData(first, first + count));
        }
        case 0x5:
        case 0x6: {
            std::string value;
            if (!text(index, value)) {
                return std::nullopt;
            }
            return PropertyList(std::move(value));
        }
        case 0x8: {
            // A keyed archiver's UID: one to eight bytes after the marker. Kept as the XML form writes
            // it, a dictionary of the one key CF$UID.
            const std::size_t width = info + 1;
            if (width > 8 || !fits(at + 1, width)) {
                return fail("a UID is wider than 8 bytes or runs past the objects");
            }
            return PropertyList(PropertyListDictionary{{"CF$UID", PropertyList(number(at + 1, width))}});
        }
        case 0xA:
        case 0xC: // a set, read as the array of its members
        case 0xD:
            return container(index, at);
        default:
            return fail("it holds an object of an unknown type");
        }
    }

    std::optional<PropertyList> integer(std::size_t at, unsigned info) {
        // 1, 2 and 4 bytes are unsigned, 8 bytes two's complement, 16 bytes a 128-bit integer of which
        // the range from -2^63 to 2^64 - 1 is kept (an unsigned 64-bit integer is written in 16).
        if (info > 4) {
            return fail("an integer is wider than 16 bytes");
        }
        const std::size_t width = std::size_t{1} << info;
        if (!fits(at, width)) {
            return fail("an integer runs past the objects");
        }
        const std::uint64_t value = number(at + (width == 16 ? 8 : 0), std::min<std::size_t>(width, 8));
        if (width == 16) {
            const std::uint64_t high = number(at, 8);
            if (high == 0) {
                return PropertyList(value);
            }
            if (high != ~std::uint64_t{0} || (value >> 63) == 0) {
                return fail("an integer lies outside -2^63 to 2^64 - 1");
            }
        }
        // Two's complement: eight bytes (or sixteen) with the top bit set are negative.
        return PropertyList(static_cast<std::int64_t>(value));
    }

    std::optional<PropertyList> container(std::uint64_t index, std::size_t at) {
        const auto type = static_cast<unsigned char>(bytes_[at]) >> 4;
        for (const auto open : path_) {
            if (open == index) {
                return fail("an array or dictionary contains itself");
            }
        }
        if (path_.size() >= deepestPlistNesting) {
            return fail("its arrays and dictionaries are nested more than 256 deep");
        }
        std::uint64_t count = 0;
        if (!length(at, count)) {
            return std::nullopt;
        }
        // A dictionary holds its keys' references, then its values'.
        const std::size_t perElement = type == 0xD ? 2 : 1;
        std::vector<std::uint64_t> refs;
        if (count > (table_ - at) / referenceSize_ / perElement ||
            !references(at, count * perElement, refs)) {
            return fail("an array or dictionary runs past the objects");
        }
        path_.push_back(index);
        PropertyListDictionary dictionary;
        PropertyListArray array;
        if (type != 0xD) {
            array.reserve(static_cast<std::size_t>(count));
        }
        for (std::size_t i = 0; i < count; ++i) {
            std::string key;
            if (type == 0xD && !text(refs[i], key)) {
                return std::nullopt;
            }
            auto element = object(refs[type == 0xD ? i + count : i]);
            if (!element) {
                return std::nullopt;
            }
            if (type == 0xD) {
                dictionary.insert_or_assign(std::move(key), std::move(*element));
            } else {
                array.push_back(std::move(*element));
            }
        }
        path_.pop_back();
        return type == 0xD ? PropertyList(std::move(dictionary)) : PropertyList(std::move(array));
    }

    std::string_view bytes_;
    std::string& problem_;
    std::size_t budget_;                         // values the tree may still hold
    std::size_t payloadBudget_ = largestPayload; // bytes its strings and data may still copy
    std::size_t offsetSize_ = 0;
    std::size_t referenceSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::size_t table_ = 0;
    std::vector<std::uint64_t> path_; // the arrays and dictionaries being read, outermost first
};

} // namespace

std::optional<PropertyList> parseBinaryPlist(std::string_view bytes, std::string& problem) {
    return BinaryReader(bytes, problem).read();
}

} // namespace sim
