// The numbered fields of an input event: a plain value that any thread may hold; one event is used by
// one thread at a time.
#pragma once

#include <array>
#include <bit>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <limits>

// Every field keeps the last value set, as an integer or as a double; reading it the other way
// converts (a double read as an integer is cut towards zero and saturates, not a number reads 0).
// Setting one field never changes another. Fields not set read 0.
//
// The accessors are inline, so that a tap reads and writes a field at the cost of a struct access.
class EventFields {
public:
    // Field numbers below this are kept; a higher one is a call the machine does not model.
    static constexpr std::uint32_t fieldCount = 256;

    std::int64_t integerField(std::uint32_t field) const {
        check(field);
        return doubles_[field] ? integerOf(std::bit_cast<double>(values_[field]))
                               : static_cast<std::int64_t>(values_[field]);
    }
    double doubleField(std::uint32_t field) const {
        check(field);
        return doubles_[field] ? std::bit_cast<double>(values_[field])
                               : static_cast<double>(static_cast<std::int64_t>(values_[field]));
    }
    void setIntegerField(std::uint32_t field, std::int64_t value) {
        check(field);
        values_[field] = static_cast<std::uint64_t>(value);
        doubles_[field] = false;
        markWritten(field);
    }
    void setDoubleField(std::uint32_t field, double value) {
        check(field);
        values_[field] = std::bit_cast<std::uint64_t>(value);
        doubles_[field] = true;
        markWritten(field);
    }

    // Every field back to 0, in place: only the fields ever written are touched, so that storage
    // reused event after event costs what its events set, not the whole table.
    void clearFields() {
        for (std::size_t word = 0; word < written_.size(); ++word) {
            for (std::uint64_t bits = written_[word]; bits != 0; bits &= bits - 1) {
                values_[word * 64 + static_cast<std::size_t>(std::countr_zero(bits))] = 0;
            }
            written_[word] = 0;
        }
        doubles_.reset();
    }

    // A copy costs what the source's fields written are, not the whole table: only those are copied,
    // and what the destination had written is cleared first (every other field holds 0 on both sides).
    // Events are copied on every road they travel (posted, held for a tap, kept), thousands a second.
    EventFields() = default;
    EventFields(const EventFields& other) : doubles_(other.doubles_), written_(other.written_) {
        copyWrittenFrom(other);
    }
    EventFields& operator=(const EventFields& other) {
        if (this != &other) {
            clearFields();
            doubles_ = other.doubles_;
            written_ = other.written_;
            copyWrittenFrom(other);
        }
        return *this;
    }
    ~EventFields() = default;

    // The same values, each stored the same way (the bits of a double, not its value).
    friend bool operator==(const EventFields& a, const EventFields& b) {
        return a.values_ == b.values_ && a.doubles_ == b.doubles_;
    }

private:
    static void check(std::uint32_t field) {
        if (field >= fieldCount) [[unlikely]] {
            fieldNotModelled(field);
        }
    }
    // Stops the process with a message naming the field.
    [[noreturn]] static void fieldNotModelled(std::uint32_t field);
    // A double as an integer field reads it: cut towards zero, saturating at the ends, 0 for not a
    // number.
    static std::int64_t integerOf(double value) {
        // 2^63 is exact as a double; every double below it in magnitude converts without overflow.
        constexpr double limit = 9223372036854775808.0;
        if (std::isnan(value)) {
            return 0;
        }
        if (value >= limit) {
            return std::numeric_limits<std::int64_t>::max();
        }
        if (value <= -limit) {
            return std::numeric_limits<std::int64_t>::min();
        }
        return static_cast<std::int64_t>(value);
    }

    std::array<std::uint64_t, fieldCount> values_{}; // an integer, or the bits of a double
    std::bitset<fieldCount> doubles_;                // which values are doubles
    // Which values were written since the fields were last cleared (some may hold 0 again); every
    // other value is 0 and no double.
    std::array<std::uint64_t, fieldCount / 64> written_{};

    void copyWrittenFrom(const EventFields& other) {
        for (std::size_t word = 0; word < written_.size(); ++word) {
            for (std::uint64_t bits = other.written_[word]; bits != 0; bits &= bits - 1) {
                const std::size_t field = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                values_[field] = other.values_[field];
            }
        }
    }

    void markWritten(std::uint32_t field) { written_[field / 64] |= std::uint64_t{1} << (field % 64); }
};
