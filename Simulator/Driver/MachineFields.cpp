/*
 * Turns machine-file JSON into checked values, or into one sentence that says what is wrong.
 * jsonProblem works on the raw text: it drives SyntaxCheck through nlohmann's SAX parser and
 * reports a syntax error or a repeated field. Fields then reads one parsed object at a time; its
 * readers test type and range, and a refusal is thrown as a FieldError. A Fields keeps a reference
 * into the parsed document and its own copy of the path, so the document must outlive it and any
 * Fields that object makes from it.
 */
#include "Simulator/Driver/MachineFields.hpp"

#include "Simulator/Driver/Numbers.hpp"
#include "Simulator/Driver/ScriptLines.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace sim::driver {

namespace {

using nlohmann::json;

} // namespace

std::string found(const json& value) {
    if (value.is_object()) {
        return "an object";
    }
    if (value.is_array()) {
        return "a list";
    }
    constexpr std::size_t longest = 40;
    // The replace handler swaps bytes that are not valid UTF-8 for U+FFFD; nlohmann's default
    // handler would throw while the message is being built.
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() > longest) {
        std::size_t cut = longest;
        // Steps back while the first dropped byte is a UTF-8 continuation byte, so that no
        // character is split. With a two-byte character at bytes 39 and 40, the cut moves from 40
        // to 39 and the whole character goes.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        text = text.substr(0, cut) + "...";
    }
    return text;
}

namespace {

// The cast matters where char is signed: the bytes of a non-ASCII character would be negative
// there and count as below 0x20.
bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

[[noreturn]] void refuse(const std::string& path, std::string_view expected, const json& value) {
    throw FieldError(path + " must be " + std::string(expected) + ", not " + found(value));
}

// Accepts every value and records the first syntax error, with the byte where it was found, or the
// first field that an object holds twice (nlohmann's reader would keep the last one silently).
class SyntaxCheck {
public:
    bool null() { return value(); }
    bool boolean(bool /*value*/) { return value(); }
    bool number_integer(json::number_integer_t /*value*/) { return value(); }
    bool number_unsigned(json::number_unsigned_t /*value*/) { return value(); }
    bool number_float(json::number_float_t /*value*/, const std::string& /*text*/) { return value(); }
    bool string(std::string& /*value*/) { return value(); }
    bool binary(json::binary_t& /*value*/) { return value(); }
    bool start_object(std::size_t /*elements*/) { return open(true); }
    // Called before the field's value, with the object's own level on top of the stack. Returning
    // false stops the parse, so the first repeat is the one reported: a second "name" in the first
    // element of "devices" gives "devices[0].name".
    bool key(std::string& key) {
        Level& object = levels_.back();
        if (!object.keys.insert(key).second) {
            duplicate = object.path.empty() ? key : object.path + "." + key;
            return false;
        }
        object.key = key;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*elements*/) { return open(false); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t byte, const std::string& lastToken, const json::exception& error) {
        position = byte;
        token = lastToken;
        overflow = error.id == 406;
        const std::string_view what = error.what();
        // The leading "; " is needed: "unexpected end of input" contains "expected end of input",
        // so a text that ends early would otherwise also count as one with something after its
        // value.
        trailing = what.find("; expected end of input") != std::string_view::npos;
        ended = what.find("unexpected end of input") != std::string_view::npos;
        return false;
    }

    std::size_t position = 0;
    std::string token;
    bool overflow = false; // a number too large for a double
    bool trailing = false; // something after the value
    bool ended = false;    // the text ends inside the value
    std::string duplicate; // the path of a field given twice: "devices[0].name"

private:
    // An object or a list being read, with the path of the value read in it now.
    struct Level {
        bool object = false;
        std::string path;
        std::string key;       // an object's field being read
        std::size_t index = 0; // a list's next element
        std::set<std::string> keys;
    };
    // The path of the value that begins now (counted, in a list).
    std::string next() {
        if (levels_.empty()) {
            return {};
        }
        Level& level = levels_.back();
        if (level.object) {
            return level.path.empty() ? level.key : level.path + "." + level.key;
        }
        return level.path + "[" + std::to_string(level.index++) + "]";
    }
    bool value() {
        // Called for its side effect, the count of list elements: in [1, {}] the 1 moves the index
        // on, and the object after it gets the path "[1]".
        next();
        return true;
    }
    bool open(bool object) {
        Level level;
        level.object = object;
        // Must come before the push, because next reads the top level, which is still the parent
        // here.
        level.path = next();
        levels_.push_back(std::move(level));
        return true;
    }
    bool close() {
        levels_.pop_back();
        return true;
    }

    std::vector<Level> levels_;
};

std::string where(std::string_view text, std::size_t position) {
    const auto before = text.substr(0, std::min(position, text.size()));
    const auto line = std::count(before.begin(), before.end(), '\n') + 1;
    const auto lineStart = before.rfind('\n');
    const auto column = before.size() - (lineStart == std::string_view::npos ? 0 : lineStart + 1);
    return "line " + std::to_string(line) + ", column " + std::to_string(std::max<std::size_t>(column, 1));
}

} // namespace

std::optional<std::string> jsonProblem(std::string_view text) {
    // nlohmann's lexer takes a NUL byte for the end of the input, so whatever follows one would be
    // dropped without an error.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return where(text, nul + 1) + ": a NUL byte, which JSON text cannot hold";
    }
    SyntaxCheck check;
    if (json::sax_parse(text, &check)) {
        return std::nullopt;
    }
    // A repeat stops the parse without a call of parse_error, so the position and token that the
    // messages below use are not set.
    if (!check.duplicate.empty()) {
        return found(check.duplicate) + " is given twice; each field is given once";
    }
    std::string problem;
    if (check.overflow) {
        const std::string number = visibleText(check.token);
        problem = "the number " + (number.size() <= 40 ? number : quotedWord(number)) +
                  " is out of the range of numbers";
    } else if (check.trailing) {
        problem = "something follows the end of the JSON value";
    } else if (check.ended) {
        problem = "the JSON ends before its value does";
    } else {
        problem = "this is not JSON (near " + quotedWord(visibleText(check.token)) + ")";
    }
    return where(text, check.position) + ": " + problem;
}

Fields::Fields(const json& value, std::string objectPath, std::initializer_list<std::string_view> known)
    : value_(value), path_(std::move(objectPath)) {
    if (!value_.is_object()) {
        if (path_.empty()) {
            throw FieldError("the machine must be a JSON object of fields ({\"devices\": [...], ...}), not " +
                             found(value_));
        }
        refuse(path_, "an object of fields", value_);
    }
    for (const auto& [key, element] : value_.items()) {
        // Without this check a misspelt optional field would look absent to its reader, and the
        // default would be used silently.
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            std::string list;
            for (const auto name : known) {
                list += list.empty() ? "" : ", ";
                list += name;
            }
            throw FieldError("unknown field " + found(path(key)) + " (known: " + list + ")");
        }
    }
}

// A field that holds null counts as present, so the readers refuse it; identifierOrNull is the one
// that accepts it.
bool Fields::has(std::string_view key) const {
    return value_.contains(key);
}

std::string Fields::path(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

void Fields::fail(std::string_view key, std::string_view expected) const {
    if (!has(key)) {
        throw FieldError(path(key) + " is missing; it must be " + std::string(expected));
    }
    refuse(path(key), expected, value_.at(key));
}

std::optional<bool> Fields::boolean(std::string_view key) const {
    if (!has(key)) {
        return std::nullopt;
    }
    if (!value_.at(key).is_boolean()) {
        fail(key, "true or false");
    }
    return value_.at(key).get<bool>();
}

std::optional<std::string> Fields::text(std::string_view key) const {
    if (!has(key)) {
        return std::nullopt;
    }
    const auto& value = value_.at(key);
    // The type is tested first because get<std::string> on another type throws nlohmann's own
    // exception, which a caller that catches FieldError would miss.
    if (!value.is_string() || hasControlCharacter(value.get<std::string>())) {
        fail(key, "a text without control characters");
    }
    return value.get<std::string>();
}

std::string Fields::identifier(std::string_view key) const {
    if (!has(key)) {
        throw FieldError(path(key) + " is missing");
    }
    const auto& value = value_.at(key);
    if (!value.is_string() || value.get<std::string>().empty() ||
        hasControlCharacter(value.get<std::string>())) {
        fail(key, "a text that is not empty and has no control characters");
    }
    return value.get<std::string>();
}

std::optional<std::string> Fields::identifierOrNull(std::string_view key) const {
    if (!has(key) || value_.at(key).is_null()) {
        return std::nullopt;
    }
    return identifier(key);
}

std::string Fields::identifierIn(const json& list, std::size_t index, const std::string& listPath) {
    const auto& value = list.at(index);
    if (!value.is_string() || value.get<std::string>().empty() ||
        hasControlCharacter(value.get<std::string>())) {
        refuse(listPath + "[" + std::to_string(index) + "]",
               "a text that is not empty and has no control characters", value);
    }
    return value.get<std::string>();
}

std::optional<std::string> Fields::choice(std::string_view key,
                                          std::initializer_list<std::string_view> choices) const {
    if (!has(key)) {
        return std::nullopt;
    }
    const auto& value = value_.at(key);
    if (!value.is_string() ||
        std::find(choices.begin(), choices.end(), value.get<std::string>()) == choices.end()) {
        std::string expected;
        // Three choices read as "ansi", "iso" or "jis", and two as "allow" or "deny".
        for (std::size_t i = 0; i < choices.size(); ++i) {
            expected += i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ";
            expected += "\"" + std::string(choices.begin()[i]) + "\"";
        }
        fail(key, expected);
    }
    return value.get<std::string>();
}

std::optional<std::int64_t> Fields::wholeNumber(std::string_view key, std::int64_t least, std::int64_t most,
                                                std::string_view unit) const {
    if (!has(key)) {
        return std::nullopt;
    }
    const auto& value = value_.at(key);
    const std::string expected = "a whole number " + rangeText(least, most, unit);
    // Unsigned values above the signed range are out of every range a field has.
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() &&
         value.get<json::number_unsigned_t>() > static_cast<json::number_unsigned_t>(most))) {
        fail(key, expected);
    }
    // An unsigned value is no larger than `most` by now, so it fits the signed type. The range is
    // checked in 64 bits, before the template whole narrows the result: 4294968296 cut to 32 bits
    // would be 1000, which looks like a valid rate.
    const auto number = value.is_number_unsigned()
                            ? static_cast<std::int64_t>(value.get<json::number_unsigned_t>())
                            : value.get<std::int64_t>();
    if (number < least || number > most) {
        fail(key, expected);
    }
    return number;
}

std::optional<double> Fields::number(std::string_view key, double least, double most,
                                     std::string_view unit) const {
    if (!has(key)) {
        return std::nullopt;
    }
    const auto& value = value_.at(key);
    if (!value.is_number()) {
        fail(key, "a number " + rangeText(least, most, unit));
    }
    const auto number = value.get<double>();
    // Negating the whole condition also refuses a NaN, for which every comparison is false. Both
    // ends belong to the range, so a caller that cannot take 0 refuses it itself.
    if (!(number >= least && number <= most)) {
        fail(key, "a number " + rangeText(least, most, unit));
    }
    return number;
}

const json* Fields::list(std::string_view key) const {
    if (!has(key)) {
        return nullptr;
    }
    if (!value_.at(key).is_array()) {
        fail(key, "a list");
    }
    return &value_.at(key);
}

std::optional<Fields> Fields::object(std::string_view key,
                                     std::initializer_list<std::string_view> known) const {
    if (!has(key)) {
        return std::nullopt;
    }
    // The constructor does the checking, and the extended path lets errors inside the object name
    // it in full, as in "screen.width".
    return Fields(value_.at(key), path(key), known);
}

} // namespace sim::driver
