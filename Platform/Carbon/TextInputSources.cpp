/*
 * Hands out keyboard input sources for the current simulated machine and answers property requests
 * about them. Both copy functions ask the machine's KeyboardLayouts for a layout, then look it up
 * by name in a table attached to that machine, so repeated calls for one layout yield the same
 * object. The property overloads are picked by key type at compile time and read from that object;
 * its layout bytes are encoded on the first request and kept with it.
 */
#include "Platform/Carbon/TextInputSources.hpp"

#include "Support/ThreadSafety.hpp"

#include "Platform/Carbon/KeyLayoutBridge.hpp"
#include "Simulator/Input/KeyboardLayouts.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <map>
#include <mutex>
#include <string>

class TISInputSource {
public:
    explicit TISInputSource(std::shared_ptr<const sim::KeyboardLayout> layout) : layout_(std::move(layout)) {}

    const sim::KeyboardLayout& layout() const { return *layout_; }

    const CFDataRef& keyLayoutData() {
        // Threads that ask at the same time wait here for one encoding; once it has returned,
        // later calls get the stored handle without encoding again.
        std::call_once(encoded_, [this] { keyLayoutData_ = keylayout::encode(*layout_); });
        return keyLayoutData_;
    }

private:
    const std::shared_ptr<const sim::KeyboardLayout> layout_;
    std::once_flag encoded_;
    CFDataRef keyLayoutData_;
};

namespace {

// The input source objects of one machine, one per layout, so that a layout's bytes are made once.
class InputSources {
public:
    TISInputSourceRef sourceFor(const std::shared_ptr<const sim::KeyboardLayout>& layout) {
        if (!layout) {
            return nullptr;
        }
        const ScopedLock guard(mutex_);
        // A name seen for the first time gets an empty handle here, filled below under the same
        // lock, so two threads cannot make two sources for one layout.
        auto& source = sources_[layout->name()];
        if (!source) {
            source = std::make_shared<TISInputSource>(layout);
        }
        return source;
    }

private:
    Mutex mutex_;
    std::map<std::string, TISInputSourceRef> sources_ GUARDED_BY(mutex_);
};

InputSources& inputSources(sim::Machine& machine) {
    return machine.attachment<InputSources>([] { return std::make_shared<InputSources>(); });
}

} // namespace

TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource() {
    auto& machine = sim::Machine::current();
    return inputSources(machine).sourceFor(machine.part<sim::KeyboardLayouts>().selected());
}

TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource() {
    auto& machine = sim::Machine::current();
    return inputSources(machine).sourceFor(machine.part<sim::KeyboardLayouts>().selectedASCIICapable());
}

CFDataRef TISGetInputSourceProperty(const TISInputSourceRef& source,
                                    TISPropertyUnicodeKeyLayoutDataKey /*key*/) {
    return source ? source->keyLayoutData() : nullptr;
}

std::optional<CFStringRef> TISGetInputSourceProperty(const TISInputSourceRef& source,
                                                     TISPropertyInputSourceIDKey /*key*/) {
    if (!source) {
        return std::nullopt;
    }
    return source->layout().identifier();
}

std::optional<CFStringRef> TISGetInputSourceProperty(const TISInputSourceRef& source,
                                                     TISPropertyLocalizedNameKey /*key*/) {
    if (!source) {
        return std::nullopt;
    }
    return source->layout().localizedName();
}
