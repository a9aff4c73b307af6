// The two forms of property-list files read into values. For the simulator's own sources; any thread,
// the readers keep no state.
#pragma once

#include "Support/PropertyList.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// Arrays and dictionaries nested deeper than this make a file damaged: no property list of ours comes
// near it, and every reader and writer of values goes down them recursively.
inline constexpr std::size_t deepestPlistNesting = 256;

// The value of a binary ("bplist00") or XML property list; none, with `problem` saying why, when the
// bytes are not one. Every value either form holds is kept: integers from -2^63 to 2^64 - 1, dates
// of any year, keyed-archive UIDs (as the dictionary {CF$UID = n} that the XML form writes for one).
// Text is UTF-8 without U+0000; XML text must also be characters XML allows.
std::optional<PropertyList> parseBinaryPlist(std::string_view bytes, std::string& problem);
std::optional<PropertyList> parseXmlPlist(std::string_view bytes, std::string& problem);

} // namespace sim
