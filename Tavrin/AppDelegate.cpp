#include "Tavrin/AppDelegate.hpp"

const std::string& displayName() {
    static const std::string name = "Tavrin";
    return name;
}

const OSLog& log() {
    static const OSLog logger("org.tavrin.Tavrin", "Tavrin");
    return logger;
}

void AppDelegate::applicationDidFinishLaunching(const NSNotification& /*notification*/) {}

void AppDelegate::applicationWillTerminate(const NSNotification& /*notification*/) {}
