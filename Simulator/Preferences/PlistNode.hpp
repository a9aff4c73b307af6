// libplist trees as owned handles, and their conversion to and from property-list values. For the
// simulator's own sources; any thread, each tree belongs to one thread at a time.
#pragma once

#include "Support/PropertyList.hpp"

#include <plist/plist.h>

#include <memory>
#include <optional>
#include <string_view>

namespace sim {

struct PlistFree {
    void operator()(void* node) const { plist_free(node); }
};
// One libplist tree, freed with its owner.
using PlistNode = std::unique_ptr<void, PlistFree>;

// The tree of an XML or binary property list; null when the bytes are not one.
PlistNode parsePlist(std::string_view bytes);
// The tree as XML text.
std::string plistXML(plist_t node);
// A new tree holding `value`. Integers are kept as libplist's 64-bit integers, negative ones included.
PlistNode toPlist(const PropertyList& value);
// The value of a tree; none for kinds the value type does not hold (dates, keyed-archive UIDs).
std::optional<PropertyList> fromPlist(plist_t node);

} // namespace sim
