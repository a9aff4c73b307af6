// Property lists as files: XML written through libplist, XML or binary read back. Any thread; the
// functions keep no state.
#pragma once

#include "Support/PropertyList.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// The value of an XML or binary property list; none when the bytes are not one, with `problem` (when
// given) saying why. Dates and other kinds the value type does not hold are left out of the
// containers that hold them.
std::optional<PropertyList> parsePropertyList(std::string_view bytes, std::string* problem = nullptr);

// The value as an XML property list.
std::string propertyListXML(const PropertyList& value);

// Why the value cannot be stored in a property-list file (a text or key with a NUL character in it);
// none when it can.
std::optional<std::string> unstorableReason(const PropertyList& value);

// Reads a property-list file; none, with `problem` saying why, when it is missing, unreadable or
// damaged.
std::optional<PropertyList> readPropertyListFile(const std::filesystem::path& path, std::string& problem);

} // namespace sim
