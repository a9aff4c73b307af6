#include "Platform/CoreFoundation/CFString.hpp"

#include "Support/Utf8.hpp"

#include "Platform/CoreFoundation/CFStringBridge.hpp"
#include "Platform/Simulation/FailLoudly.hpp"

#include <locale.h>
#include <optional>
#include <string>
#include <string_view>
#include <wctype.h>

class CFCharacterSet {
public:
    CFCharacterSetPredefinedSet set = kCFCharacterSetLetter;
};

namespace {

// The host's Unicode character classes and case mappings.
locale_t unicodeLocale() {
    static const locale_t locale = [] {
        const locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        if (made == nullptr) {
            failLoudly("the C.UTF-8 locale, which holds the Unicode character tables, is missing");
        }
        return made;
    }();
    return locale;
}

} // namespace

std::optional<std::pair<UTF32Char, std::size_t>> decodeUTF8(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        return std::pair<UTF32Char, std::size_t>{lead, 1};
    }
    std::size_t length = 0;
    UTF32Char code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07U;
    } else {
        return std::nullopt;
    }
    if (i + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0U) != 0x80U) {
            return std::nullopt;
        }
        code = (code << 6) | (next & 0x3FU);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return std::nullopt;
    }
    return std::pair<UTF32Char, std::size_t>{code, length};
}

void CFStringLowercase(CFStringRef& string, CFLocaleRef /*locale*/) {
    std::string lowered;
    lowered.reserve(string.size());
    std::size_t i = 0;
    while (i < string.size()) {
        const auto scalar = decodeUTF8(string, i);
        if (!scalar) {
            lowered += string[i++];
            continue;
        }
        appendUtf8(lowered,
                   static_cast<UTF32Char>(towlower_l(static_cast<wint_t>(scalar->first), unicodeLocale())));
        i += scalar->second;
    }
    string = std::move(lowered);
}

CFCharacterSetRef CFCharacterSetGetPredefined(CFCharacterSetPredefinedSet theSetIdentifier) {
    if (theSetIdentifier != kCFCharacterSetLetter) {
        failLoudly("CFCharacterSetGetPredefined models kCFCharacterSetLetter only");
    }
    static const CFCharacterSetRef letters = std::make_shared<const CFCharacterSet>();
    return letters;
}

bool CFCharacterSetIsLongCharacterMember(const CFCharacterSetRef& set, UTF32Char character) {
    return set && character <= 0x10FFFF && iswalpha_l(static_cast<wint_t>(character), unicodeLocale()) != 0;
}
