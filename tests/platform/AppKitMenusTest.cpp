// Menus on the simulated screen: opened from a status item, tracked in the event-tracking run-loop
// mode, items chosen once the menu has closed, greyed items taking no clicks.
#include "support/MachineTest.hpp"

#include "Platform/AppKit/NSMenu.hpp"
#include "Platform/AppKit/NSStatusBar.hpp"
#include "Platform/Foundation/NSTimer.hpp"
#include "Simulator/System/Menus.hpp"
#include "Simulator/System/StatusBar.hpp"

#include <gtest/gtest.h>

namespace {

// Opens a menu from a status item on a simulated machine, and checks which timers fire while it is
// open and when a chosen item acts. `makeItem` must run before `open`, and the tests add their
// items between the two. Work on the menu goes through `onMain`, with results carried out in
// captured variables. The delegate counts how often the menu asks to be updated, which the tests
// compare with the number of times it was opened.
struct Delegate final : NSMenuDelegate {
    void menuNeedsUpdate(NSMenu& /*menu*/) override { ++updates; }
    int updates = 0;
};

class AppKitMenus : public test::MachineTest {
protected:
    // A status item with a menu of one item, as a program makes it.
    void makeItem() {
        onMain([&] {
            item = NSStatusBar::systemStatusBar().statusItemWithLength(NSSquareStatusItemLength);
            menu = std::make_shared<NSMenu>();
            // The menu gets the address of a fixture member, so `delegate` must live as long as
            // the menu can call it.
            menu->setDelegate(&delegate);
            item->setMenu(menu);
        });
    }
    void open() {
        // A failed `ASSERT_TRUE` leaves this helper but not the test that called it, so a test
        // that depends on the menu should check `isOpen()` as well.
        ASSERT_TRUE(machine().part<sim::StatusBar>().click(machine().part<sim::StatusBar>().items().front()));
        machine().settle();
    }
    bool isOpen() {
        bool result = false;
        onMain([&] { result = machine().part<sim::Menus>().isOpen(); });
        return result;
    }
    sim::Menus::ClickResult click(const std::string& title) {
        auto result = sim::Menus::ClickResult::noMenu;
        onMain([&] { result = machine().part<sim::Menus>().click(title); });
        return result;
    }

    void TearDown() override {
        // The item and the menu are released on the main thread, and before the base fixture tears
        // down.
        onMain([&] {
            item.reset();
            menu.reset();
        });
        MachineTest::TearDown();
    }

    Delegate delegate;
    std::shared_ptr<NSStatusItem> item;
    std::shared_ptr<NSMenu> menu;
};

TEST_F(AppKitMenus, WhileAMenuIsOpenDefaultModeTimersWaitAndCommonModeTimersFire) {
    makeItem();
    int defaultFired = 0;
    int commonFired = 0;
    NSTimerRef inDefault;
    NSTimerRef inCommon;
    onMain([&] {
        menu->addItem(std::make_shared<NSMenuItem>(
            "Item", [](NSMenuItem& /*sender*/) {}, ""));
        inDefault =
            NSTimer::scheduledTimerWithTimeInterval(1, true, [&](NSTimer& /*timer*/) { ++defaultFired; });
        // Scheduling puts the timer in the default mode. Adding it to the common modes as well is
        // what lets it fire during event tracking.
        inCommon =
            NSTimer::scheduledTimerWithTimeInterval(1, true, [&](NSTimer& /*timer*/) { ++commonFired; });
        NSRunLoop::mainRunLoop().addTimer(inCommon, NSRunLoopCommonModes);
    });
    open();
    ASSERT_TRUE(isOpen());
    EXPECT_EQ(delegate.updates, 1) << "the delegate updated the menu before it opened";
    EXPECT_EQ(machine().mainRunLoop()->currentMode(), "NSEventTrackingRunLoopMode");
    // The timers are due at 1, 2 and 3 s. Stopping at 3.5 keeps the count clear of a firing that
    // falls exactly on the end.
    advance(3.5);
    EXPECT_EQ(commonFired, 3);
    EXPECT_EQ(defaultFired, 0) << "waits while the menu is open";

    onMain([&] { menu->cancelTracking(); });
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(machine().mainRunLoop()->currentMode(), "kCFRunLoopDefaultMode");
    // The three firings missed at 1, 2 and 3 s come as one. The timer then keeps to its schedule,
    // so the next second, from 3.5 to 4.5, adds the firing due at 4.
    EXPECT_EQ(defaultFired, 1) << "due while the menu was open, it fires once it closed";
    advance(1);
    EXPECT_EQ(defaultFired, 2);
    EXPECT_EQ(commonFired, 4);
    onMain([&] {
        // Both timers repeat and hold references to local counters, so they must stop before the
        // test returns.
        inDefault->invalidate();
        inCommon->invalidate();
    });
    const auto lines = machine().transcript().texts(sim::LineKind::system);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "menu opened"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "menu closed"), lines.end());
}

TEST_F(AppKitMenus, AChosenItemActsOnceTheMenuHasClosedAndAGreyedOneTakesNoClick) {
    makeItem();
    // Starts as true, so the check below passes only if the action ran and found the menu closed.
    bool openWhileActing = true;
    int acted = 0;
    onMain([&] {
        menu->addItem(std::make_shared<NSMenuItem>(
            "Act",
            [&](NSMenuItem& /*sender*/) {
                ++acted;
                openWhileActing = machine().part<sim::Menus>().isOpen();
            },
            "a"));
        menu->addItem(NSMenuItem::separatorItem());
        menu->addItem(std::make_shared<NSMenuItem>("Nothing to do", nullptr, ""));
        EXPECT_TRUE(menu->items()[1]->isSeparatorItem());
        EXPECT_FALSE(menu->items()[2]->isEnabled()) << "automatic enabling greys an item without an action";
    });
    open();
    // A click on a greyed item leaves the menu open, so `Act` can be clicked next without opening
    // it again.
    EXPECT_EQ(click("Nothing to do"), sim::Menus::ClickResult::disabled);
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(click("Act"), sim::Menus::ClickResult::chosen);
    EXPECT_EQ(acted, 1);
    EXPECT_FALSE(openWhileActing);

    // Turns the two items round: with automatic enabling off, the one with an action is greyed and
    // the one without can be chosen. Index 1 is the separator.
    onMain([&] {
        menu->setAutoenablesItems(false);
        menu->items()[0]->setEnabled(false);
        menu->items()[2]->setEnabled(true);
    });
    open();
    EXPECT_EQ(click("Act"), sim::Menus::ClickResult::disabled) << "its own setting holds now";
    EXPECT_EQ(click("Nothing to do"), sim::Menus::ClickResult::chosen);
    // Still 1: the greyed `Act` did not run, and the item chosen instead has no action.
    EXPECT_EQ(acted, 1);
    EXPECT_EQ(delegate.updates, 2);
}

} // namespace
