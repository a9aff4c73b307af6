// The keyboard input sources of the session: the current keyboard layout and the properties of an
// input source. Any thread.
#pragma once

#include "Platform/CoreFoundation/CFBase.hpp"
#include "Platform/CoreFoundation/CFData.hpp"

#include <memory>
#include <optional>
#include <string_view>

// One input source; the same source is the same object for as long as anyone holds it.
class TISInputSource;
using TISInputSourceRef = std::shared_ptr<TISInputSource>;

// The selected keyboard layout; none when the session has no keyboard layout.
TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource();
// The selected keyboard layout when it can type ASCII, else the layout the system types ASCII with
// (the U.S. layout beside a Cyrillic one); none when the session has no keyboard layout.
TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource();

// The properties an input source is asked for. Each key is a type of its own, so that each property
// comes back as its own type.
struct TISPropertyUnicodeKeyLayoutDataKey {};
struct TISPropertyInputSourceIDKey {};
struct TISPropertyLocalizedNameKey {};
// The layout bytes UCKeyTranslate reads (see UnicodeUtilities.hpp).
inline constexpr TISPropertyUnicodeKeyLayoutDataKey kTISPropertyUnicodeKeyLayoutData{};
// "com.apple.keylayout.US".
inline constexpr TISPropertyInputSourceIDKey kTISPropertyInputSourceID{};
// "U.S.".
inline constexpr TISPropertyLocalizedNameKey kTISPropertyLocalizedName{};

// None for no source and for a source without Unicode layout data. The bytes are made once per source.
CFDataRef TISGetInputSourceProperty(const TISInputSourceRef& source, TISPropertyUnicodeKeyLayoutDataKey key);
// None for no source.
std::optional<CFStringRef> TISGetInputSourceProperty(const TISInputSourceRef& source,
                                                     TISPropertyInputSourceIDKey key);
std::optional<CFStringRef> TISGetInputSourceProperty(const TISInputSourceRef& source,
                                                     TISPropertyLocalizedNameKey key);

// The distributed notification posted after another keyboard input source was selected.
inline constexpr std::string_view kTISNotifySelectedKeyboardInputSourceChanged =
    "com.apple.Carbon.TISNotifySelectedKeyboardInputSourceChanged";
