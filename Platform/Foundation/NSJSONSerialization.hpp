// JSON from Foundation objects: a dictionary or an array of strings, numbers, booleans, arrays and
// dictionaries (property-list values other than data). Any thread.
#pragma once

#include "Platform/CoreFoundation/CFPropertyList.hpp"
#include "Platform/Foundation/NSData.hpp"
#include "Platform/Foundation/NSError.hpp"

#include <optional>

using NSJSONWritingOptions = unsigned long;
inline constexpr NSJSONWritingOptions NSJSONWritingPrettyPrinted = 1; // indented, one value a line
inline constexpr NSJSONWritingOptions NSJSONWritingSortedKeys = 2;    // keys ascending at every level

class NSJSONSerialization {
public:
    // Whether `object` can be written: a dictionary or array at the top, no data, finite numbers, UTF-8
    // texts.
    static bool isValidJSONObject(const CFPropertyList& object);
    // The JSON text of `object` as UTF-8; none, with `error` set when it is given, for an object that
    // cannot be written. Integers are written as integers and reals as reals.
    static std::optional<NSData> dataWithJSONObject(const CFPropertyList& object,
                                                    NSJSONWritingOptions options,
                                                    std::optional<NSError>* error);
};
