// URLs: file URLs made from paths, and URLs parsed from text in the generic syntax of RFC 3986.
// A plain value; any thread.
#pragma once

#include <optional>
#include <string>

class NSURL {
public:
    // The file URL of a path; a relative path is taken from the current folder. A folder's URL ends
    // in "/".
    static NSURL fileURLWithPath(const std::string& path);
    // The URL the text spells, absolute or relative; none when the text is not a URL reference.
    static std::optional<NSURL> URLWithString(const std::string& text);

    // The whole URL as text.
    const std::string& absoluteString() const { return text_; }
    // The scheme ("file", "https"); empty for a relative URL.
    std::string scheme() const;
    bool isFileURL() const;
    // The path with its percent escapes decoded and without a trailing "/" (except for "/" itself).
    std::string path() const;
    // The last component of `path`; "/" for the root.
    std::string lastPathComponent() const;
    // What follows the last "." of the last component; empty when there is none.
    std::string pathExtension() const;
    // This URL with one more path component (escaped as needed); a file URL of a folder ends in "/".
    NSURL URLByAppendingPathComponent(const std::string& component) const;

    friend bool operator==(const NSURL&, const NSURL&) = default;

private:
    NSURL() = default;

    // The text, and where its parts are: the path runs from `pathStart` to `pathEnd`.
    std::string text_;
    std::size_t schemeLength_ = 0;
    std::size_t pathStart_ = 0;
    std::size_t pathEnd_ = 0;
};
