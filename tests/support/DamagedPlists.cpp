#include "support/DamagedPlists.hpp"

#include <cstddef>
#include <cstdint>

namespace test {

namespace {

void appendBigEndian64(std::string& bytes, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        bytes += static_cast<char>((value >> shift) & 0xFF);
    }
}

} // namespace

std::string binaryPlistWithNulKey() {
    using namespace std::string_literals;
    std::string bytes = "bplist00"s; // magic and version (8 bytes)
    bytes += "\xD1\x01\x02"s;        // object 0 at 8: a dictionary of one entry, key object 1, value object 2
    bytes += "\x61\x00\x00"s;        // object 1 at 11: a UTF-16 string of one unit, U+0000
    bytes += "\x09"s;                // object 2 at 14: true
    bytes += "\x08\x0B\x0E"s;        // the offset table at 15: objects at 8, 11 and 14
    bytes += std::string(6, '\0');   // trailer (32 bytes): six unused bytes,
    bytes += "\x01\x01"s;            // offsets and references one byte wide,
    appendBigEndian64(bytes, 3);     // three objects,
    appendBigEndian64(bytes, 0);     // object 0 at the top,
    appendBigEndian64(bytes, 15);    // the offset table at byte 15
    return bytes;
}

std::string binaryPlist(const std::vector<std::string>& objects) {
    std::string bytes = "bplist00";
    std::vector<std::size_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(bytes.size());
        bytes += object;
    }
    // Offsets as wide as the objects need: one, two or four bytes.
    const std::size_t width = bytes.size() <= 0xFF ? 1 : bytes.size() <= 0xFFFF ? 2 : 4;
    const std::size_t table = bytes.size();
    for (const auto offset : offsets) {
        for (std::size_t i = width; i-- > 0;) {
            bytes += static_cast<char>((offset >> (8 * i)) & 0xFF);
        }
    }
    bytes += std::string(6, '\0');
    bytes += static_cast<char>(width);
    bytes += '\x01';
    appendBigEndian64(bytes, objects.size());
    appendBigEndian64(bytes, 0);
    appendBigEndian64(bytes, table);
    return bytes;
}

} // namespace test
