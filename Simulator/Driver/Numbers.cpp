#include "Simulator/Driver/Numbers.hpp"

#include "Support/PropertyList.hpp"

#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Driver/ScriptLines.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace sim::driver {

NumberReading readWholeNumber(std::string_view text, std::int64_t& value) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return NumberReading::notANumber;
    }
    // The sign goes with the digits, so that the smallest number reads without overflow.
    const char* begin = text.data() + (text.front() == '+' ? 1 : 0);
    const auto result = std::from_chars(begin, text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        return NumberReading::outOfRange;
    }
    return result.ec == std::errc() ? NumberReading::number : NumberReading::notANumber;
}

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
    if (result.ptr != rest.data() + rest.size() ||
        (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
        return NumberReading::notANumber;
    }
    // Too large or too small for a double (1e400, 1e-400): no command means either.
    if (result.ec == std::errc::result_out_of_range) {
        return NumberReading::outOfRange;
    }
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

std::int64_t wholeNumberArgument(std::string_view text, std::string_view name, std::int64_t least,
                                 std::int64_t most, std::string_view unit) {
    std::int64_t value = 0;
    const auto reading = readWholeNumber(text, value);
    if (reading == NumberReading::notANumber) {
        throw CommandError(quotedWord(text) + " is not a whole number (" + std::string(name) + ")");
    }
    if (reading == NumberReading::outOfRange || value < least || value > most) {
        throw CommandError(std::string(name) + " must be " + rangeText(least, most, unit) + ", not " +
                           quotedWord(text));
    }
    return value;
}

double realArgument(std::string_view text, std::string_view name, double least, double most,
                    std::string_view unit) {
    double value = 0;
    const auto reading = readReal(text, value);
    if (reading == NumberReading::notANumber) {
        throw CommandError(quotedWord(text) + " is not a number (" + std::string(name) + ")");
    }
    if (reading == NumberReading::outOfRange || value < least || value > most) {
        throw CommandError(std::string(name) + " must be " + rangeText(least, most, unit) + ", not " +
                           quotedWord(text));
    }
    return value;
}

} // namespace sim::driver
