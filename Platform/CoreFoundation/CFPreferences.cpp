#include "Platform/CoreFoundation/CFPreferences.hpp"

#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MainBundle.hpp"

namespace {

// The file name of a domain as the frameworks name it.
std::string domainOf(sim::Machine& machine, const CFStringRef& applicationID) {
    if (applicationID == kCFPreferencesAnyApplication) {
        return std::string(sim::globalDomain);
    }
    if (applicationID == kCFPreferencesCurrentApplication) {
        return machine.part<sim::MainBundle>().preferencesDomain();
    }
    return applicationID;
}

} // namespace

bool CFPreferencesAppSynchronize(const CFStringRef& applicationID) {
    auto& machine = sim::Machine::current();
    return sim::validDomainName(domainOf(machine, applicationID));
}

std::optional<CFPropertyList> CFPreferencesCopyAppValue(const CFStringRef& key,
                                                        const CFStringRef& applicationID) {
    auto& machine = sim::Machine::current();
    return machine.part<sim::PreferencesStore>().value(domainOf(machine, applicationID), key);
}
