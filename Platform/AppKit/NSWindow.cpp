/*
 * Keeps a window's properties on the AppKit side and reports them to the simulated machine's
 * ProgramWindows as whole records. Setters that alter what the screen shows store the value first
 * and then call updateScreen, which sends a fresh record. orderFrontRegardless adds the window to
 * a list that owns it while it is shown, and close takes it off that list. The window's id ties
 * its records, its visibility and its closing together.
 */
#include "Platform/AppKit/NSWindow.hpp"

#include "Platform/AppKit/AppKitBridge.hpp"
#include "Platform/Simulation/FailLoudly.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Appearance.hpp"
#include "Simulator/System/ProgramWindows.hpp"
#include "Simulator/System/Screen.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

class NSWindow::Implementation {
public:
    int id = 0;
    std::string title;
    NSWindowLevel level = NSNormalWindowLevel;
    NSWindowStyleMask style = NSWindowStyleMaskBorderless;
    // Includes the title bar, so its height exceeds the content view's by titleBarHeight(style).
    NSRect frame{};
    // Never null once the constructor is done: setContentView refuses null, and recordOf
    // dereferences it unchecked.
    std::shared_ptr<NSView> contentView;
    bool releasedWhenClosed = true;
};

namespace {

// The windows on the screen: the window server keeps each alive until it is closed.
class WindowsOnScreen {
public:
    std::vector<std::shared_ptr<NSWindow>> windows;
};

// The list is attached to the current machine instead of being a static variable, so shown windows
// belong to the machine they were shown on.
WindowsOnScreen& onScreen() {
    return sim::Machine::current().attachment<WindowsOnScreen>(
        [] { return std::make_shared<WindowsOnScreen>(); });
}

sim::ProgramWindows& programWindows() {
    return sim::Machine::current().part<sim::ProgramWindows>();
}

CGFloat titleBarHeight(NSWindowStyleMask style) {
    return (style & NSWindowStyleMaskTitled) != 0 ? sim::appearance::titleBarHeight : 0;
}

// The caller passes `panel` because isPanel() is a protected member of NSWindow, out of reach for
// a free function.
sim::WindowRecord recordOf(const NSWindow::Implementation& window, bool panel) {
    sim::WindowRecord record;
    record.id = window.id;
    record.title = window.title;
    record.level = static_cast<int>(window.level);
    record.frame = appkit::toSim(window.frame);
    record.titled = (window.style & NSWindowStyleMaskTitled) != 0;
    record.closable = (window.style & NSWindowStyleMaskClosable) != 0;
    record.panel = panel;
    record.content = appkit::nodeOf(*window.contentView);
    return record;
}

} // namespace

NSWindow::NSWindow(NSRect contentRect, NSWindowStyleMask style, NSBackingStoreType backing, bool /*defer*/)
    : implementation_(std::make_unique<Implementation>()) {
    appkit::requireMainThread("NSWindow");
    if (backing != NSBackingStoreBuffered) {
        failLoudly("only buffered window backing is modelled");
    }
    auto& self = *implementation_;
    self.id = programWindows().newWindow();
    self.style = style;
    self.frame = contentRect;
    // The origin is the bottom left corner, so adding height puts the title bar above the content
    // and leaves the origin alone. A titled window with 300 by 200 content at (50, 60) keeps (50,
    // 60) and becomes 200 plus the bar high.
    self.frame.size.height += titleBarHeight(style);
    auto content =
        std::make_shared<NSView>(NSMakeRect(0, 0, contentRect.size.width, contentRect.size.height));
    content->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    self.contentView = std::move(content);
}

NSWindow::~NSWindow() {
    // A window the window server no longer holds is off the screen already.
    if (auto* machine = sim::Machine::currentOrNull()) {
        machine->part<sim::ProgramWindows>().close(implementation_->id);
    }
}

const std::string& NSWindow::title() const {
    return implementation_->title;
}

void NSWindow::setTitle(const std::string& title) {
    implementation_->title = title;
    updateScreen();
}

NSWindowLevel NSWindow::level() const {
    return implementation_->level;
}

void NSWindow::setLevel(NSWindowLevel level) {
    implementation_->level = level;
    updateScreen();
}

NSWindowStyleMask NSWindow::styleMask() const {
    return implementation_->style;
}

bool NSWindow::isReleasedWhenClosed() const {
    return implementation_->releasedWhenClosed;
}

void NSWindow::setReleasedWhenClosed(bool released) {
    implementation_->releasedWhenClosed = released;
}

const std::shared_ptr<NSView>& NSWindow::contentView() const {
    return implementation_->contentView;
}

void NSWindow::setContentView(std::shared_ptr<NSView> view) {
    if (!view) {
        failLoudly("a window needs a content view");
    }
    const NSRect frame = implementation_->frame;
    // Undoes the constructor's addition: the view gets the frame's height without the title bar,
    // whatever frame it had before.
    view->setFrame(
        NSMakeRect(0, 0, frame.size.width, frame.size.height - titleBarHeight(implementation_->style)));
    implementation_->contentView = std::move(view);
    updateScreen();
}

NSRect NSWindow::frame() const {
    return implementation_->frame;
}

void NSWindow::setFrameOrigin(NSPoint origin) {
    implementation_->frame.origin = origin;
    updateScreen();
}

void NSWindow::center() {
    const auto& screen = sim::Machine::current().part<sim::Screen>();
    if (!screen.exists()) {
        return;
    }
    const sim::Rect visible = screen.visibleFrame();
    const NSSize size = implementation_->frame.size;
    // Across the middle, and a third of the free height from the top.
    const double x = visible.minX() + (visible.size.width - size.width) / 2;
    // On a visible frame of 1440 by 900 at (0, 0), a 400 by 300 window gets x = 1040 / 2 = 520 and
    // y = 600 * 2 / 3 = 400, which leaves 200 above it. A window taller than the visible frame
    // gets a free height of 0 and starts at its bottom edge.
    const double y = visible.minY() + std::max(0.0, visible.size.height - size.height) * 2 / 3;
    setFrameOrigin(NSMakePoint(std::round(x), std::round(y)));
}

void NSWindow::orderFrontRegardless() {
    appkit::requireMainThread("NSWindow orderFrontRegardless");
    // The lock fails when no std::shared_ptr owns the window, and then the list below could not
    // share ownership of it.
    auto self = weak_from_this().lock();
    if (!self) {
        failLoudly("a window is made with std::make_shared before it is shown");
    }
    auto& windows = onScreen().windows;
    // Showing a window again must not list it twice: close() removes a single entry, and a second
    // one would keep the window alive.
    if (std::find(windows.begin(), windows.end(), self) == windows.end()) {
        windows.push_back(self);
    }
    programWindows().show(recordOf(*implementation_, isPanel()));
}

void NSWindow::close() {
    appkit::requireMainThread("NSWindow close");
    programWindows().close(implementation_->id);
    auto& windows = onScreen().windows;
    const auto found =
        std::find_if(windows.begin(), windows.end(),
                     [this](const std::shared_ptr<NSWindow>& window) { return window.get() == this; });
    // A window that was never shown, or is closed already, is not in the list and needs nothing
    // more.
    if (found != windows.end()) {
        // The window server lets go of the window once this call has returned.
        auto released = std::move(*found);
        windows.erase(found);
        // The list may hold the last reference, and dropping it here would destroy the window
        // inside its own method. The empty task owns the pointer until the run loop is done with
        // it.
        sim::Machine::current().mainRunLoop()->perform([released = std::move(released)] {});
    }
}

bool NSWindow::isVisible() const {
    return programWindows().isShown(implementation_->id);
}

void NSWindow::updateScreen() const {
    programWindows().update(recordOf(*implementation_, isPanel()));
}
