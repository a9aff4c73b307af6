// Faults of the simulated Mac, switched on and off from a script: a HID service that refuses property
// writes, the event system refusing its own "HIDClickTime", monitor clients refused, the program's
// preferences writes failing, the login item refused; and a preferences file another process damaged.
#include "Simulator/Driver/Commands.hpp"
#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/LoginItems.hpp"
#include "Simulator/System/MainBundle.hpp"

#include <fstream>

namespace sim::driver {

namespace {

// Turns the word at `index` into the flag the fault switches take: true for "refuse", false for
// "accept". A missing or different word ends in a CommandError, so callers read it before they
// change the machine or report anything.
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

// What another process leaves when it dies part way through writing a property list in place.
constexpr std::string_view damagedPreferences = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                                                "version=\"1.0\">\n<dict>\n\t<key>Enabled</key>\n\t<tru";

// Handles the whole of `fault preferences HOW`, its argument count included. Two kinds of fault
// meet here: "damage" is a single act on the file, while refuse and accept set a switch in the
// store that stays as it is until the command is given again.
void preferencesFault(Invocation& invocation) {
    invocation.expectArguments(2, 2);
    auto& store = invocation.machine.part<PreferencesStore>();
    // "damage" has to be picked out before refuseOrAccept reads the same word, because that
    // function throws on anything but its own two words.
    const auto& how = invocation.argument(2, "refuse, accept or damage");
    if (how == "damage") {
        // The domain comes from the program's own bundle, so the file that gets overwritten is the
        // one belonging to the program's preferences.
        const auto domain = invocation.machine.part<MainBundle>().preferencesDomain();
        invocation.machine.report(LineKind::system,
                                  "fault: another process leaves " + domain + "'s preferences file damaged");
        // The write goes through the store's other-process path, which hands over the store to ask
        // for the file's place. `trunc` replaces whatever the file held and `binary` keeps the
        // bytes as they are. The temporary stream closes at the end of its statement, so the text
        // has been handed to the file before the callback returns.
        store.asOtherProcess([&](PreferencesStore& other) {
            std::ofstream(other.fileOf(domain), std::ios::binary | std::ios::trunc) << damagedPreferences;
        });
        // Leaving here keeps the refusal switch untouched: damaging the file neither starts nor
        // ends a refusal set earlier.
        return;
    }
    const bool refuse = refuseOrAccept(invocation, 2);
    store.refuseWrites(refuse);
    invocation.machine.report(LineKind::system, std::string("fault: the program's preferences writes ") +
                                                    (refuse ? "fail (the disk is full)" : "succeed again"));
}

// Picks the fault by the first argument. The branches check their own argument counts, since hid
// takes a product and perhaps a key while the others take one word more. Each reads its words
// first, then sets the switch, then reports it, so a line with a bad word throws before it has
// switched anything.
void fault(Invocation& invocation) {
    auto& hid = invocation.machine.part<HIDEventSystem>();
    const auto& what = invocation.argument(1, "hid, hid-system, monitor-client, preferences or login-item");
    if (what == "hid") {
        // fault hid refuse PRODUCT [KEY], fault hid accept PRODUCT
        invocation.expectArguments(3, 4);
        // The verb comes before the product: in `fault hid refuse PRODUCT KEY` the words are
        // numbered 2, 3 and 4 after `fault` at 0 and `hid` at 1.
        const bool refuse = refuseOrAccept(invocation, 2);
        const auto& product = invocation.argument(3, "PRODUCT");
        if (refuse) {
            // An empty key stands for a refusal of all the product's properties. With five words
            // the last one is the key; with four the optional stays empty and the report says
            // "every property".
            std::optional<std::string> key;
            if (invocation.words.size() == 5) {
                key = invocation.words[4];
            }
            hid.refuseWrites(product, key);
            invocation.machine.report(LineKind::system, "fault: " + product + " refuses writes of " +
                                                            (key ? *key : std::string("every property")));
        } else {
            // The check above let a fourth argument through for the sake of refuse. Accept takes
            // no key, so `fault hid accept PRODUCT KEY` fails here, before acceptWrites is called.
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
    } else if (what == "preferences") {
        // No count is checked on this side; preferencesFault does it, together with the extra word
        // "damage".
        preferencesFault(invocation);
    } else if (what == "login-item") {
        invocation.expectArguments(2, 2);
        const bool refuse = refuseOrAccept(invocation, 2);
        invocation.machine.part<LoginItems>().refuseRegistration(refuse);
        invocation.machine.report(LineKind::system, std::string("fault: login item registration ") +
                                                        (refuse ? "refused" : "accepted"));
    } else {
        throw CommandError("\"" + what +
                           "\" is not hid, hid-system, monitor-client, preferences or login-item");
    }
}

} // namespace

// Adds one command for all the faults. The completion function is attached through `table.back()`,
// so it must follow the push_back directly: another entry pushed in between would receive it
// instead.
void addFaultCommands(std::vector<Command>& table) {
    table.push_back(
        {"fault",
         "fault hid refuse|accept PRODUCT [KEY], fault hid-system|monitor-client|login-item "
         "refuse|accept, fault preferences refuse|accept|damage",
         "a fault of the machine: a HID service refuses writes (of KEY, or of every property), the "
         "event system refuses its own properties, monitor HID clients are refused, the "
         "program's preferences writes fail as on a full disk (what it sets holds for the session "
         "and is written at its next write once accepted), or the login item cannot be "
         "registered; accept ends it. preferences damage: another process leaves the "
         "program's preferences file damaged",
         fault});
    // PRODUCT: a HID service's product, which is the name of its device.
    table.back().words = [](const std::vector<std::string>& typed,
                            const KnownNames& names) -> std::optional<std::vector<std::string>> {
        // `typed` holds the words before the one being completed. With {"fault", "hid", "refuse"}
        // its size is 3 and the next word is the product. Anywhere else, and after the other
        // faults, nullopt leaves the offer to the synopsis.
        if (typed.size() != 3 || typed[1] != "hid") {
            return std::nullopt;
        }
        // With no device plugged in this stays an empty list, which differs from the nullopt
        // above: this place does take names, there are just none to give.
        std::vector<std::string> products;
        for (const auto& device : names.devices) {
            products.push_back(device.name);
        }
        return products;
    };
}

} // namespace sim::driver
