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
