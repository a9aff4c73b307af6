// Key events a program makes and posts: the keyboard state they are typed from, creation that fails,
// and their way through the session's taps to the frontmost application.
#include "support/MachineTest.hpp"

#include "Platform/CoreFoundation/CFRunLoop.hpp"
#include "Platform/CoreGraphics/CGEvent.hpp"
#include "Platform/CoreGraphics/CGEventSource.hpp"
#include "Platform/CoreGraphics/CGEventTap.hpp"
#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/Input/Keyboard.hpp"
#include "Simulator/System/Workspace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

class KeyEvents : public test::MachineTest {
protected:
    sim::Keyboard& keyboard() { return machine().part<sim::Keyboard>(); }
    // The lines the transcript keeps for events that reached an application, in order of arrival.
    Strings received() { return machine().transcript().texts(sim::LineKind::recv); }
};

TEST_F(KeyEvents, AKeyEventCarriesItsKeyAndTheModifiersHeldInItsSource) {
    keyboard().hold(sim::Modifier::shift);
    keyboard().hold(sim::Modifier::command);
    // The mask is the sum of both modifiers: 0x20000 for shift and 0x100000 for command.
    EXPECT_EQ(CGEventSourceFlagsState(kCGEventSourceStateHIDSystemState), 0x120000U);
    const CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
    ASSERT_TRUE(source);

    const CGEventRef down = CGEventCreateKeyboardEvent(source, 33, true);
    ASSERT_TRUE(down);
    EXPECT_EQ(CGEventGetType(down), kCGEventKeyDown);
    EXPECT_EQ(CGEventGetIntegerValueField(down, kCGKeyboardEventKeycode), 33);
    // The event takes its flags from the source when it is made. Nothing in this test sets them by
    // hand.
    EXPECT_EQ(CGEventGetFlags(down), 0x120000U);

    // Both modifiers are still held here, so flags of 0 can only come from the missing source.
    const CGEventRef up = CGEventCreateKeyboardEvent(nullptr, 30, false);
    ASSERT_TRUE(up);
    EXPECT_EQ(CGEventGetType(up), kCGEventKeyUp);
    EXPECT_EQ(CGEventGetFlags(up), 0U) << "without a source no keyboard state is taken";

    keyboard().release(sim::Modifier::shift);
    keyboard().release(sim::Modifier::command);
    // The state follows the keys, so releasing both brings it back to 0 and nothing stays latched.
    EXPECT_EQ(CGEventSourceFlagsState(kCGEventSourceStateHIDSystemState), 0U);
}

TEST_F(KeyEvents, RefusedCreationsYieldNoneAndTheNextOneSucceeds) {
    // Counts creations and not keys: the next two fail, whatever they are for, and the third
    // succeeds.
    keyboard().refuseNextKeyEvents(2);
    const CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
    EXPECT_FALSE(CGEventCreateKeyboardEvent(source, 55, true));
    EXPECT_FALSE(CGEventCreateKeyboardEvent(source, 33, true));
    EXPECT_TRUE(CGEventCreateKeyboardEvent(source, 33, false));
    // The second argument lets that many creations through before the refusals begin. With (1, 2)
    // two are made, the third is refused and the fourth is made again.
    keyboard().refuseNextKeyEvents(1, 2);
    EXPECT_TRUE(CGEventCreateKeyboardEvent(source, 55, true));
    EXPECT_TRUE(CGEventCreateKeyboardEvent(source, 33, true));
    EXPECT_FALSE(CGEventCreateKeyboardEvent(source, 33, false)) << "the third, after two made";
    EXPECT_TRUE(CGEventCreateKeyboardEvent(source, 55, false));
}

TEST_F(KeyEvents, WithoutAccessibilityAPostedEventIsDiscarded) {
    sim::MachineSettings settings;
    settings.accessibility = sim::PermissionState::denied;
    boot(settings);
    // An application is put in front after the boot, so the event would have a receiver. That it
    // gets nothing is then due to the permission.
    machine().part<sim::Workspace>().activate("com.apple.Safari");
    CGEventPost(kCGHIDEventTap, CGEventCreateKeyboardEvent(nullptr, 33, true));
    machine().settle();
    EXPECT_EQ(received(), Strings{});
    // The post is counted as discarded, which tells a refusal from an event that was never posted.
    EXPECT_EQ(machine().part<sim::WindowServer>().discardedPosts(), 1U);
}

// Notes the type in the list that userInfo points to, which must outlive the tap, and hands the
// event back unchanged.
CGEventRef countingCallback(CGEventTapProxy /*proxy*/, CGEventType type, CGEventRef event, void* userInfo) {
    static_cast<Strings*>(userInfo)->push_back(type == kCGEventKeyDown ? "keyDown" : "other");
    return event;
}

TEST_F(KeyEvents, PostedKeyEventsPassTheSessionTapsAndReachTheFrontmostApplication) {
    Strings seen; // written on the main thread, read after settling
    onMain([&] {
        const auto port =
            CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionListenOnly,
                             CGEventMaskBit(kCGEventKeyDown), countingCallback, &seen);
        ASSERT_TRUE(port);
        // A tap's port delivers nothing until its source is on a run loop, so this has to happen
        // before the first post.
        CFRunLoopAddSource(CFRunLoopGetMain(), CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0),
                           kCFRunLoopCommonModes);
    });
    machine().part<sim::Workspace>().activate("com.apple.Safari");
    const CGEventRef event = CGEventCreateKeyboardEvent(nullptr, 33, true);
    // An event made without a source has no flags, so command is set by hand. It has to arrive as
    // 0x100000.
    CGEventSetFlags(event, kCGEventFlagMaskCommand);
    CGEventPost(kCGHIDEventTap, event);
    // The first event has to be delivered while Safari is in front, so the machine settles before
    // the front application changes.
    machine().settle();
    machine().part<sim::Workspace>().activate(std::nullopt);
    CGEventPost(kCGHIDEventTap, CGEventCreateKeyboardEvent(nullptr, 33, false));
    machine().settle();

    // A single entry for two posted events: the tap saw the key-down, while both reached an
    // application.
    EXPECT_EQ(seen, Strings{"keyDown"});
    EXPECT_EQ(received(), (Strings{"com.apple.Safari keyDown key=33 flags=0x100000",
                                   "com.apple.finder keyUp key=33 flags=0x0"}))
        << "with the desktop in front, keys go to Finder";
}

} // namespace
