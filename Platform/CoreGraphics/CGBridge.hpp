// For the bodies of Platform/ (and tests) only: what an event handle holds of the simulated machine.
// The program never includes this file. Same thread rules as CGEvent.hpp.
#pragma once

#include "Platform/CoreGraphics/CGEvent.hpp"
#include "Simulator/Events/Event.hpp"

// The event handle the platform's bodies make: an event of its own, or the window server's copy of
// one that it stands for while a tap's callback runs.
class CGEventHandle final : public CGEvent {
public:
    CGEventHandle() : CGEvent(&own_) {}
    explicit CGEventHandle(const sim::Event& event) : CGEvent(&own_), own_(event) {}

    sim::Event& data() { return *data_; }
    const sim::Event& data() const { return *data_; }

    // A tap's handle stands for the window server's copy of the event while the callback runs, so
    // that nothing is copied or allocated per event.
    void borrow(sim::Event& event) { standFor(&event); }
    bool isBorrowed() const { return data_ != &own_; }
    // Takes the borrowed event's values as the handle's own (the program kept the handle).
    void keepCopy() {
        if (isBorrowed()) {
            own_ = *data_;
            standFor(&own_);
        }
    }
    // Stands for its own values again.
    void giveBack() { standFor(&own_); }

private:
    void standFor(sim::Event* event) {
        data_ = event;
        CGEvent::standFor(event);
    }

    sim::Event own_;
    sim::Event* data_ = &own_;
};

// The event a handle stands for; every handle is a CGEventHandle, as only the platform's bodies make
// them.
inline sim::Event& dataOf(const CGEventRef& event) {
    return static_cast<CGEventHandle&>(*event).data();
}

// What an event source handle holds: the view of the keyboard its events are typed from.
class CGEventSource {
public:
    explicit CGEventSource(CGEventSourceStateID state) : stateID(state) {}

    const CGEventSourceStateID stateID;
};

// A new event with the given values.
CGEventRef makeEvent(const sim::Event& event);
