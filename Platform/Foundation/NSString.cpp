#include "Platform/Foundation/NSString.hpp"

#include "Platform/CoreFoundation/CFStringBridge.hpp"
#include "Platform/Foundation/FileErrorBridge.hpp"
#include "Platform/Foundation/NSData.hpp"
#include "Platform/Simulation/FailLoudly.hpp"

#include <string_view>

namespace {

// Whether `text` is well-formed UTF-8 throughout.
bool isUTF8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto scalar = decodeUTF8(text, i);
        if (!scalar) {
            return false;
        }
        i += scalar->second;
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
