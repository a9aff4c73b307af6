// Property-list values, usable from any thread: values are immutable, so copies may share storage.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

class PropertyList;

using PropertyListArray = std::vector<PropertyList>;
using PropertyListDictionary = std::map<std::string, PropertyList, std::less<>>;
using PropertyListData = std::vector<std::uint8_t>;

// A moment, as seconds since 2001-01-01 00:00:00 UTC (negative before it); always finite.
struct PropertyListDate {
    double secondsSince2001 = 0;
    friend bool operator==(const PropertyListDate&, const PropertyListDate&) = default;
};

// One property-list value: boolean, integer or real number, string, data, date, array or dictionary.
// Integers run from -2^63 to 2^64 - 1, as the file formats hold them.
//
// A value never changes once made. Its data, arrays and dictionaries are held in storage that every
// copy shares, so copying a value (reading a property, recording a write) costs a reference count,
// however large the value, and never allocates.
//
// Equality is the object equality the frameworks use for these values: numbers (booleans included)
// compare by value whatever their storage, strings and data by content, arrays element by element and
// dictionaries key by key.
class PropertyList {
public:
    enum class Kind { boolean, integer, real, string, data, array, dictionary, date };

    PropertyList(bool value) : value_(value) {}
    template <std::integral Integer>
    requires(!std::same_as<Integer, bool>) PropertyList(Integer value) : value_(std::int64_t{0}) {
        if constexpr (std::is_unsigned_v<Integer> && sizeof(Integer) >= sizeof(std::int64_t)) {
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                value_ = LargeInteger{static_cast<std::uint64_t>(value)};
                return;
            }
        }
        value_ = static_cast<std::int64_t>(value);
    }
    PropertyList(double value) : value_(value) {}
    PropertyList(std::string value) : value_(std::move(value)) {}
    PropertyList(std::string_view value) : value_(std::string(value)) {}
    PropertyList(const char* value) : value_(std::string(value)) {}
    PropertyList(PropertyListData value) : value_(Shared<PropertyListData>(std::move(value))) {}
    PropertyList(PropertyListArray value) : value_(Shared<PropertyListArray>(std::move(value))) {}
    PropertyList(PropertyListDictionary value) : value_(Shared<PropertyListDictionary>(std::move(value))) {}
    PropertyList(PropertyListDate value) : value_(value) {}

    Kind kind() const {
        return std::holds_alternative<LargeInteger>(value_) ? Kind::integer
                                                            : static_cast<Kind>(value_.index());
    }
    bool isBoolean() const { return kind() == Kind::boolean; }
    // Integers and reals; booleans are numbers only for equality, as with the frameworks' objects.
    bool isNumber() const { return kind() == Kind::integer || kind() == Kind::real; }
    bool isString() const { return kind() == Kind::string; }

    const bool* boolean() const { return std::get_if<bool>(&value_); }
    // An integer from -2^63 to 2^63 - 1; null for every other value, larger integers included.
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value_); }
    // An integer from 2^63 to 2^64 - 1; null for every other value.
    const std::uint64_t* largeInteger() const {
        const auto* large = std::get_if<LargeInteger>(&value_);
        return large != nullptr ? &large->value : nullptr;
    }
    const double* real() const { return std::get_if<double>(&value_); }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const PropertyListData* data() const { return shared<PropertyListData>(); }
    const PropertyListArray* array() const { return shared<PropertyListArray>(); }
    const PropertyListDictionary* dictionary() const { return shared<PropertyListDictionary>(); }
    const PropertyListDate* date() const { return std::get_if<PropertyListDate>(&value_); }

    // The value of a boolean or a number as a double; none for every other kind.
    std::optional<double> numberValue() const;

    // Old-style property-list text, as `defaults read` prints it: booleans as 1 and 0, reals in their
    // shortest form, strings quoted where they need it. Multi-line for arrays and dictionaries.
    std::string description() const;
    // The same on one line, for log lines and test messages.
    std::string compactDescription() const;

    friend bool operator==(const PropertyList& a, const PropertyList& b);

private:
    // An integer above the 64-bit signed range; smaller ones are always held as std::int64_t.
    struct LargeInteger {
        std::uint64_t value = 0;
        friend bool operator==(const LargeInteger&, const LargeInteger&) = default;
    };

    // Storage that copies share. Never empty: a moved-from value still holds its storage, so it reads
    // as it did (moving is a copy of the reference). Two values that share storage are equal without a
    // look at their elements, unless an element is not a number (which equals nothing, itself included).
    template <typename T>
    class Shared {
    public:
        explicit Shared(T value) : storage_(std::make_shared<const Stored>(std::move(value))) {}
        Shared(const Shared&) noexcept = default;
        Shared(Shared&& other) noexcept : storage_(other.storage_) {}
        Shared& operator=(const Shared&) noexcept = default;
        Shared& operator=(Shared&& other) noexcept {
            storage_ = other.storage_;
            return *this;
        }
        ~Shared() = default;

        const T& get() const { return storage_->value; }
        bool equalsItself() const { return storage_->equalsItself; }
        friend bool operator==(const Shared& a, const Shared& b) {
            return (a.storage_ == b.storage_ && a.equalsItself()) || a.get() == b.get();
        }

    private:
        struct Stored {
            explicit Stored(T content)
                : value(std::move(content)), equalsItself(PropertyList::equalsItself(value)) {}
            T value;
            bool equalsItself;
        };
        std::shared_ptr<const Stored> storage_;
    };

    // Whether a value equals itself: false when it is, or holds, a real that is not a number.
    bool equalsItself() const;
    static bool equalsItself(const PropertyListData& data);
    static bool equalsItself(const PropertyListArray& array);
    static bool equalsItself(const PropertyListDictionary& dictionary);

    template <typename T>
    const T* shared() const {
        const auto* found = std::get_if<Shared<T>>(&value_);
        return found != nullptr ? &found->get() : nullptr;
    }

    void describe(std::string& out, int indent, bool multiLine) const;

    std::variant<bool, std::int64_t, double, std::string, Shared<PropertyListData>, Shared<PropertyListArray>,
                 Shared<PropertyListDictionary>, PropertyListDate, LargeInteger>
        value_;
};

std::ostream& operator<<(std::ostream& out, const PropertyList& value);

// A text as a terminal may show it: control characters other than newline and tab, and bytes that
// are not UTF-8, escaped as `description` escapes them (\033, \U009B, \xff).
std::string printableText(std::string_view text);

// Shortest text that reads back as the same double ("0.6875", "1", "0.1").
std::string shortestReal(double value);

// A date as the file formats write it, "2024-05-01T12:00:00Z" (whole seconds, rounded down), for the
// years 0000 to 9999; none for a date outside them.
std::optional<std::string> iso8601Date(PropertyListDate date);
// The date of such a text; none when it is not one.
std::optional<PropertyListDate> dateFromIso8601(std::string_view text);

// A moment written "YYYY-MM-DDTHH:MM:SS" and then "Z" (UTC) or, with `offsets`, "+HH:MM" or "-HH:MM"
// (its offset from UTC, at most 14 hours): the moment itself and the offset it was written with.
struct Iso8601Moment {
    PropertyListDate date;
    int utcOffsetSeconds = 0;
};
std::optional<Iso8601Moment> momentFromIso8601(std::string_view text, bool offsets);
