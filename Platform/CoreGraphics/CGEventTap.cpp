#include "Platform/CoreGraphics/CGEventTap.hpp"

#include "Platform/CoreFoundation/CFBridge.hpp"
#include "Platform/CoreGraphics/CGBridge.hpp"
#include "Platform/Simulation/FailLoudly.hpp"
#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <string>

// What a tap's port carries to its callback: the callback, its user data, and the one event handle
// that stands for each event in turn.
class CGEventTapProxyData {
public:
    CGEventTapProxyData(CGEventTapCallBack function, void* data) : callback(function), userInfo(data) {}

    // On the tap's thread: the callback sees the window server's copy of the event through the
    // handle, changes it in place or answers another event in its place, or drops it.
    bool deliver(sim::Event& event) {
        if (handle_.use_count() != 1) {
            // The program kept the last event (it holds a copy of its own now): a new handle.
            handle_ = std::make_shared<CGEventHandle>();
        }
        handle_->borrow(event);
        CGEventRef answer = callback(this, static_cast<CGEventType>(event.type), handle_, userInfo);
        const bool passes = answer != nullptr;
        if (answer && answer != handle_) {
            event = dataOf(answer);
        }
        answer.reset();
        if (handle_.use_count() != 1) {
            handle_->keepCopy();
        } else {
            handle_->giveBack();
        }
        return passes;
    }

    const CGEventTapCallBack callback;
    void* const userInfo;

private:
    std::shared_ptr<CGEventHandle> handle_ = std::make_shared<CGEventHandle>();
};

namespace {

sim::WindowServer& windowServer() {
    return sim::Machine::current().part<sim::WindowServer>();
}

const sim::MachPort& portOf(const CFMachPortRef& tap, const char* call) {
    if (!tap) {
        failLoudly(std::string(call) + " called with no port");
    }
    return *tap->port;
}

} // namespace

CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place, CGEventTapOptions options,
                               CGEventMask eventsOfInterest, CGEventTapCallBack callback, void* userInfo) {
    if (tap != kCGSessionEventTap) {
        failLoudly("CGEventTapCreate models session taps only (asked for " +
                   std::to_string(static_cast<unsigned>(tap)) + ")");
    }
    if (callback == nullptr) {
        return nullptr;
    }
    auto proxy = std::make_shared<CGEventTapProxyData>(callback, userInfo);
    const auto placement =
        place == kCGTailAppendEventTap ? sim::TapPlacement::tailAppend : sim::TapPlacement::headInsert;
    const auto listening =
        options == kCGEventTapOptionListenOnly ? sim::TapListening::listenOnly : sim::TapListening::active;
    auto port = windowServer().createTap(placement, listening, eventsOfInterest,
                                         [proxy](sim::Event& event) { return proxy->deliver(event); });
    if (!port) {
        return nullptr;
    }
    return std::make_shared<CFMachPort>(std::move(port));
}

void CGEventTapEnable(const CFMachPortRef& tap, bool enable) {
    windowServer().setTapEnabled(portOf(tap, "CGEventTapEnable"), enable);
}

bool CGEventTapIsEnabled(const CFMachPortRef& tap) {
    return windowServer().isTapEnabled(portOf(tap, "CGEventTapIsEnabled"));
}
