// The application core. Main thread, unless a declaration says otherwise.
#pragma once

#include "Platform/AppKit/NSApplication.hpp"
#include "Platform/OSLog/OSLog.hpp"

#include <string>

// The application's delegate: owns every long-lived part of the program and turns what the system
// tells it into the program's operations.
class AppDelegate : public NSApplicationDelegate {
public:
    void applicationDidFinishLaunching(const NSNotification& notification) override;
    void applicationWillTerminate(const NSNotification& notification) override;
};

// The product's name as the bundle gives it ("CFBundleDisplayName"), else "Tavrin"; computed once.
// Any thread.
const std::string& displayName();

// The program's one logger: subsystem the bundle identifier, category "Tavrin". Any thread.
const OSLog& log();
