// UTF-8 text read and written one Unicode scalar at a time, for the platform layer and the simulated
// Mac: the one strict decoder that every reader of UTF-8 uses. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Appends `code` (a Unicode code point) to `out` in UTF-8.
void appendUtf8(std::string& out, std::uint32_t code);

// The scalar that starts at `text[i]` and its length in bytes; none for bytes that are not well-formed
// UTF-8 there (a stray continuation byte, an overlong form, a surrogate, a value beyond U+10FFFF, a
// sequence cut short, or `i` past the end).
std::optional<std::pair<std::uint32_t, std::size_t>> decodeUtf8(std::string_view text, std::size_t i);

// Whether `text` is well-formed UTF-8 throughout.
bool isUtf8(std::string_view text);

// A C0 control (U+0000 to U+001F), DEL or a C1 control (U+0080 to U+009F): characters a terminal
// acts on rather than shows.
inline bool isControlCharacter(std::uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// The scalar at `text[at]`, with `at` moved past it; none, with `at` moved one byte, for bytes that are
// not well-formed UTF-8 there. For readers that go on past a bad byte (to show it escaped, or say where).
inline std::optional<std::uint32_t> nextUtf8(std::string_view text, std::size_t& at) {
    const auto scalar = decodeUtf8(text, at);
    at += scalar ? scalar->second : 1;
    return scalar ? std::optional<std::uint32_t>(scalar->first) : std::nullopt;
}
