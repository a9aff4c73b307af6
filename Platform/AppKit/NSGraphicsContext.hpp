// The graphics context a view draws into while its drawRect: runs, with a stack of graphics states
// (colours, shadow, clip). Main thread, while a view draws.
#pragma once

class NSGraphicsContext {
public:
    class Implementation;

    // The context of the drawing in progress; none outside drawing.
    static NSGraphicsContext* currentContext();
    // Saves or restores the current context's graphics state; restoring ends what was set since the
    // matching save (a shadow, a colour).
    static void saveGraphicsState();
    static void restoreGraphicsState();

    explicit NSGraphicsContext(Implementation& implementation) : implementation_(implementation) {}
    NSGraphicsContext(const NSGraphicsContext&) = delete;
    NSGraphicsContext& operator=(const NSGraphicsContext&) = delete;

    Implementation& implementation() const { return implementation_; }

private:
    Implementation& implementation_;
};
