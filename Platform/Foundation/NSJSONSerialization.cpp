/*
 * Turns a property list into JSON text in two steps: a recursive conversion builds a JSON
 * document, then the document is written out as bytes. A value that JSON cannot hold stops the
 * conversion, and its reason travels back up as a string to become the NSError. The validity check
 * runs the same two steps and drops the result, so the two answers cannot disagree.
 */
#include "Platform/Foundation/NSJSONSerialization.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace {

constexpr long propertyListWriteInvalidError = 3851;

// The JSON value of a property-list value; the reason it cannot be one otherwise.
std::optional<std::string> convert(const CFPropertyList& value, nlohmann::json& out) {
    switch (value.kind()) {
    case CFPropertyList::Kind::boolean:
        out = *value.boolean();
        return std::nullopt;
    case CFPropertyList::Kind::integer:
        // The large form is asked for first; integer() is dereferenced only when there is none.
        if (const auto* large = value.largeInteger()) {
            out = *large;
        } else {
            out = *value.integer();
        }
        return std::nullopt;
    case CFPropertyList::Kind::real:
        // JSON has no NaN or infinity, and the library would write them as null without complaint,
        // so they are refused here.
        if (!std::isfinite(*value.real())) {
            return std::string("Invalid number value (") + (std::isnan(*value.real()) ? "NaN" : "infinite") +
                   ") in JSON write";
        }
        out = *value.real();
        return std::nullopt;
    case CFPropertyList::Kind::string:
        out = *value.string();
        return std::nullopt;
    case CFPropertyList::Kind::data:
        return std::string("Invalid type in JSON write (NSData)");
    case CFPropertyList::Kind::date:
        return std::string("Invalid type in JSON write (NSDate)");
    case CFPropertyList::Kind::array:
        // Set before the loop so that an empty array becomes [] and not null, the value of a fresh
        // document.
        out = nlohmann::json::array();
        for (const auto& element : *value.array()) {
            nlohmann::json converted;
            // The first bad element ends the whole conversion. What was built so far stays in
            // `out`, so callers must use it only when no reason is returned.
            if (auto problem = convert(element, converted)) {
                return problem;
            }
            out.push_back(std::move(converted));
        }
        return std::nullopt;
    case CFPropertyList::Kind::dictionary:
        // Objects keep their keys in ascending order, which is also the sorted order.
        out = nlohmann::json::object();
        for (const auto& [key, element] : *value.dictionary()) {
            nlohmann::json converted;
            if (auto problem = convert(element, converted)) {
                return problem;
            }
            out[key] = std::move(converted);
        }
        return std::nullopt;
    }
    return std::string("Invalid type in JSON write");
}

std::optional<std::string> problemOf(const CFPropertyList& object, nlohmann::json& out) {
    // A bare string or number is refused only at the top level; inside a container the conversion
    // accepts it.
    if (object.kind() != CFPropertyList::Kind::array && object.kind() != CFPropertyList::Kind::dictionary) {
        return std::string("Invalid top-level type in JSON write");
    }
    return convert(object, out);
}

} // namespace

bool NSJSONSerialization::isValidJSONObject(const CFPropertyList& object) {
    // Writing the text as well as converting is needed here, because badly encoded strings show up
    // only then.
    return dataWithJSONObject(object, 0, nullptr).has_value();
}

std::optional<NSData> NSJSONSerialization::dataWithJSONObject(const CFPropertyList& object,
                                                              NSJSONWritingOptions options,
                                                              std::optional<NSError>* error) {
    nlohmann::json document;
    auto problem = problemOf(object, document);
    if (!problem) {
        try {
            const bool pretty = (options & NSJSONWritingPrettyPrinted) != 0;
            // An indent of 2 puts members on lines of their own; -1 gives the compact form, for
            // example {"a":1}.
            return NSData(document.dump(pretty ? 2 : -1));
        } catch (const nlohmann::json::type_error&) {
            // The library checks UTF-8 when it writes the text, not when a string is stored, so a
            // bad string or key passes the conversion and throws in dump.
            problem = "Invalid string (not UTF-8) in JSON write";
        }
    }
    if (error != nullptr) {
        // A reason is set on both ways to this point, by the conversion or by the catch, so the
        // dereference holds.
        error->emplace("NSCocoaErrorDomain", propertyListWriteInvalidError, *problem);
    }
    return std::nullopt;
}
