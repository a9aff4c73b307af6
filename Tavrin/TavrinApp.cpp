// The entry point: the four steps that make Tavrin an accessory application and run it. Main thread.
#include "Platform/AppKit/NSApplication.hpp"
#include "Tavrin/AppDelegate.hpp"

#include <memory>

int main() {
    NSApplication& application = NSApplication::sharedApplication();
    application.setDelegate(std::make_shared<AppDelegate>());
    application.setActivationPolicy(NSApplicationActivationPolicyAccessory);
    application.run();
}
