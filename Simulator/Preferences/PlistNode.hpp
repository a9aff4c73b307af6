// libplist trees as owned handles, and their conversion to and from property-list values. For the
// simulator's own sources; any thread, each tree belongs to one thread at a time.
#pragma once

#include "Support/PropertyList.hpp"

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

struct PlistFree {
    void operator()(void* node) const { plist_free(node); }
};
// One libplist tree, freed with its owner.
using PlistNode = std::unique_ptr<void, PlistFree>;

// Arrays and dictionaries nested deeper than this make a file damaged: no property list of ours comes
// near it, and every reader and writer of trees goes down them recursively.
inline constexpr std::size_t deepestPlistNesting = 256;

// The tree of an XML or binary property list; null when the bytes are not one, with `problem` (when
// given) saying why. The bytes are read by the two readers below, never by libplist's own readers:
// those assert or read out of bounds on some damaged files, and a damaged file must never be fatal.
PlistNode parsePlist(std::string_view bytes, std::string* problem = nullptr);
// The two forms, each built into a tree through libplist's constructors. They accept only what such a
// tree can hold whole: no text or key with the character U+0000, integers of 64 bits, dates of
// 32-bit seconds around 2001.
PlistNode parseBinaryPlist(std::string_view bytes, std::string& problem);
PlistNode parseXmlPlist(std::string_view bytes, std::string& problem);
// A date node for seconds since 2001-01-01 00:00:00 UTC; null when they are not finite or do not fit
// the 32-bit seconds of libplist's date constructor (the years 1933 to 2069).
PlistNode plistDate(double secondsSince2001);

// The tree as XML text.
std::string plistXML(plist_t node);
// A new tree holding `value`. Integers are kept as libplist's 64-bit integers, negative ones included.
PlistNode toPlist(const PropertyList& value);
// The value of a tree; none for kinds the value type does not hold (dates, keyed-archive UIDs).
std::optional<PropertyList> fromPlist(plist_t node);

} // namespace sim
