// UTF-8 text written and read one Unicode code point at a time, for the platform layer and the
// simulated Mac. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Appends `code` (a Unicode code point) to `out` in UTF-8.
void appendUtf8(std::string& out, std::uint32_t code);

// The code point that begins at `at`, and `at` moved past it; none, with `at` moved one byte, when
// the bytes there are not UTF-8 (a stray or missing continuation byte, an overlong form, a surrogate,
// a code point above U+10FFFF). `at` must lie within `text`.
std::optional<std::uint32_t> nextUtf8(std::string_view text, std::size_t& at);

// Whether the whole text is UTF-8; `firstBad` (when given) is set to the offset of the first byte
// that is not.
bool isUtf8(std::string_view text, std::size_t* firstBad = nullptr);

// A C0 control (U+0000 to U+001F), DEL or a C1 control (U+0080 to U+009F): characters a terminal
// acts on rather than shows.
inline bool isControlCharacter(std::uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}
