// Faults of the simulated Mac, switched on and off from a script: a HID service that refuses property
// writes, the event system refusing its own "HIDClickTime", and monitor clients refused.
#include "Simulator/Driver/Commands.hpp"
#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/Runtime/Machine.hpp"

namespace sim::driver {

namespace {

bool refuseOrAccept(const Invocation& invocation, std::size_t index) {
    const auto& how = invocation.argument(index, "refuse or accept");
    if (how == "refuse") {
        return true;
    }
    if (how == "accept") {
        return false;
    }
    throw CommandError("\"" + how + "\" is not refuse or accept");
}

void fault(Invocation& invocation) {
    auto& hid = invocation.machine.part<HIDEventSystem>();
    const auto& what = invocation.argument(1, "hid, hid-system or monitor-client");
    if (what == "hid") {
        // fault hid refuse PRODUCT [KEY], fault hid accept PRODUCT
        invocation.expectArguments(3, 4);
        const bool refuse = refuseOrAccept(invocation, 2);
        const auto& product = invocation.argument(3, "PRODUCT");
        if (refuse) {
            std::optional<std::string> key;
            if (invocation.words.size() == 5) {
                key = invocation.words[4];
            }
            hid.refuseWrites(product, key);
            invocation.machine.report(LineKind::system, "fault: " + product + " refuses writes of " +
                                                            (key ? *key : std::string("every property")));
        } else {
            invocation.expectArguments(3, 3);
            hid.acceptWrites(product);
            invocation.machine.report(LineKind::system, "fault: " + product + " accepts writes again");
        }
    } else if (what == "hid-system") {
        invocation.expectArguments(2, 2);
        const bool refuse = refuseOrAccept(invocation, 2);
        hid.refuseSystemWrites(refuse);
        invocation.machine.report(LineKind::system, std::string("fault: the event system ") +
                                                        (refuse ? "refuses" : "accepts") +
                                                        " writes of its own properties");
    } else if (what == "monitor-client") {
        invocation.expectArguments(2, 2);
        const bool refuse = refuseOrAccept(invocation, 2);
        hid.refuseMonitorClients(refuse);
        invocation.machine.report(LineKind::system, std::string("fault: monitor HID clients ") +
                                                        (refuse ? "refused" : "accepted"));
    } else {
        throw CommandError("\"" + what + "\" is not hid, hid-system or monitor-client");
    }
}

} // namespace

void addFaultCommands(std::vector<Command>& table) {
    table.push_back(
        {"fault", "fault hid refuse|accept PRODUCT [KEY], fault hid-system|monitor-client refuse|accept",
         "a fault of the machine: a HID service refuses writes (of KEY, or of every property), the "
         "event system refuses its own properties, or monitor HID clients are refused; accept ends it",
         fault});
    // PRODUCT: a HID service's product, which is the name of its device.
    table.back().words = [](const std::vector<std::string>& typed,
                            const KnownNames& names) -> std::optional<std::vector<std::string>> {
        if (typed.size() != 3 || typed[1] != "hid") {
            return std::nullopt;
        }
        std::vector<std::string> products;
        for (const auto& device : names.devices) {
            products.push_back(device.name);
        }
        return products;
    };
}

} // namespace sim::driver
