/*
 * Answers HID access questions from the current machine's privacy settings: a request type is
 * turned into a permission, whose state is then read or asked for.
 */
#include "Platform/IOKit/IOHIDAccess.hpp"

#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Privacy.hpp"

namespace {

// Listen-event requests need Input Monitoring; any other type, so also kIOHIDRequestTypePostEvent,
// needs Accessibility.
sim::Permission permissionOf(IOHIDRequestType type) {
    return type == kIOHIDRequestTypeListenEvent ? sim::Permission::inputMonitoring
                                                : sim::Permission::accessibility;
}

} // namespace

IOHIDAccessType IOHIDCheckAccess(IOHIDRequestType requestType) {
    switch (sim::Machine::current().part<sim::Privacy>().state(permissionOf(requestType))) {
    case sim::PermissionState::granted:
        return kIOHIDAccessTypeGranted;
    case sim::PermissionState::denied:
        return kIOHIDAccessTypeDenied;
    case sim::PermissionState::notAsked:
        break;
    }
    return kIOHIDAccessTypeUnknown;
}

bool IOHIDRequestAccess(IOHIDRequestType requestType) {
    return sim::Machine::current().part<sim::Privacy>().request(permissionOf(requestType));
}
