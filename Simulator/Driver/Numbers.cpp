/*
 * Turns text into 64-bit whole numbers and doubles in two layers. The readers only sort a text
 * into number, not a number or out of range; `checked` runs one of them, applies the caller's
 * limits, if there are any, and turns a refusal into a CommandError that quotes the text and names
 * the argument. The public argument functions differ only in the reader, the noun and the limits
 * they hand to `checked`.
 */
#include "Simulator/Driver/Numbers.hpp"

#include "Support/PropertyList.hpp"

#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Driver/ScriptLines.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

namespace sim::driver {

NumberReading readWholeNumber(std::string_view text, std::int64_t& value) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    // Only digits may follow the one sign, so "+-5", "1.0" and a text with blanks are refused
    // before from_chars sees them.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return NumberReading::notANumber;
    }
    // The sign goes with the digits, so that the smallest number reads without overflow.
    const char* begin = text.data() + (text.front() == '+' ? 1 : 0);
    // from_chars takes a minus but no plus, so only a plus is stepped over: "-5" goes in whole,
    // "+5" as "5".
    const auto result = std::from_chars(begin, text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        return NumberReading::outOfRange;
    }
    return result.ec == std::errc() ? NumberReading::number : NumberReading::notANumber;
}

// A refused text may still have changed `value`: "1.5x" stores 1.5 before the leftover x is found.
// Go by the result, not by `value`.
NumberReading readReal(std::string_view text, double& value) {
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        rest.remove_prefix(1);
    }
    // Digits or a point first: from_chars would also take "inf", "nan" and a second sign.
    if (rest.empty() || !(std::isdigit(static_cast<unsigned char>(rest.front())) || rest.front() == '.')) {
        return NumberReading::notANumber;
    }
    const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // The text must be used up to its end, which refuses "12abc" and "1e". The end is tested
    // before the range, so "1e400x" is not a number rather than out of range.
    if (result.ptr != rest.data() + rest.size() ||
        (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
        return NumberReading::notANumber;
    }
    // Too large or too small for a double (1e400, 1e-400): no command means either.
    if (result.ec == std::errc::result_out_of_range) {
        return NumberReading::outOfRange;
    }
    // The sign was cut off above, so the magnitude is read first and negated here: "-2.5" is read
    // as 2.5.
    if (text.front() == '-') {
        value = -value;
    }
    return std::isfinite(value) ? NumberReading::number : NumberReading::outOfRange;
}

namespace {

std::string between(const std::string& least, const std::string& most, std::string_view unit) {
    return "between " + least + " and " + most + (unit.empty() ? "" : " " + std::string(unit));
}

} // namespace

std::string rangeText(std::int64_t least, std::int64_t most, std::string_view unit) {
    return between(std::to_string(least), std::to_string(most), unit);
}

std::string rangeText(double least, double most, std::string_view unit) {
    return between(shortestReal(least), shortestReal(most), unit);
}

namespace {

// `text` read by `read` as a `kind` ("whole number", "number"), within [least, most] when a range is
// given; a CommandError that names the argument otherwise.
template <typename Number>
Number checked(std::string_view text, std::string_view name, NumberReading (*read)(std::string_view, Number&),
               std::string_view kind, std::optional<std::pair<Number, Number>> range, std::string_view unit) {
    Number value{};
    const auto reading = read(text, value);
    if (reading == NumberReading::notANumber) {
        throw CommandError(quotedWord(text) + " is not a " + std::string(kind) + " (" + std::string(name) +
                           ")");
    }
    if (!range && reading == NumberReading::outOfRange) {
        throw CommandError(quotedWord(text) + " is out of the range of " + std::string(kind) + "s (" +
                           std::string(name) + ")");
    }
    // The limits themselves are allowed. A text too big for the type gets the same message as one
    // outside the limits, and is tested first because `value` then holds no reading of it:
    // 99999999999999999999 for 1 to 100000 gives "must be between 1 and 100000".
    if (range && (reading == NumberReading::outOfRange || value < range->first || value > range->second)) {
        throw CommandError(std::string(name) + " must be " + rangeText(range->first, range->second, unit) +
                           ", not " + quotedWord(text));
    }
    return value;
}

} // namespace

std::int64_t wholeNumberArgument(std::string_view text, std::string_view name) {
    return checked<std::int64_t>(text, name, readWholeNumber, "whole number", std::nullopt, {});
}

std::int64_t wholeNumberArgument(std::string_view text, std::string_view name, std::int64_t least,
                                 std::int64_t most, std::string_view unit) {
    return checked<std::int64_t>(text, name, readWholeNumber, "whole number", std::pair{least, most}, unit);
}

double realArgument(std::string_view text, std::string_view name) {
    return checked<double>(text, name, readReal, "number", std::nullopt, {});
}

double realArgument(std::string_view text, std::string_view name, double least, double most,
                    std::string_view unit) {
    return checked<double>(text, name, readReal, "number", std::pair{least, most}, unit);
}

} // namespace sim::driver
