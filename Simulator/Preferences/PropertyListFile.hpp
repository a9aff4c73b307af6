// Property lists as files: written as XML, read back from XML or binary. Any thread; the
// functions keep no state.
#pragma once

#include "Support/PropertyList.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// The value of an XML or binary property list; none when the bytes are not one, with `problem` (when
// given) saying why.
std::optional<PropertyList> parsePropertyList(std::string_view bytes, std::string* problem = nullptr);

// The value as an XML property list (one that `unstorableReason` accepts), in the layout macOS writes:
// one element a line, indented by tabs. Integers and reals are written in full, reals in their shortest
// form (nan, +infinity, -infinity), dates in whole seconds.
std::string propertyListXML(const PropertyList& value);

// Why the value cannot be stored in an XML property-list file, where every property-list reader can
// read it back: a text or key that is not UTF-8 or holds a character XML does not allow (U+0000 and
// the other control characters but tab, line feed and carriage return), a date outside the years 0000
// to 9999, or nesting deeper than the readers accept; none when it can.
std::optional<std::string> unstorableReason(const PropertyList& value, std::size_t depth = 0);

// Reads a property-list file; none, with `problem` saying why, when it is missing, unreadable or
// damaged.
std::optional<PropertyList> readPropertyListFile(const std::filesystem::path& path, std::string& problem);

} // namespace sim
