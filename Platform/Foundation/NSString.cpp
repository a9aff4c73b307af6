/*
 * Checks the encoding and the text, then leaves the writing, and the reporting of its failures, to
 * NSData.
 */
#include "Platform/Foundation/NSString.hpp"

#include "Support/Utf8.hpp"

#include "Platform/Foundation/FileErrorBridge.hpp"
#include "Platform/Foundation/NSData.hpp"
#include "Platform/Simulation/FailLoudly.hpp"

#include <string_view>

namespace {

constexpr long writeInapplicableStringEncodingError = 517;

} // namespace

bool NSString::writeToURL(const NSURL& url, bool atomically, NSStringEncoding encoding,
                          std::optional<NSError>* error) const {
    if (encoding != NSUTF8StringEncoding) {
        failLoudly("writeToURL:atomically:encoding:error: models NSUTF8StringEncoding only");
    }
    // Runs before any writing, so an invalid text leaves an existing file as it was. The file name
    // is worked out just for the message, when the caller passed somewhere to put the error.
    if (!isUtf8(text_)) {
        if (error != nullptr) {
            const auto name = filePathOf(url, "writeToURL:atomically:encoding:error:").filename().string();
            error->emplace("NSCocoaErrorDomain", writeInapplicableStringEncodingError,
                           "The file “" + name + "” couldn’t be saved using text encoding Unicode (UTF-8).");
        }
        return false;
    }
    return NSData(text_).writeToURL(url, atomically ? NSDataWritingAtomic : 0, error);
}
