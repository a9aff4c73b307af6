/*
 * Reads and synchronizes preferences through the current machine's store. Both calls first turn
 * the application ID into a domain name: the two constants are matched by their text and stand for
 * the global domain and the main bundle's domain, while other IDs are used as they are.
 */
#include "Platform/CoreFoundation/CFPreferences.hpp"

#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MainBundle.hpp"

namespace {

// The file name of a domain as the frameworks name it; `made` holds it where it has to be made.
std::string_view domainOf(sim::Machine& machine, const CFStringRef& applicationID, std::string& made) {
    if (applicationID == kCFPreferencesAnyApplication) {
        return sim::globalDomain;
    }
    if (applicationID == kCFPreferencesCurrentApplication) {
        // The returned view points into the caller's string, so that string must outlive every use
        // of the view.
        made = machine.part<sim::MainBundle>().preferencesDomain();
        return made;
    }
    return applicationID;
}

} // namespace

bool CFPreferencesAppSynchronize(const CFStringRef& applicationID) {
    auto& machine = sim::Machine::current();
    std::string made;
    const std::string_view domain = domainOf(machine, applicationID, made);
    return machine.part<sim::PreferencesStore>().synchronize(domain);
}

std::optional<CFPropertyList> CFPreferencesCopyAppValue(const CFStringRef& key,
                                                        const CFStringRef& applicationID) {
    auto& machine = sim::Machine::current();
    std::string made;
    return machine.part<sim::PreferencesStore>().value(domainOf(machine, applicationID, made), key);
}
