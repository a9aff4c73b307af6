// Immutable byte buffers and writing them to a file URL. A plain value; any thread.
#pragma once

#include "Platform/Foundation/NSError.hpp"
#include "Platform/Foundation/NSURL.hpp"

#include <cstddef>
#include <optional>
#include <string>

using NSDataWritingOptions = unsigned long;
// Into a temporary file that then takes the file's place, so a reader never sees a part of it.
inline constexpr NSDataWritingOptions NSDataWritingAtomic = 1;

class NSData {
public:
    NSData() = default;
    explicit NSData(std::string bytes) : bytes_(std::move(bytes)) {}

    const std::string& bytes() const { return bytes_; }
    std::size_t length() const { return bytes_.size(); }

    // Writes the bytes as the file of `url` (a file URL), replacing the file that is there; 0 for a
    // plain write or NSDataWritingAtomic. False, with `error` set when it is given, when the file could
    // not be written.
    bool writeToURL(const NSURL& url, NSDataWritingOptions options, std::optional<NSError>* error) const;

private:
    std::string bytes_;
};
