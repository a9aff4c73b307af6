/*
 * Converts property-list values to XML text and turns bytes or whole files back into values.
 * Reading flows from the file through parsePropertyList, which settles empty and oversized input
 * itself and hands the rest to the binary or the XML reader by its first bytes. Writing is a
 * recursive walk that appends to one string and checks nothing on its way, so a value has to pass
 * unstorableReason before propertyListXML is asked for it.
 */
#include "Simulator/Preferences/PropertyListFile.hpp"

#include "Support/Utf8.hpp"

#include "Simulator/Preferences/PlistReaders.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// No property list of ours comes near this; a larger file is damaged rather than read into memory.
constexpr std::size_t largestPropertyList = 64u << 20;

// What XML 1.0 allows in a document, as the XML reader checks it.
bool isXmlCharacter(std::uint32_t code) {
    // Has to agree with the XML reader's own copy of this test: a wider range here would let a
    // file be written that the reader then refuses.
    return code == '\t' || code == '\n' || code == '\r' || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Why a text or key cannot be written in an XML property list; none when it can.
std::optional<std::string> unstorableText(const std::string& text, const char* what) {
    // nextUtf8 moves `at` past each character it decodes, so the loop has no step of its own.
    std::size_t at = 0;
    while (at < text.size()) {
        const auto code = nextUtf8(text, at);
        if (!code) {
            return std::string("a ") + what + " is not UTF-8";
        }
        if (!isXmlCharacter(*code)) {
            std::array<char, 112> reason{};
            std::snprintf(reason.data(), reason.size(),
                          "a %s holds the control character U+%04X, which property-list files cannot hold",
                          what, static_cast<unsigned>(*code));
            return std::string(reason.data());
        }
    }
    return std::nullopt;
}

// Goes byte by byte, which leaves UTF-8 intact because the bytes of longer characters are all 0x80
// or above and match no case. Quotes stay as they are, since the result is used as element text
// and not in attributes.
void appendEscaped(std::string& out, const std::string& text) {
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\r':
            // A carriage return written as itself reads back as a line feed.
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
}

// Three bytes make 24 bits, read off as four digits of six bits; `digit` masks away the higher
// bits left by each shift. The bytes 4D 61 6E become TWFu.
void appendBase64(std::string& out, const PropertyListData& bytes) {
    static constexpr std::string_view digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto digit = [](std::uint32_t bits) { return digits[bits & 0x3F]; };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t bits = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                                   std::uint32_t{bytes[i + 2]};
        out += digit(bits >> 18);
        out += digit(bits >> 12);
        out += digit(bits >> 6);
        out += digit(bits);
    }
    // One or two bytes left over are placed at the top of the 24 bits with zeros below, and '='
    // stands for each digit without data: 4D becomes TQ== and 4D 61 becomes TWE=.
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const std::uint32_t bits =
            (std::uint32_t{bytes[i]} << 16) | (two ? std::uint32_t{bytes[i + 1]} << 8 : 0u);
        out += digit(bits >> 18);
        out += digit(bits >> 12);
        out += two ? digit(bits >> 6) : '=';
        out += '=';
    }
}

// The three special values are spelled here, in forms that the XML reader's realNumber takes back.
std::string xmlReal(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+infinity" : "-infinity";
    }
    return shortestReal(value);
}

// One value as XML, each element on a line of its own indented by tabs.
void appendXml(std::string& out, const PropertyList& value, int depth) {
    const auto indent = [&](int level) { out.append(static_cast<std::size_t>(level), '\t'); };
    indent(depth);
    switch (value.kind()) {
    case PropertyList::Kind::boolean:
        out += *value.boolean() ? "<true/>" : "<false/>";
        break;
    case PropertyList::Kind::integer:
        out += "<integer>";
        // An integer that integer() does not offer is taken from largeInteger().
        out += value.integer() != nullptr ? std::to_string(*value.integer())
                                          : std::to_string(*value.largeInteger());
        out += "</integer>";
        break;
    case PropertyList::Kind::real:
        out += "<real>" + xmlReal(*value.real()) + "</real>";
        break;
    case PropertyList::Kind::string:
        out += "<string>";
        appendEscaped(out, *value.string());
        out += "</string>";
        break;
    case PropertyList::Kind::data:
        out += "<data>";
        appendBase64(out, *value.data());
        out += "</data>";
        break;
    case PropertyList::Kind::date:
        // The empty fallback is only reached by a date that unstorableReason refuses.
        out += "<date>" + iso8601Date(*value.date()).value_or("") + "</date>";
        break;
    case PropertyList::Kind::array:
        if (value.array()->empty()) {
            out += "<array/>";
            break;
        }
        out += "<array>\n";
        for (const auto& element : *value.array()) {
            appendXml(out, element, depth + 1);
        }
        indent(depth);
        out += "</array>";
        break;
    case PropertyList::Kind::dictionary:
        if (value.dictionary()->empty()) {
            out += "<dict/>";
            break;
        }
        out += "<dict>\n";
        // The key and its value are siblings on separate lines, both one level deeper than the
        // dictionary.
        for (const auto& [key, element] : *value.dictionary()) {
            indent(depth + 1);
            out += "<key>";
            appendEscaped(out, key);
            out += "</key>\n";
            appendXml(out, element, depth + 1);
        }
        indent(depth);
        out += "</dict>";
        break;
    }
    // Ends the line for every kind, which is why the closing tags above add no line feed.
    out += '\n';
}

} // namespace

std::optional<PropertyList> parsePropertyList(std::string_view bytes, std::string* problem) {
    // Has to start empty, because the XML reader records a reason only while the string it is
    // given is empty.
    std::string why;
    std::optional<PropertyList> value;
    if (bytes.empty()) {
        why = "it is empty";
    } else if (bytes.size() > largestPropertyList) {
        // The shift turns bytes into the 64 of the message. A list of exactly 67108864 bytes is
        // still parsed.
        why = "it is larger than " + std::to_string(largestPropertyList >> 20) + " MB";
    } else if (bytes.starts_with("bplist")) {
        value = parseBinaryPlist(bytes, why);
    } else {
        value = parseXmlPlist(bytes, why);
    }
    if (problem != nullptr) {
        *problem = value ? std::string() : why;
    }
    return value;
}

std::string propertyListXML(const PropertyList& value) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n";
    // The root value starts at depth 0, so it stands unindented inside the plist element.
    appendXml(out, value, 0);
    out += "</plist>\n";
    return out;
}

std::optional<std::string> unstorableReason(const PropertyList& value, std::size_t depth) {
    // Tested before the kind, so a plain text at the limit is refused too, not just a container.
    // The limit also bounds the recursion here and, for accepted values, in appendXml.
    if (depth >= deepestPlistNesting) {
        return "arrays and dictionaries are nested more than 256 deep";
    }
    if (const auto* text = value.string()) {
        return unstorableText(*text, "text");
    }
    if (const auto* date = value.date(); date != nullptr && !iso8601Date(*date)) {
        return "a date lies outside the years 0000 to 9999, which XML property lists cannot hold";
    }
    if (const auto* array = value.array()) {
        for (const auto& element : *array) {
            if (auto reason = unstorableReason(element, depth + 1)) {
                return reason;
            }
        }
    }
    if (const auto* dictionary = value.dictionary()) {
        for (const auto& [key, element] : *dictionary) {
            // The key comes before its value, and the first reason found ends the walk.
            if (auto reason = unstorableText(key, "key")) {
                return reason;
            }
            if (auto reason = unstorableReason(element, depth + 1)) {
                return reason;
            }
        }
    }
    return std::nullopt;
}

std::optional<PropertyList> readPropertyListFile(const std::filesystem::path& path, std::string& problem) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        problem = path.string() + " cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream bytes;
    // An empty file sets the fail state of `bytes`, not of `file`, so it passes the check below
    // and is reported by the parser as empty.
    bytes << file.rdbuf();
    if (file.bad()) {
        problem = path.string() + " cannot be read";
        return std::nullopt;
    }
    std::string why;
    // The view points into the stream's own buffer and saves a copy; `bytes` has to live until
    // parsing ends.
    auto value = parsePropertyList(bytes.view(), &why);
    if (!value) {
        // Written on failure only: after a success `problem` still holds what the caller had in
        // it.
        problem = path.string() + " is damaged (" + why + ")";
    }
    return value;
}

} // namespace sim
