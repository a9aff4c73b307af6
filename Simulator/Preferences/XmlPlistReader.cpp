// The XML property-list form, as macOS and libplist write it: an optional XML declaration, document
// type and comments, then <plist> around one value. Elements are dict, array, key, string, integer,
// real, true, false, date and data; text may hold the five named entities, character references and
// CDATA sections. Anything else makes the file damaged, with the line where it went wrong.
#include "Support/Utf8.hpp"

#include "Simulator/Preferences/PlistReaders.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace sim {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Returns a part of the caller's text, not a copy; text of nothing but blanks gives an empty view.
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
    // Works on bytes, so each byte of a character beyond ASCII shows as its own '?'. A name of 40
    // bytes shows its first 32 and then three dots.
    for (const char c : name.substr(0, longest)) {
        shown += c > ' ' && c < 0x7F ? c : '?';
    }
    return name.size() > longest ? shown + "..." : shown;
}

// The bytes of base64 text (blanks anywhere, padding optional); none when it is not base64.
std::optional<std::string> base64Bytes(std::string_view text) {
    // Six bits a digit collect in `bits`, and `held` counts the digits since the last full group.
    // TWFu gives 19, 22, 5 and 46, which join into the bytes 4D 61 6E.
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
            // The number of '=' is not checked: TQ, TQ= and TQ== all give the single byte 4D.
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
    // A lone last digit carries six bits, too few for a byte.
    if (held == 1) {
        return std::nullopt;
    }
    // Two digits hold 12 bits, of which the low four are filler; three hold 18, with two of
    // filler. For TQ the bits are 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, the byte 4D.
    if (held == 2) {
        bytes += static_cast<char>((bits >> 4) & 0xFF);
    } else if (held == 3) {
        bytes += static_cast<char>((bits >> 10) & 0xFF);
        bytes += static_cast<char>((bits >> 2) & 0xFF);
    }
    return bytes;
}

// A whole number in decimal or 0x hexadecimal with an optional sign, from -2^63 to 2^64 - 1.
std::optional<PropertyList> wholeNumber(std::string_view text) {
    // The sign is taken off by hand because from_chars reads none into an unsigned number. A
    // second sign therefore fails below.
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // At least one character has to follow the prefix. A bare 0x stays decimal, where parsing
    // stops at the x and the text is refused; -0x10 gives -16.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // The number has to use up the whole text: 12a stops at the a and is refused. A magnitude of
    // 2^64 or more is reported as out of range.
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        return PropertyList(magnitude);
    }
    // largest + 1 is 2^63, the magnitude of the smallest signed number, so -9223372036854775808
    // passes and one further down does not.
    if (magnitude > largest + 1) {
        return std::nullopt;
    }
    // Negated in unsigned arithmetic, so that the smallest number does not overflow.
    return PropertyList(static_cast<std::int64_t>(0 - magnitude));
}

// A real as libplist and macOS write one: decimal or exponent notation, nan, +infinity, -infinity.
std::optional<double> realNumber(std::string_view text) {
    // from_chars takes a leading minus but no plus, so the plus is dropped here. It stays when a
    // minus follows, or +-1 would be read as -1.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') {
        text.remove_prefix(1);
    }
    double value = 0;
    // Reads nan and infinity as well as digits, whatever the locale. A number beyond the range of
    // a double, such as 1e999, is refused rather than turned into infinity.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Whether XML 1.0 allows the character in a document: tab, line feed, carriage return, and everything
// from U+0020 but surrogates, U+FFFE and U+FFFF.
bool isXmlCharacter(std::uint32_t code) {
    return code == '\t' || code == '\n' || code == '\r' || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

std::string forbiddenText(std::uint32_t code) {
    std::array<char, 64> text{};
    // With a four-digit code the message has 61 characters, which fits the buffer with its closing
    // zero; snprintf would cut a longer one short.
    std::snprintf(text.data(), text.size(), "the text holds the character U+%04X, which XML does not allow",
                  static_cast<unsigned>(code));
    return text.data();
}

// A recursive-descent reader for one document, meant for a single call of read(). Its methods
// share the cursor at_: each begins where the last one stopped and, on success, leaves it just
// past what it consumed. A failure is recorded once by fail() and then handed up as false or none,
// so callers return at once without adding a message. The input is viewed, not copied, and has to
// outlive the reader.
class XmlReader {
public:
    XmlReader(std::string_view text, std::string& problem) : text_(text), problem_(problem) {}

    std::optional<PropertyList> read() {
        if (text_.starts_with("\xEF\xBB\xBF")) {
            at_ = 3;
        }
        // Every character of the document, markup and text alike, is UTF-8 that XML allows.
        while (at_ < text_.size()) {
            const std::size_t start = at_;
            const auto code = nextUtf8(text_, at_);
            if (!code || !isXmlCharacter(*code)) {
                // nextUtf8 may have moved the cursor, so it is put back to make the message name
                // the line of the bad character.
                at_ = start;
                return fail(code ? forbiddenText(*code) : "the text is not UTF-8");
            }
        }
        // Back to the first byte after a byte order mark for the real parse. Since the whole text
        // has now been checked, content() can copy bytes without looking at them again.
        at_ = text_.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        if (!skipMisc(true)) {
            return std::nullopt;
        }
        Tag tag;
        if (!openTag(tag)) {
            return std::nullopt;
        }
        std::optional<PropertyList> root;
        // The plist element is optional: a document whose root is directly a dict or another value
        // is read as well.
        if (tag.name == "plist") {
            if (tag.empty) {
                return fail("<plist/> holds no value");
            }
            if (!skipMisc(false) || !openTag(tag)) {
                return std::nullopt;
            }
            root = value(tag, 0);
            // Only one value fits: a second element inside plist meets closeTag and fails there.
            if (!root || !skipMisc(false) || !closeTag("plist")) {
                return std::nullopt;
            }
        } else {
            root = value(tag, 0);
            if (!root) {
                return std::nullopt;
            }
        }
        if (!skipMisc(false)) {
            return std::nullopt;
        }
        if (at_ != text_.size()) {
            return fail("something follows the end of the property list");
        }
        return root;
    }

private:
    // The name is a view into the document and stays valid as long as the input does.
    struct Tag {
        std::string_view name;
        bool empty = false; // <name/>
    };

    std::optional<PropertyList> fail(std::string_view text) {
        if (problem_.empty()) {
            std::size_t line = 1;
            for (std::size_t i = 0; i < at_ && i < text_.size(); ++i) {
                line += text_[i] == '\n' ? 1u : 0u;
            }
            problem_ = "XML property list, line " + std::to_string(line) + ": " + std::string(text);
        }
        return std::nullopt;
    }
    // The same as fail() for the methods that return bool.
    bool failed(std::string_view text) {
        fail(text);
        return false;
    }

    // substr throws for a start beyond the text, so at_ may reach text_.size() but never pass it.
    // At the very end the rest is empty and no prefix matches.
    bool startsWith(std::string_view prefix) const { return text_.substr(at_).starts_with(prefix); }

    // Skips to just past `end`; false when the text ends first.
    bool skipPast(std::string_view end, std::string_view what) {
        // When `end` is not found at_ has not moved, so the message names the line where the
        // construct began.
        const auto found = text_.find(end, at_);
        if (found == std::string_view::npos) {
            return failed(std::string(what) + " is not closed");
        }
        at_ = found + end.size();
        return true;
    }

    // Blanks, comments and processing instructions; before the root also the document type.
    bool skipMisc(bool prolog) {
        // Repeats because blanks, comments and instructions may follow each other in any number.
        // Reaching the end of the text also counts as success; whether more was needed is for the
        // caller to find out.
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
        // Holds the quote character that is open, or 0. Only the same character closes it, so in
        // the attribute b="it's > 1" neither the apostrophe nor the '>' counts.
        char quote = 0;
        bool subset = false;
        for (std::size_t i = from; i < text_.size(); ++i) {
            const char c = text_[i];
            if (quote != 0) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (documentType && (c == '[' || c == ']')) {
                // A flag, not a count: the first ']' outside quotes ends the subset, and the next
                // '>' closes the document type.
                subset = c == '[';
            } else if (c == '>' && !subset) {
                return i;
            } else if (c == '<' && !documentType) {
                // A new '<' means the tag before it was never closed. Without this stop the search
                // would run on and take the '>' of a later tag.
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
        // Callers skip blanks and comments first, so a "<!" found here is neither of those but
        // something like a CDATA section or a misplaced document type.
        if (at_ >= text_.size()) {
            return failed("the text ends where an element was expected");
        }
        if (text_[at_] != '<' || startsWith("</") || startsWith("<!")) {
            return failed(text_[at_] == '<' ? "an element was expected"
                                            : "text where an element was expected");
        }
        // The name runs to the first blank, '>' or '/', and may turn out empty; that is tested
        // last.
        const std::size_t start = ++at_;
        while (at_ < text_.size() && !isBlank(text_[at_]) && text_[at_] != '>' && text_[at_] != '/') {
            ++at_;
        }
        tag.name = text_.substr(start, at_ - start);
        const auto end = closingBracket(at_, false);
        if (end == std::string_view::npos) {
            return failed("a tag is not closed");
        }
        // The element is empty only when the '/' stands directly before the '>'. Reading end - 1
        // is in range because the '<' lies before `end`.
        tag.empty = text_[end - 1] == '/';
        at_ = end + 1;
        return !tag.name.empty() || failed("an element has no name");
    }

    bool closeTag(std::string_view name) {
        // Compares only as many bytes as the name has. A longer name with the same beginning fails
        // further down, where blanks or '>' have to follow.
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
        // An empty element has no closing tag to read, and openTag has already moved past it.
        if (tag.empty) {
            return true;
        }
        for (;;) {
            if (at_ >= text_.size()) {
                return failed("<" + shownName(tag.name) + "> is not closed");
            }
            const char c = text_[at_];
            if (c == '&') {
                if (!entity(out)) {
                    return false;
                }
            } else if (c != '<') {
                out += c;
                ++at_;
            } else if (startsWith("<![CDATA[")) {
                // Nine is the length of the opening marker. After skipPast the cursor is past the
                // three closing characters, hence the 3 taken off below. The section is copied as
                // it stands, so an & in it begins no entity.
                const auto start = at_ + 9;
                if (!skipPast("]]>", "a CDATA section")) {
                    return false;
                }
                out += text_.substr(start, at_ - 3 - start);
            } else if (startsWith("<!--")) {
                if (!skipPast("-->", "a comment")) {
                    return false;
                }
            } else {
                // Any other '<' has to begin this element's own closing tag, so a child element
                // inside a string or number fails here.
                return closeTag(tag.name);
            }
        }
    }

    bool entity(std::string& out) {
        const auto end = text_.find(';', at_);
        // The distance includes the &, leaving up to 11 characters for the name; #x10FFFF needs 8.
        // The limit keeps a stray & from pairing with a semicolon far away.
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
        // The hexadecimal form is tested first because it begins with # too. Both #x41 and #65
        // give the letter A.
        if (name.starts_with("#x") || name.starts_with("#X")) {
            result = std::from_chars(name.data() + 2, name.data() + name.size(), code, 16);
        } else if (name.starts_with("#")) {
            result = std::from_chars(name.data() + 1, name.data() + name.size(), code, 10);
        } else {
            return failed("&" + shownName(name) + "; is not an entity of XML");
        }
        // The check in read() saw only the characters of the reference, not the one it stands for,
        // so that one is tested here: #0 is plain ASCII in the file but is refused.
        if (name.size() < 2 || result.ec != std::errc() || result.ptr != name.data() + name.size() ||
            !isXmlCharacter(code)) {
            return failed("&" + shownName(name) + "; is not a character that XML allows");
        }
        appendUtf8(out, code);
        return true;
    }

    // Takes an element whose opening tag has been read and consumes it through its closing tag.
    // `depth` counts the containers around it and matters only to container().
    std::optional<PropertyList> value(const Tag& tag, std::size_t depth) {
        if (tag.name == "dict" || tag.name == "array") {
            return container(tag, depth);
        }
        if (tag.name == "true" || tag.name == "false") {
            std::string text;
            if (!content(tag, text)) {
                return std::nullopt;
            }
            // The paired form of true and false is accepted as long as nothing but blanks and
            // comments stands between the tags.
            if (!trimmedBlanks(text).empty()) {
                return fail("<" + shownName(tag.name) + "> holds text");
            }
            return PropertyList(tag.name == "true");
        }
        std::string text;
        // Tested before the content is read, so that an unknown element is reported by name and
        // not for what it holds. A key outside a dictionary ends up here as well.
        if (tag.name != "string" && tag.name != "integer" && tag.name != "real" && tag.name != "date" &&
            tag.name != "data") {
            return fail("<" + shownName(tag.name) + "> is not an element of property lists");
        }
        if (!content(tag, text)) {
            return std::nullopt;
        }
        // Strings return before the trimming, so their leading and trailing blanks are kept.
        if (tag.name == "string") {
            return PropertyList(std::move(text));
        }
        const std::string_view trimmed = trimmedBlanks(text);
        if (tag.name == "integer") {
            auto number = wholeNumber(trimmed);
            // The closing tag has been consumed by now, so for a bad number, date or base64 text
            // the line reported is the one where the element ends.
            return number ? std::move(number)
                          : fail("<integer> does not hold a whole number from -2^63 to 2^64 - 1");
        }
        if (tag.name == "real") {
            const auto number = realNumber(trimmed);
            return number ? PropertyList(*number) : fail("<real> does not hold a number");
        }
        if (tag.name == "date") {
            const auto date = dateFromIso8601(trimmed);
            return date ? PropertyList(*date) : fail("<date> does not hold a time YYYY-MM-DDTHH:MM:SSZ");
        }
        const auto bytes = base64Bytes(trimmed);
        if (!bytes) {
            return fail("<data> does not hold base64 text");
        }
        const auto* first = reinterpret_cast<const std::uint8_t*>(bytes->data());
        return PropertyList(PropertyListData(first, first + bytes->size()));
    }

    std::optional<PropertyList> container(const Tag& tag, std::size_t depth) {
        // value() and container() call each other, so this limit is what bounds the stack a deeply
        // nested document can use.
        if (depth >= deepestPlistNesting) {
            return fail("arrays and dictionaries are nested more than 256 deep");
        }
        const bool dictionary = tag.name == "dict";
        PropertyListDictionary entries;
        PropertyListArray elements;
        // Moves the collected entries or elements out, so it may run only once; both uses return
        // straight after it.
        const auto made = [&] {
            return dictionary ? PropertyList(std::move(entries)) : PropertyList(std::move(elements));
        };
        if (tag.empty) {
            return made();
        }
        for (;;) {
            if (!skipMisc(false)) {
                return std::nullopt;
            }
            if (startsWith("</")) {
                return closeTag(tag.name) ? std::optional<PropertyList>(made()) : std::nullopt;
            }
            Tag child;
            if (!openTag(child)) {
                return std::nullopt;
            }
            std::string key;
            if (dictionary) {
                if (child.name != "key") {
                    return fail("a dictionary holds <" + shownName(child.name) +
                                "> where a <key> was expected");
                }
                // `child` is reused: it holds the key's tag until content() is done with it, then
                // the tag of the value. A key with no value after it fails in openTag, which finds
                // the closing tag instead.
                if (!content(child, key) || !skipMisc(false) || !openTag(child)) {
                    return std::nullopt;
                }
            }
            auto element = value(child, depth + 1);
            if (!element) {
                return std::nullopt;
            }
            if (dictionary) {
                // When a key occurs twice the later value replaces the earlier one.
                entries.insert_or_assign(std::move(key), std::move(*element));
            } else {
                elements.push_back(std::move(*element));
            }
        }
    }

    std::string_view text_;
    std::string& problem_;
    // Never larger than text_.size().
    std::size_t at_ = 0;
};

} // namespace

// `problem` should be empty on entry: fail() leaves text already in it alone, and the real reason
// would be lost.
std::optional<PropertyList> parseXmlPlist(std::string_view bytes, std::string& problem) {
    return XmlReader(bytes, problem).read();
}

} // namespace sim
