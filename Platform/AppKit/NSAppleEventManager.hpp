// The Apple event being handled, as the application object hands it out while it handles it (the
// open-application event during launching). Main thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

using OSType = std::uint32_t;
using AEKeyword = std::uint32_t;

// A four-character code ('prdt') as the 32-bit number the Apple event manager uses.
constexpr OSType fourCharCode(std::string_view code) {
    OSType value = 0;
    for (const char c : code) {
        value = (value << 8U) | static_cast<unsigned char>(c);
    }
    return value;
}

inline constexpr AEKeyword keyAEPropData = fourCharCode("prdt");
inline constexpr OSType keyAELaunchedAsLogInItem = fourCharCode("lgit");
inline constexpr OSType kAEOpenApplication = fourCharCode("oapp");

class NSAppleEventDescriptor {
public:
    // An event of the given kind, with enumerated parameters by keyword.
    explicit NSAppleEventDescriptor(OSType eventID, std::map<AEKeyword, OSType> parameters = {})
        : code_(eventID), parameters_(std::move(parameters)) {}

    // The parameter under `keyword`, as an enumeration descriptor; none when the event has none.
    std::optional<NSAppleEventDescriptor> paramDescriptorForKeyword(AEKeyword keyword) const {
        const auto found = parameters_.find(keyword);
        if (found == parameters_.end()) {
            return std::nullopt;
        }
        return NSAppleEventDescriptor(found->second);
    }
    // The enumeration code an enumeration descriptor holds (for an event: its kind).
    OSType enumCodeValue() const { return code_; }

private:
    OSType code_;
    std::map<AEKeyword, OSType> parameters_;
};

class NSAppleEventManager {
public:
    static NSAppleEventManager& sharedAppleEventManager();

    // None while no Apple event is being handled.
    const std::optional<NSAppleEventDescriptor>& currentAppleEvent() const { return current_; }
    // For the application object: the event it handles now, or none when it is done with it.
    void setCurrentAppleEvent(std::optional<NSAppleEventDescriptor> event) { current_ = std::move(event); }

private:
    std::optional<NSAppleEventDescriptor> current_;
};
