// Event sources: the keyboard state that the events a program makes are typed from. Any thread.
#pragma once

#include "Platform/CoreGraphics/CGEventTypes.hpp"

// A source that types from `stateID`'s view of the keyboard; none when the system cannot make one.
// Only kCGEventSourceStateHIDSystemState is modelled.
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID);

// The flags of the modifier keys held now in `stateID`'s view (kCGEventFlagMaskCommand while a Command
// key is down). Only kCGEventSourceStateHIDSystemState is modelled.
CGEventFlags CGEventSourceFlagsState(CGEventSourceStateID stateID);
