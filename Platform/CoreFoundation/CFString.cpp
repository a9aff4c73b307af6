/*
 * Lowercases UTF-8 text and tests characters for being letters, both through the C library's
 * wide-character functions with one fixed UTF-8 locale. The process's own locale setting therefore
 * has no effect on the results.
 */
#include "Platform/CoreFoundation/CFString.hpp"

#include "Support/Utf8.hpp"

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
    // Made on first use, once even when threads race for it, and kept for the life of the process.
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

void CFStringLowercase(CFStringRef& string, CFLocaleRef /*locale*/) {
    // Built apart from the input because a lowered character can differ in length: the Kelvin
    // sign, U+212A, takes three bytes and its lowercase k one.
    std::string lowered;
    lowered.reserve(string.size());
    std::size_t i = 0;
    while (i < string.size()) {
        const auto scalar = decodeUtf8(string, i);
        if (!scalar) {
            // Copies one bad byte and tries again at the next, so valid text after it is still
            // lowered.
            lowered += string[i++];
            continue;
        }
        appendUtf8(lowered,
                   static_cast<UTF32Char>(towlower_l(static_cast<wint_t>(scalar->first), unicodeLocale())));
        // Advances by the length read from the input, not by the length written.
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
    // The range check comes first, so values beyond Unicode never reach the C library. The set's
    // content is not consulted, as letters are the only set handed out above.
    return set && character <= 0x10FFFF && iswalpha_l(static_cast<wint_t>(character), unicodeLocale()) != 0;
}
