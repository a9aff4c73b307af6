// The root object and what key-value observation hands to an observer. Any thread: an observation
// arrives on whatever thread noticed the change.
#pragma once

#include "Platform/CoreFoundation/CFPropertyList.hpp"

#include <map>
#include <optional>
#include <string>
#include <variant>

using NSInteger = long;

// The null object: what a change dictionary holds where a value is not there (a removed key).
class NSNull {
public:
    static NSNull null() { return {}; }
    friend bool operator==(NSNull, NSNull) { return true; }
};

// An object of a change dictionary: a property-list value, or the null object.
using NSKeyValueChangeObject = std::variant<NSNull, CFPropertyList>;
using NSKeyValueChangeKey = std::string;
// What changed, by the keys below.
using NSKeyValueChangeDictionary = std::map<NSKeyValueChangeKey, NSKeyValueChangeObject, std::less<>>;

// The kind of change, a number (always `NSKeyValueChangeSetting` for a value that was set or removed).
inline const NSKeyValueChangeKey NSKeyValueChangeKindKey = "kind";
// The new value, when the observer asked for it: the null object when the key was removed.
inline const NSKeyValueChangeKey NSKeyValueChangeNewKey = "new";
// The old value, when the observer asked for it: the null object when there was none.
inline const NSKeyValueChangeKey NSKeyValueChangeOldKey = "old";

enum NSKeyValueChange : int { NSKeyValueChangeSetting = 1 };

// What an observer asks to be told, as a bit set.
using NSKeyValueObservingOptions = unsigned;
inline constexpr NSKeyValueObservingOptions NSKeyValueObservingOptionNew = 0x01;
inline constexpr NSKeyValueObservingOptions NSKeyValueObservingOptionOld = 0x02;
// One call at once, as the observer is added.
inline constexpr NSKeyValueObservingOptions NSKeyValueObservingOptionInitial = 0x04;
// A call before each change as well as after it: not modelled, refused when asked for.
inline constexpr NSKeyValueObservingOptions NSKeyValueObservingOptionPrior = 0x08;

class NSObject {
public:
    virtual ~NSObject() = default;

    // Called for each change of a key path the object observes; `object` is the observed object and
    // `context` what was given when the observation was added. Does nothing unless overridden.
    virtual void observeValueForKeyPath(const std::optional<std::string>& /*keyPath*/, const void* /*object*/,
                                        const NSKeyValueChangeDictionary& /*change*/, void* /*context*/) {}
};
