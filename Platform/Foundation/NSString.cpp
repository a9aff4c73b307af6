#include "Platform/Foundation/NSString.hpp"

#include "Platform/Foundation/FileErrorBridge.hpp"
#include "Platform/Foundation/NSData.hpp"
#include "Platform/Simulation/FailLoudly.hpp"

#include <cstdint>
#include <string_view>

namespace {

// Whether `text` is well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates,
// nothing beyond U+10FFFF.
bool isUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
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
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0U) != 0x80U) {
                return false;
            }
            code = (code << 6) | (next & 0x3FU);
        }
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            return false;
        }
        i += length;
    }
    return true;
}

constexpr long writeInapplicableStringEncodingError = 517;

} // namespace

bool NSString::writeToURL(const NSURL& url, bool atomically, NSStringEncoding encoding,
                          std::optional<NSError>* error) const {
    if (encoding != NSUTF8StringEncoding) {
        failLoudly("writeToURL:atomically:encoding:error: models NSUTF8StringEncoding only");
    }
    if (!isUTF8(text_)) {
        if (error != nullptr) {
            const auto name = filePathOf(url, "writeToURL:atomically:encoding:error:").filename().string();
            error->emplace("NSCocoaErrorDomain", writeInapplicableStringEncodingError,
                           "The file “" + name + "” couldn’t be saved using text encoding Unicode (UTF-8).");
        }
        return false;
    }
    return NSData(text_).writeToURL(url, atomically ? NSDataWritingAtomic : 0, error);
}
