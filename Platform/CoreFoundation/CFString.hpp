// Unicode operations on texts (UTF-8 strings) and the predefined character sets. Any thread.
#pragma once

#include "Platform/CoreFoundation/CFBase.hpp"
// Texts here are UTF-8; their Unicode scalars are read with `decodeUtf8`, the one strict decoder.
#include "Support/Utf8.hpp"

#include <cstdint>
#include <memory>

using UTF32Char = std::uint32_t;
// Locales are not modelled: every call takes none, which applies no language's special rules.
using CFLocaleRef = std::nullptr_t;

// Lowercases the text in place, character by character, by the Unicode case mappings. Bytes that are
// not UTF-8 stay as they are.
void CFStringLowercase(CFStringRef& string, CFLocaleRef locale);

enum CFCharacterSetPredefinedSet : CFIndex {
    kCFCharacterSetLetter = 5, // the letters of every script
};

class CFCharacterSet;
using CFCharacterSetRef = std::shared_ptr<const CFCharacterSet>;

CFCharacterSetRef CFCharacterSetGetPredefined(CFCharacterSetPredefinedSet theSetIdentifier);
// Whether the Unicode scalar value `character` is in the set; false for no set.
bool CFCharacterSetIsLongCharacterMember(const CFCharacterSetRef& set, UTF32Char character);
