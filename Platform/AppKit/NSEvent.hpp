// The mouse events a view is given. Plain values; main thread.
#pragma once

#include "Platform/Foundation/NSGeometry.hpp"

enum NSEventType : unsigned long {
    NSEventTypeLeftMouseDown = 1,
    NSEventTypeLeftMouseUp = 2,
};

class NSEvent {
public:
    NSEvent(NSEventType type, NSPoint locationInWindow) : type_(type), location_(locationInWindow) {}

    NSEventType type() const { return type_; }
    // Where the pointer was, in the coordinates of the view's window (or menu).
    NSPoint locationInWindow() const { return location_; }

private:
    NSEventType type_;
    NSPoint location_;
};
