/*
 * Describes the running program's bundle from the folder and information dictionary that the
 * simulated machine holds. Both are copied into one NSBundle attached to the machine, and the
 * lookups read that copy.
 */
#include "Platform/Foundation/NSBundle.hpp"

#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MainBundle.hpp"

#include <memory>

NSBundle& NSBundle::mainBundle() {
    auto& machine = sim::Machine::current();
    return machine.attachment<NSBundle>([&] {
        const auto& bundle = machine.part<sim::MainBundle>();
        return std::make_shared<NSBundle>(bundle.folder().string(), bundle.infoDictionary());
    });
}

NSBundle::NSBundle(std::string bundlePath, CFDictionary infoDictionary)
    : path_(std::move(bundlePath)), info_(std::move(infoDictionary)) {}

std::optional<std::string> NSBundle::bundleIdentifier() const {
    // A missing entry and one that is not a string both give no identifier, so the dereference of
    // string() is reached only for a string.
    if (const auto identifier = objectForInfoDictionaryKey("CFBundleIdentifier");
        identifier && identifier->isString()) {
        return *identifier->string();
    }
    return std::nullopt;
}

NSURL NSBundle::bundleURL() const {
    return NSURL::fileURLWithPath(path_);
}

std::optional<CFPropertyList> NSBundle::objectForInfoDictionaryKey(std::string_view key) const {
    if (const auto found = info_.find(key); found != info_.end()) {
        return found->second;
    }
    return std::nullopt;
}
