// The XML property-list form, as macOS and libplist write it: an optional XML declaration, document
// type and comments, then <plist> around one value. Elements are dict, array, key, string, integer,
// real, true, false, date and data; text may hold the five named entities, character references and
// CDATA sections. Anything else makes the file damaged, with the line where it went wrong.
#include "Support/Utf8.hpp"

#include "Simulator/Preferences/PlistNode.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

namespace sim {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// An element or entity name for a message: printable, and cut when it is long.
std::string shownName(std::string_view name) {
    constexpr std::size_t longest = 32;
    std::string shown;
    for (const char c : name.substr(0, longest)) {
        shown += c > ' ' && c < 0x7F ? c : '?';
    }
    return name.size() > longest ? shown + "..." : shown;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// Seconds since 2001-01-01 00:00:00 UTC of "YYYY-MM-DDTHH:MM:SSZ"; none when it is not such a time.
std::optional<double> dateSeconds(std::string_view text) {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto field = [&](std::size_t at, std::size_t width) -> int {
        int value = 0;
        for (std::size_t i = at; i < at + width; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return -1;
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const int year = field(0, 4);
    const int month = field(5, 2);
    const int day = field(8, 2);
    const int hour = field(11, 2);
    const int minute = field(14, 2);
    const int second = field(17, 2);
    constexpr std::array<int, 12> monthDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 0 || month < 1 || month > 12 || day < 1 ||
        day > monthDays[static_cast<std::size_t>(month - 1)] || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60) {
        return std::nullopt;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) {
        return std::nullopt;
    }
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                              daysFromCivil(2001, 1, 1);
    return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second);
}

// The bytes of base64 text (blanks anywhere, padding optional); none when it is not base64.
std::optional<std::string> base64Bytes(std::string_view text) {
    std::string bytes;
    std::uint32_t bits = 0;
    int held = 0;
    bool padded = false;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=') {
            padded = true;
            continue;
        } else if (isBlank(c)) {
            continue;
        } else {
            return std::nullopt;
        }
        if (padded) {
            return std::nullopt; // data after the padding
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++held == 4) {
            bytes += static_cast<char>((bits >> 16) & 0xFF);
            bytes += static_cast<char>((bits >> 8) & 0xFF);
            bytes += static_cast<char>(bits & 0xFF);
            bits = 0;
            held = 0;
        }
    }
    if (held == 1) {
        return std::nullopt;
    }
    if (held == 2) {
        bytes += static_cast<char>((bits >> 4) & 0xFF);
    } else if (held == 3) {
        bytes += static_cast<char>((bits >> 10) & 0xFF);
        bytes += static_cast<char>((bits >> 2) & 0xFF);
    }
    return bytes;
}

// A whole number in decimal or 0x hexadecimal with an optional sign, within 64 signed bits.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > largest + (negative ? 1 : 0)) {
        return std::nullopt;
    }
    // Negated in unsigned arithmetic, so that the smallest number does not overflow.
    return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

// A real as libplist and macOS write one: decimal or exponent notation, nan, +infinity, -infinity.
std::optional<double> realNumber(std::string_view text) {
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

class XmlReader {
public:
    XmlReader(std::string_view text, std::string& problem) : text_(text), problem_(problem) {}

    PlistNode read() {
        if (text_.starts_with("\xEF\xBB\xBF")) {
            at_ = 3;
        }
        if (!skipMisc(true)) {
            return nullptr;
        }
        Tag tag;
        if (!openTag(tag)) {
            return nullptr;
        }
        PlistNode root;
        if (tag.name == "plist") {
            if (tag.empty) {
                return fail("<plist/> holds no value");
            }
            if (!skipMisc(false) || !openTag(tag)) {
                return nullptr;
            }
            root = value(tag, 0);
            if (!root || !skipMisc(false) || !closeTag("plist")) {
                return nullptr;
            }
        } else {
            root = value(tag, 0);
            if (!root) {
                return nullptr;
            }
        }
        if (!skipMisc(false)) {
            return nullptr;
        }
        if (at_ != text_.size()) {
            return fail("something follows the end of the property list");
        }
        return root;
    }

private:
    struct Tag {
        std::string_view name;
        bool empty = false; // <name/>
    };

    PlistNode fail(std::string_view text) {
        if (problem_.empty()) {
            std::size_t line = 1;
            for (std::size_t i = 0; i < at_ && i < text_.size(); ++i) {
                line += text_[i] == '\n' ? 1u : 0u;
            }
            problem_ = "XML property list, line " + std::to_string(line) + ": " + std::string(text);
        }
        return nullptr;
    }
    bool failed(std::string_view text) {
        fail(text);
        return false;
    }

    bool startsWith(std::string_view prefix) const { return text_.substr(at_).starts_with(prefix); }

    // Skips to just past `end`; false when the text ends first.
    bool skipPast(std::string_view end, std::string_view what) {
        const auto found = text_.find(end, at_);
        if (found == std::string_view::npos) {
            return failed(std::string(what) + " is not closed");
        }
        at_ = found + end.size();
        return true;
    }

    // Blanks, comments and processing instructions; before the root also the document type.
    bool skipMisc(bool prolog) {
        for (;;) {
            while (at_ < text_.size() && isBlank(text_[at_])) {
                ++at_;
            }
            if (startsWith("<!--")) {
                if (!skipPast("-->", "a comment")) {
                    return false;
                }
            } else if (startsWith("<?")) {
                if (!skipPast("?>", "a processing instruction")) {
                    return false;
                }
            } else if (prolog && startsWith("<!DOCTYPE")) {
                if (!skipDocumentType()) {
                    return false;
                }
            } else {
                return true;
            }
        }
    }

    // The '>' that closes the markup begun before `from`, past quoted attribute values (and, in a
    // document type, its internal subset in brackets); npos when the text or the markup ends first.
    std::size_t closingBracket(std::size_t from, bool documentType) const {
        char quote = 0;
        bool subset = false;
        for (std::size_t i = from; i < text_.size(); ++i) {
            const char c = text_[i];
            if (quote != 0) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (documentType && (c == '[' || c == ']')) {
                subset = c == '[';
            } else if (c == '>' && !subset) {
                return i;
            } else if (c == '<' && !documentType) {
                return std::string_view::npos;
            }
        }
        return std::string_view::npos;
    }

    bool skipDocumentType() {
        const auto end = closingBracket(at_ + 1, true);
        if (end == std::string_view::npos) {
            return failed("the document type is not closed");
        }
        at_ = end + 1;
        return true;
    }

    // An element's opening tag; its attributes are skipped.
    bool openTag(Tag& tag) {
        if (at_ >= text_.size()) {
            return failed("the text ends where an element was expected");
        }
        if (text_[at_] != '<' || startsWith("</") || startsWith("<!")) {
            return failed(text_[at_] == '<' ? "an element was expected"
                                            : "text where an element was expected");
        }
        const std::size_t start = ++at_;
        while (at_ < text_.size() && !isBlank(text_[at_]) && text_[at_] != '>' && text_[at_] != '/') {
            ++at_;
        }
        tag.name = text_.substr(start, at_ - start);
        const auto end = closingBracket(at_, false);
        if (end == std::string_view::npos) {
            return failed("a tag is not closed");
        }
        tag.empty = text_[end - 1] == '/';
        at_ = end + 1;
        return !tag.name.empty() || failed("an element has no name");
    }

    bool closeTag(std::string_view name) {
        if (!startsWith("</") || text_.substr(at_ + 2, name.size()) != name) {
            return failed("</" + std::string(name) + "> was expected");
        }
        at_ += 2 + name.size();
        while (at_ < text_.size() && isBlank(text_[at_])) {
            ++at_;
        }
        if (at_ >= text_.size() || text_[at_] != '>') {
            return failed("</" + std::string(name) + "> was expected");
        }
        ++at_;
        return true;
    }

    // The text of an element up to its closing tag, with entities and CDATA sections resolved.
    bool content(const Tag& tag, std::string& out) {
        out.clear();
        if (tag.empty) {
            return true;
        }
        for (;;) {
            if (at_ >= text_.size()) {
                return failed("<" + shownName(tag.name) + "> is not closed");
            }
            const char c = text_[at_];
            if (c == '\0') {
                return failed("the text holds the character U+0000");
            }
            if (c == '&') {
                if (!entity(out)) {
                    return false;
                }
            } else if (c != '<') {
                out += c;
                ++at_;
            } else if (startsWith("<![CDATA[")) {
                const auto start = at_ + 9;
                if (!skipPast("]]>", "a CDATA section")) {
                    return false;
                }
                const std::string_view section = text_.substr(start, at_ - 3 - start);
                if (section.find('\0') != std::string_view::npos) {
                    return failed("the text holds the character U+0000");
                }
                out += section;
            } else if (startsWith("<!--")) {
                if (!skipPast("-->", "a comment")) {
                    return false;
                }
            } else {
                return closeTag(tag.name);
            }
        }
    }

    bool entity(std::string& out) {
        const auto end = text_.find(';', at_);
        if (end == std::string_view::npos || end - at_ > 12) {
            return failed("an & does not begin an entity");
        }
        const std::string_view name = text_.substr(at_ + 1, end - at_ - 1);
        at_ = end + 1;
        static constexpr std::array<std::pair<std::string_view, char>, 5> named = {
            {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
        for (const auto& [entityName, character] : named) {
            if (name == entityName) {
                out += character;
                return true;
            }
        }
        std::uint32_t code = 0;
        std::from_chars_result result{};
        if (name.starts_with("#x") || name.starts_with("#X")) {
            result = std::from_chars(name.data() + 2, name.data() + name.size(), code, 16);
        } else if (name.starts_with("#")) {
            result = std::from_chars(name.data() + 1, name.data() + name.size(), code, 10);
        } else {
            return failed("&" + shownName(name) + "; is not an entity of XML");
        }
        if (name.size() < 2 || result.ec != std::errc() || result.ptr != name.data() + name.size() ||
            code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return failed("&" + shownName(name) + "; is not a character of Unicode other than U+0000");
        }
        appendUtf8(out, code);
        return true;
    }

    PlistNode value(const Tag& tag, std::size_t depth) {
        if (tag.name == "dict" || tag.name == "array") {
            return container(tag, depth);
        }
        if (tag.name == "true" || tag.name == "false") {
            std::string text;
            if (!content(tag, text)) {
                return nullptr;
            }
            if (!trimmedBlanks(text).empty()) {
                return fail("<" + shownName(tag.name) + "> holds text");
            }
            return PlistNode(plist_new_bool(tag.name == "true" ? 1 : 0));
        }
        std::string text;
        if (tag.name != "string" && tag.name != "integer" && tag.name != "real" && tag.name != "date" &&
            tag.name != "data") {
            return fail("<" + shownName(tag.name) + "> is not an element of property lists");
        }
        if (!content(tag, text)) {
            return nullptr;
        }
        if (tag.name == "string") {
            return PlistNode(plist_new_string(text.c_str()));
        }
        const std::string_view trimmed = trimmedBlanks(text);
        if (tag.name == "integer") {
            const auto number = wholeNumber(trimmed);
            return number ? PlistNode(plist_new_uint(static_cast<std::uint64_t>(*number)))
                          : fail("<integer> does not hold a whole number of 64 bits");
        }
        if (tag.name == "real") {
            const auto number = realNumber(trimmed);
            return number ? PlistNode(plist_new_real(*number)) : fail("<real> does not hold a number");
        }
        if (tag.name == "date") {
            const auto seconds = dateSeconds(trimmed);
            if (!seconds) {
                return fail("<date> does not hold a time YYYY-MM-DDTHH:MM:SSZ");
            }
            PlistNode date = plistDate(*seconds);
            return date ? std::move(date) : fail("<date> lies outside the years 1933 to 2069");
        }
        const auto bytes = base64Bytes(trimmed);
        return bytes ? PlistNode(plist_new_data(bytes->data(), bytes->size()))
                     : fail("<data> does not hold base64 text");
    }

    PlistNode container(const Tag& tag, std::size_t depth) {
        if (depth >= deepestPlistNesting) {
            return fail("arrays and dictionaries are nested more than 256 deep");
        }
        const bool dictionary = tag.name == "dict";
        PlistNode node(dictionary ? plist_new_dict() : plist_new_array());
        if (tag.empty) {
            return node;
        }
        for (;;) {
            if (!skipMisc(false)) {
                return nullptr;
            }
            if (startsWith("</")) {
                return closeTag(tag.name) ? std::move(node) : nullptr;
            }
            Tag child;
            if (!openTag(child)) {
                return nullptr;
            }
            std::string key;
            if (dictionary) {
                if (child.name != "key") {
                    return fail("a dictionary holds <" + shownName(child.name) +
                                "> where a <key> was expected");
                }
                if (!content(child, key) || !skipMisc(false) || !openTag(child)) {
                    return nullptr;
                }
            }
            PlistNode element = value(child, depth + 1);
            if (!element) {
                return nullptr;
            }
            if (dictionary) {
                plist_dict_set_item(node.get(), key.c_str(), element.release());
            } else {
                plist_array_append_item(node.get(), element.release());
            }
        }
    }

    std::string_view text_;
    std::string& problem_;
    std::size_t at_ = 0;
};

} // namespace

PlistNode parseXmlPlist(std::string_view bytes, std::string& problem) {
    return XmlReader(bytes, problem).read();
}

} // namespace sim
