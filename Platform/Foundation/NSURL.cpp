/*
 * Checks text against the URL grammar once and records where the scheme and path lie, so the
 * accessors cut their parts out of the one stored string. URLWithString consumes a view from the
 * left: scheme, authority, path, query, fragment. The functions that build URLs escape their input
 * and pass the joined text through the same parser, which sets the offsets. They also ask the file
 * system whether the result is a folder, so their answer can depend on the disk at that moment.
 */
#include "Platform/Foundation/NSURL.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelimiter(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool isPathCharacter(char c) {
    return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@';
}

// Expects a character that isHex accepts: '7' gives 7, and both 'f' and 'F' give 15.
int hexValue(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// Whether every character of `part` is allowed by `allowed` or starts a percent escape "%HH".
template <typename Allowed>
bool consistsOf(std::string_view part, Allowed allowed) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '%') {
            // Both digits must lie inside the part: "%41" passes, while "%4" at the end fails.
            if (i + 2 >= part.size() || !isHex(part[i + 1]) || !isHex(part[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!allowed(part[i])) {
            return false;
        }
    }
    return true;
}

bool validScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme.front())) {
        return false;
    }
    return std::all_of(scheme.begin(), scheme.end(),
                       [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// authority = [ userinfo "@" ] host [ ":" port ]
bool validAuthority(std::string_view authority) {
    // Splits at the last "@". An earlier one then falls into the user info, where it is not
    // allowed, so "a@b@host" is refused.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const auto userInfo = authority.substr(0, at);
        if (!consistsOf(userInfo, [](char c) { return isUnreserved(c) || isSubDelimiter(c) || c == ':'; })) {
            return false;
        }
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // Brackets are handled before the search for a port, since the literal itself holds colons:
    // "[::1]:8080" gives the literal "::1" and the port "8080".
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        const auto literal = authority.substr(1, close - 1);
        const bool valid = !literal.empty() && std::all_of(literal.begin(), literal.end(), [](char c) {
            return isUnreserved(c) || isSubDelimiter(c) || c == ':';
        });
        if (!valid) {
            return false;
        }
        host = authority.substr(0, close + 1);
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            port = rest.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        // With the last colon taken as the port's, any other colon stays in the host and is
        // refused there.
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (!consistsOf(host, [](char c) { return isUnreserved(c) || isSubDelimiter(c); })) {
            return false;
        }
    } else if (!consistsOf(host, [](char c) { return isUnreserved(c) || isSubDelimiter(c); })) {
        return false;
    }
    // An empty port passes, so "host:" is valid; the number's size is not checked.
    return std::all_of(port.begin(), port.end(), isDigit);
}

// Escapes what may not stand in a path as it is.
std::string escapePath(std::string_view path) {
    constexpr std::array<char, 17> digits{"0123456789ABCDEF"};
    std::string escaped;
    for (const char c : path) {
        if (isPathCharacter(c) || c == '/') {
            escaped += c;
        } else {
            // As an unsigned value the byte gives indexes from 0 to 15 even where char is signed;
            // 0xC3 becomes "%C3".
            const auto byte = static_cast<unsigned char>(c);
            escaped += '%';
            escaped += digits[byte >> 4];
            escaped += digits[byte & 0xf];
        }
    }
    return escaped;
}

std::string unescape(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is kept as it stands. "%4F" becomes 4 * 16 + 15 =
        // 79, the letter "O".
        if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            plain += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

bool isFolder(const std::string& path) {
    std::error_code error;
    // The overload with an error code does not throw; a path that is missing or cannot be examined
    // counts as no folder.
    return std::filesystem::is_directory(path, error);
}

} // namespace

std::optional<NSURL> NSURL::URLWithString(const std::string& text) {
    // An empty text is a valid relative reference, but the frameworks make no URL of it.
    if (text.empty()) {
        return std::nullopt;
    }
    NSURL url;
    url.text_ = text;
    std::string_view rest = text;
    // A colon marks a scheme only if it comes before any "/", "?" or "#": "a/b:c" is a relative
    // path.
    const auto firstDelimiter = rest.find_first_of(":/?#");
    if (firstDelimiter != std::string_view::npos && rest[firstDelimiter] == ':') {
        // The first segment of a relative path cannot hold a colon, so this must be a scheme.
        if (!validScheme(rest.substr(0, firstDelimiter))) {
            return std::nullopt;
        }
        url.schemeLength_ = firstDelimiter;
        rest.remove_prefix(firstDelimiter + 1);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto end = std::min(rest.find_first_of("/?#"), rest.size());
        if (!validAuthority(rest.substr(0, end))) {
            return std::nullopt;
        }
        rest.remove_prefix(end);
    }
    url.pathStart_ = text.size() - rest.size();
    const auto pathLength = std::min(rest.find_first_of("?#"), rest.size());
    if (!consistsOf(rest.substr(0, pathLength), [](char c) { return isPathCharacter(c) || c == '/'; })) {
        return std::nullopt;
    }
    url.pathEnd_ = url.pathStart_ + pathLength;
    rest.remove_prefix(pathLength);
    const auto queryOrFragment = [](char c) { return isPathCharacter(c) || c == '/' || c == '?'; };
    if (rest.starts_with("?")) {
        const auto end = std::min(rest.find('#'), rest.size());
        // The count leaves out the "?" itself: in "?d#e" the "#" is at 2, so one character is
        // checked.
        if (!consistsOf(rest.substr(1, end - 1), queryOrFragment)) {
            return std::nullopt;
        }
        rest.remove_prefix(end);
    }
    if (rest.starts_with("#") && !consistsOf(rest.substr(1), queryOrFragment)) {
        return std::nullopt;
    }
    return url;
}

NSURL NSURL::fileURLWithPath(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute.front() != '/') {
        std::error_code error;
        // An empty path gives the current folder with a "/" at its end.
        absolute = (std::filesystem::current_path(error) / path).string();
    }
    if (absolute.back() != '/' && isFolder(absolute)) {
        absolute += '/';
    }
    return *URLWithString("file://" + escapePath(absolute));
}

std::string NSURL::scheme() const {
    return text_.substr(0, schemeLength_);
}

bool NSURL::isFileURL() const {
    std::string lowered = scheme();
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered == "file";
}

std::string NSURL::path() const {
    std::string plain = unescape(std::string_view(text_).substr(pathStart_, pathEnd_ - pathStart_));
    if (plain.size() > 1 && plain.back() == '/') {
        plain.pop_back();
    }
    return plain;
}

std::string NSURL::lastPathComponent() const {
    std::string whole = path();
    if (whole == "/" || whole.empty()) {
        return whole;
    }
    // Without any "/", rfind gives npos, and npos + 1 wraps to 0, which returns the whole path.
    return whole.substr(whole.rfind('/') + 1);
}

std::string NSURL::pathExtension() const {
    const std::string last = lastPathComponent();
    const auto dot = last.rfind('.');
    // A leading dot marks no extension: ".profile" has none, while "a.tar.gz" has "gz".
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    return last.substr(dot + 1);
}

NSURL NSURL::URLByAppendingPathComponent(const std::string& component) const {
    std::string text = text_.substr(0, pathEnd_);
    if (text.size() == pathStart_ || text.back() != '/') {
        text += '/';
    }
    // A "/" in the component stays a separator, and "%" becomes "%25", so the component must be
    // given unescaped.
    text += escapePath(component);
    if (isFileURL() && text.back() != '/' && isFolder(unescape(std::string_view(text).substr(pathStart_)))) {
        text += '/';
    }
    text += text_.substr(pathEnd_);
    return *URLWithString(text);
}
