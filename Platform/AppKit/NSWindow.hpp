// Windows: a frame on the screen, a title bar, a level and a content view. Main thread only.
//
// A window is made with std::make_shared. While it is on the screen the window server keeps it alive,
// so a shown window stays up even when its maker lets go of it, until it is closed.
#pragma once

#include "Platform/AppKit/NSView.hpp"
#include "Platform/Foundation/NSGeometry.hpp"
#include "Platform/Foundation/NSObject.hpp"

#include <memory>
#include <string>

using NSWindowStyleMask = unsigned long;
inline constexpr NSWindowStyleMask NSWindowStyleMaskBorderless = 0;
inline constexpr NSWindowStyleMask NSWindowStyleMaskTitled = 1 << 0;
inline constexpr NSWindowStyleMask NSWindowStyleMaskClosable = 1 << 1;
inline constexpr NSWindowStyleMask NSWindowStyleMaskMiniaturizable = 1 << 2;
inline constexpr NSWindowStyleMask NSWindowStyleMaskResizable = 1 << 3;

enum NSBackingStoreType : unsigned long {
    NSBackingStoreRetained = 0,
    NSBackingStoreNonretained = 1,
    NSBackingStoreBuffered = 2,
};

// Windows of a higher level float above those of a lower one.
using NSWindowLevel = long;
inline constexpr NSWindowLevel NSNormalWindowLevel = 0;
inline constexpr NSWindowLevel NSFloatingWindowLevel = 3;
inline constexpr NSWindowLevel NSModalPanelWindowLevel = 8;
inline constexpr NSWindowLevel NSStatusWindowLevel = 25;
inline constexpr NSWindowLevel NSPopUpMenuWindowLevel = 101;

class NSWindow : public NSObject, public std::enable_shared_from_this<NSWindow> {
public:
    class Implementation;

    // initWithContentRect:styleMask:backing:defer: `contentRect` is the content's place on the screen;
    // a titled window's frame adds the title bar above it. Only buffered backing is modelled.
    NSWindow(NSRect contentRect, NSWindowStyleMask style, NSBackingStoreType backing, bool defer);
    ~NSWindow() override;
    NSWindow(const NSWindow&) = delete;
    NSWindow& operator=(const NSWindow&) = delete;

    const std::string& title() const;
    void setTitle(const std::string& title);
    NSWindowLevel level() const;
    void setLevel(NSWindowLevel level);
    NSWindowStyleMask styleMask() const;
    bool isReleasedWhenClosed() const;
    void setReleasedWhenClosed(bool released);

    // A view as large as the content, which resizes with the window.
    const std::shared_ptr<NSView>& contentView() const;
    void setContentView(std::shared_ptr<NSView> view);

    // On the screen, in points, title bar included.
    NSRect frame() const;
    void setFrameOrigin(NSPoint origin);
    // Centred across the screen and somewhat above the middle, below the menu bar.
    void center();

    // Shows the window in front of the others of its level, without activating the application.
    void orderFrontRegardless();
    // Takes the window off the screen.
    void close();
    bool isVisible() const;

    Implementation& implementation() const { return *implementation_; }

protected:
    // What the screen calls the window in its reports ("panel shown: TITLE").
    virtual bool isPanel() const { return false; }

private:
    // Tells the screen how the window looks now, if it is shown.
    void updateScreen() const;

    std::unique_ptr<Implementation> implementation_;
};
