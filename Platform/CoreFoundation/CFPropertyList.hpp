// Property-list values, usable from any thread: each value is a plain, independent copy.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class CFPropertyList;

using CFArray = std::vector<CFPropertyList>;
using CFDictionary = std::map<std::string, CFPropertyList, std::less<>>;
using CFData = std::vector<std::uint8_t>;

// One property-list value: boolean, integer or real number, string, data, array or dictionary.
//
// Equality is the object equality the frameworks use for these values: numbers (booleans included)
// compare by value whatever their storage, strings and data by content, arrays element by element and
// dictionaries key by key.
class CFPropertyList {
public:
    enum class Kind { boolean, integer, real, string, data, array, dictionary };

    CFPropertyList(bool value) : value_(value) {}
    template <std::integral Integer>
    requires(!std::same_as<Integer, bool>) CFPropertyList(Integer value)
        : value_(static_cast<std::int64_t>(value)) {}
    CFPropertyList(double value) : value_(value) {}
    CFPropertyList(std::string value) : value_(std::move(value)) {}
    CFPropertyList(std::string_view value) : value_(std::string(value)) {}
    CFPropertyList(const char* value) : value_(std::string(value)) {}
    CFPropertyList(CFData value) : value_(std::move(value)) {}
    CFPropertyList(CFArray value) : value_(std::move(value)) {}
    CFPropertyList(CFDictionary value) : value_(std::move(value)) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isBoolean() const { return kind() == Kind::boolean; }
    // Integers and reals; booleans are numbers only for equality, as with the frameworks' objects.
    bool isNumber() const { return kind() == Kind::integer || kind() == Kind::real; }
    bool isString() const { return kind() == Kind::string; }

    const bool* boolean() const { return std::get_if<bool>(&value_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value_); }
    const double* real() const { return std::get_if<double>(&value_); }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const CFData* data() const { return std::get_if<CFData>(&value_); }
    const CFArray* array() const { return std::get_if<CFArray>(&value_); }
    const CFDictionary* dictionary() const { return std::get_if<CFDictionary>(&value_); }

    // The value of a boolean or a number as a double; none for every other kind.
    std::optional<double> numberValue() const;

    // Old-style property-list text, as `defaults read` prints it: booleans as 1 and 0, reals in their
    // shortest form, strings quoted where they need it. Multi-line for arrays and dictionaries.
    std::string description() const;
    // The same on one line, for log lines and test messages.
    std::string compactDescription() const;

    friend bool operator==(const CFPropertyList& a, const CFPropertyList& b);

private:
    void describe(std::string& out, int indent, bool multiLine) const;

    std::variant<bool, std::int64_t, double, std::string, CFData, CFArray, CFDictionary> value_;
};

std::ostream& operator<<(std::ostream& out, const CFPropertyList& value);

// Shortest text that reads back as the same double ("0.6875", "1", "0.1").
std::string shortestReal(double value);
