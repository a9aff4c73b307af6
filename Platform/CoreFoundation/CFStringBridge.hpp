// For the bodies of Platform/ only: reading UTF-8 text one Unicode scalar at a time. The program never
// includes this file. Any thread.
#pragma once

#include "Platform/CoreFoundation/CFString.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

// The scalar that starts at `text[i]` and its length in bytes; none for bytes that are not well-formed
// UTF-8 there (a stray continuation byte, an overlong form, a surrogate, a value beyond U+10FFFF, a
// sequence cut short).
std::optional<std::pair<UTF32Char, std::size_t>> decodeUTF8(std::string_view text, std::size_t i);
