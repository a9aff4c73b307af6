// Text as Foundation writes it to files. A plain value; any thread.
#pragma once

#include "Platform/Foundation/NSError.hpp"
#include "Platform/Foundation/NSURL.hpp"

#include <optional>
#include <string>

using NSStringEncoding = unsigned long;
inline constexpr NSStringEncoding NSUTF8StringEncoding = 4;

class NSString {
public:
    explicit NSString(std::string text) : text_(std::move(text)) {}

    const std::string& string() const { return text_; }

    // Writes the text as the file of `url` (a file URL) in `encoding` (only UTF-8 is modelled, without
    // a byte-order mark), `atomically` as NSData does. False, with `error` set when it is given, when
    // the file could not be written or the text is not valid UTF-8.
    bool writeToURL(const NSURL& url, bool atomically, NSStringEncoding encoding,
                    std::optional<NSError>* error) const;

private:
    std::string text_; // UTF-8
};
