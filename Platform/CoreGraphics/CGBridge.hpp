// For the bodies of Platform/ (and tests) only: what an event handle holds of the simulated machine.
// The program never includes this file. Same thread rules as CGEvent.hpp.
#pragma once

#include "Platform/CoreGraphics/CGEvent.hpp"
#include "Simulator/Events/Event.hpp"

class CGEvent {
public:
    CGEvent() = default;
    explicit CGEvent(const sim::Event& event) : own_(event) {}
    CGEvent(const CGEvent&) = delete;
    CGEvent& operator=(const CGEvent&) = delete;

    sim::Event& data() { return *data_; }
    const sim::Event& data() const { return *data_; }

    // A tap's handle stands for the window server's copy of the event while the callback runs, so
    // that nothing is copied or allocated per event.
    void borrow(sim::Event& event) { data_ = &event; }
    bool isBorrowed() const { return data_ != &own_; }
    // Takes the borrowed event's values as the handle's own (the program kept the handle).
    void keepCopy() {
        if (isBorrowed()) {
            own_ = *data_;
            data_ = &own_;
        }
    }
    // Stands for its own values again.
    void giveBack() { data_ = &own_; }

private:
    sim::Event own_;
    sim::Event* data_ = &own_;
};

// What an event source handle holds: the view of the keyboard its events are typed from.
class CGEventSource {
public:
    explicit CGEventSource(CGEventSourceStateID state) : stateID(state) {}

    const CGEventSourceStateID stateID;
};

// A new event with the given values.
CGEventRef makeEvent(const sim::Event& event);
