// The one reader of the driver's numbers: script words and machine-file values are checked against
// the range of what they set before they are narrowed to it. Any thread; the functions keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim::driver {

// How a text reads as a number.
enum class NumberReading { number, notANumber, outOfRange };

// A whole number: an optional sign and decimal digits, nothing else. `outOfRange` when the digits do
// not fit 64 bits.
NumberReading readWholeNumber(std::string_view text, std::int64_t& value);
// A real: decimal digits with an optional sign, fraction and exponent. `outOfRange` when its
// magnitude is too large or too small for a double; "inf" and "nan" are not numbers here.
NumberReading readReal(std::string_view text, double& value);

// The text of a range for messages: "between 0 and 86400", or with a unit
// ("between 125 and 8000 reports a second").
std::string rangeText(std::int64_t least, std::int64_t most, std::string_view unit = {});
std::string rangeText(double least, double most, std::string_view unit = {});

// `text` as any 64-bit whole number or any finite real, or a CommandError that names it: "\"x\" is not
// a whole number (N)", "\"1e400\" is out of the range of numbers (DY)".
std::int64_t wholeNumberArgument(std::string_view text, std::string_view name);
double realArgument(std::string_view text, std::string_view name);
// `text` as a whole number from `least` to `most`, or a CommandError that names it: "\"x\" is not a
// whole number (COUNT)", "COUNT must be between 1 and 100000, not \"0\"".
std::int64_t wholeNumberArgument(std::string_view text, std::string_view name, std::int64_t least,
                                 std::int64_t most, std::string_view unit = {});
// `text` as a real from `least` to `most`, or a CommandError that names it.
double realArgument(std::string_view text, std::string_view name, double least, double most,
                    std::string_view unit = {});

} // namespace sim::driver
