#include "Platform/Foundation/NSProcessInfo.hpp"

#include "Simulator/Runtime/Machine.hpp"

NSProcessInfo& NSProcessInfo::processInfo() {
    // It holds nothing of its own: one for the process.
    static NSProcessInfo info;
    return info;
}

std::string NSProcessInfo::operatingSystemVersionString() const {
    return sim::Machine::current().settings().operatingSystemVersion;
}
