// The commands of the system around the program: applications, sleep and sessions, privacy, devices,
// the keyboard and its layouts.
#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Driver/Numbers.hpp"
#include "Simulator/Driver/Session.hpp"
#include "Simulator/HID/Devices.hpp"
#include "Simulator/Input/Keyboard.hpp"
#include "Simulator/Input/KeyboardLayouts.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Notifications.hpp"
#include "Simulator/System/Privacy.hpp"
#include "Simulator/System/Workspace.hpp"

#include <set>
#include <string_view>
#include <type_traits>
#include <utility>

namespace sim::driver {

namespace {

// The word `none` is reserved: it becomes an empty optional, and any other word goes to the
// Workspace as typed, with no check here that such an application exists.
void activate(Invocation& invocation) {
    invocation.expectArguments(1, 1);
    const auto& name = invocation.argument(1, "BUNDLE-ID or none");
    auto& workspace = invocation.machine.part<Workspace>();
    // The second branch names its optional type because `std::nullopt` and a plain string have no
    // common type for the conditional to take.
    workspace.activate(name == "none" ? std::nullopt : std::optional<std::string>(name));
}

void sleepMachine(Invocation& invocation) {
    invocation.expectArguments(0, 0);
    invocation.machine.part<Workspace>().sleep();
}

void wakeMachine(Invocation& invocation) {
    invocation.expectArguments(0, 0);
    invocation.machine.part<Workspace>().wake();
}

// Both directions of the switch share this handler. The word must match exactly; anything else is
// thrown as a CommandError, and neither call on the Workspace is made.
void session(Invocation& invocation) {
    invocation.expectArguments(1, 1);
    const auto& what = invocation.argument(1, "resign or activate");
    auto& workspace = invocation.machine.part<Workspace>();
    if (what == "resign") {
        workspace.resignSession();
    } else if (what == "activate") {
        workspace.activateSession();
    } else {
        throw CommandError("\"" + what + "\" is not resign or activate");
    }
}

// The permissions by the names a person gives them.
constexpr std::pair<std::string_view, Permission> permissionNames[] = {
    {"accessibility", Permission::accessibility}, {"input-monitoring", Permission::inputMonitoring}};

// The keyboard layouts named in help and offered for completion (any other that the XKB data has
// loads as well).
constexpr std::string_view layoutNames[] = {"us", "us(dvorak)", "dvorak-qwerty", "de", "fr", "ch",
                                            "ru", "jp"};

// Joins `layoutNames` for the help of `layout` and for its error message, so a name added to that
// table shows up in both.
std::string layoutList() {
    std::string list;
    for (const auto name : layoutNames) {
        // The separator goes before each name but the first, while `list` is still empty: "us",
        // then "us, us(dvorak)", with no comma left at the end.
        list += (list.empty() ? "" : ", ") + std::string(name);
    }
    return list;
}

// Turns a table into completion words. It takes two shapes of table: entries that convert to a
// string view, as in `layoutNames`, and pairs whose first member is the name, as in
// `permissionNames`.
template <typename Table>
std::vector<std::string> namesOf(const Table& table) {
    std::vector<std::string> names;
    for (const auto& entry : table) {
        // The choice has to be made at compile time: a string view has no `first`, so with a plain
        // `if` the other branch would not compile for `layoutNames`.
        if constexpr (std::is_convertible_v<decltype(entry), std::string_view>) {
            names.emplace_back(entry);
        } else {
            names.emplace_back(entry.first);
        }
    }
    return names;
}

// Looks the first argument up in `permissionNames` for both `grant` and `revoke`. An unknown word
// throws, so neither command reaches Privacy with a permission that was not named. The two texts
// here spell the names out by hand and must be changed along with the table.
Permission permission(const Invocation& invocation) {
    const auto& name = invocation.argument(1, "accessibility or input-monitoring");
    for (const auto& [named, permission] : permissionNames) {
        if (named == name) {
            return permission;
        }
    }
    throw CommandError("\"" + name + "\" is not accessibility or input-monitoring");
}

void grant(Invocation& invocation) {
    invocation.expectArguments(1, 1);
    invocation.machine.part<Privacy>().grant(permission(invocation));
}

void revoke(Invocation& invocation) {
    invocation.expectArguments(1, 1);
    invocation.machine.part<Privacy>().revoke(permission(invocation));
}

void answer(Invocation& invocation) {
    invocation.expectArguments(1, 1);
    const auto& how = invocation.argument(1, "allow or deny");
    // Both words are checked before the answer is reduced to a bool; without this a mistyped
    // `alow` would count as deny.
    if (how != "allow" && how != "deny") {
        throw CommandError("\"" + how + "\" is not allow or deny");
    }
    invocation.machine.part<Privacy>().setAnswer(how == "allow");
}

void reopen(Invocation& invocation) {
    invocation.expectArguments(0, 0);
    invocation.machine.part<Workspace>().reopenProgram();
}

// Gathers the whole description first and touches the registry last, so a bad name, option or
// number leaves the devices as they were. The options may come in any order after the name.
void plug(Invocation& invocation) {
    invocation.expectArguments(1, 4);
    DeviceDescription description;
    description.name = invocation.argument(1, "NAME");
    if (!isDeviceName(description.name)) {
        throw CommandError("NAME must be " + std::string(deviceNameRule) + ", not " +
                           quotedWord(description.name));
    }
    std::set<std::string> given; // each option once: "rate", "dpi", the kind
    // Word 0 is the command and word 1 the name, so the options start at 2.
    for (std::size_t i = 2; i < invocation.words.size(); ++i) {
        const std::string_view option = invocation.words[i];
        std::string what;
        if (option.starts_with("rate=")) {
            what = "rate";
            // The 5 is the length of `rate=`: `rate=1000` hands on `1000`, and a bare `rate=`
            // hands on an empty text. The 4 for `dpi=` below works the same way.
            description.pollingHz = static_cast<int>(
                wholeNumberArgument(option.substr(5), "rate", 125, 8000, "reports a second"));
        } else if (option.starts_with("dpi=")) {
            what = "dpi";
            description.dpi = static_cast<int>(wholeNumberArgument(option.substr(4), "dpi", 50, 32000));
        } else if (option == "trackpad" || option == "magic-mouse") {
            // Both kinds are recorded under one key, so `trackpad magic-mouse` is refused as a
            // repetition just as `trackpad trackpad` is.
            what = "the kind";
            description.kind = option == "trackpad" ? DeviceKind::trackpad : DeviceKind::magicMouse;
        } else {
            throw CommandError(quotedWord(option) + " is not rate=HZ, dpi=DPI, trackpad or magic-mouse");
        }
        // `insert` reports false for a key already in the set. With `rate=500 rate=1000` the
        // second value has by then overwritten the first, but the throw discards the local
        // description with it.
        if (!given.insert(what).second) {
            throw CommandError(what == "the kind" ? "the kind (trackpad or magic-mouse) is given twice"
                                                  : what + " is given twice");
        }
    }
    auto& devices = invocation.machine.part<DeviceRegistry>();
    // Checked before the report below, so a refused name prints no line about a device plugged in.
    if (devices.find(description.name)) {
        throw CommandError("a device named " + quotedWord(description.name) + " is plugged in already");
    }
    // Reported before the device is plugged in, so this line is issued ahead of anything the
    // arrival sets off.
    invocation.machine.report(LineKind::system, "device " + description.name + " plugged in");
    devices.plug(description);
}

void unplug(Invocation& invocation) {
    invocation.expectArguments(1, 1);
    const auto& name = invocation.argument(1, "DEVICE");
    // The removal is itself the test for the name, which is why the report comes after it here and
    // not before, as in `plug`.
    if (!invocation.machine.part<DeviceRegistry>().unplug(name)) {
        throw CommandError(noDeviceNamed(invocation.machine.part<DeviceRegistry>(), name));
    }
    invocation.machine.report(LineKind::system, "device " + name + " unplugged");
}

// Serves both `hold` and `release`, which therefore accept the same modifiers and give the same
// error.
void hold(Invocation& invocation) {
    invocation.expectArguments(1, 1);
    const auto& name = invocation.argument(1, "shift, control, option or command");
    const auto modifier = modifierNamed(name);
    if (!modifier) {
        throw CommandError("\"" + name + "\" is not shift, control, option or command");
    }
    // The command's own word decides: any word but `hold` releases, so another command registered
    // with this handler would release too.
    if (invocation.words.front() == "hold") {
        invocation.machine.part<Keyboard>().hold(*modifier);
    } else {
        invocation.machine.part<Keyboard>().release(*modifier);
    }
}

void layout(Invocation& invocation) {
    invocation.expectArguments(1, 1);
    const auto& name = invocation.argument(1, "a layout name");
    auto& layouts = invocation.machine.part<KeyboardLayouts>();
    // Read before `select`, which replaces the selection; afterwards the old layout could no
    // longer be compared with the new one.
    const auto before = layouts.selected();
    if (!layouts.select(name)) {
        throw CommandError("\"" + name + "\" is not a keyboard layout (" + layoutList() + ", ...)");
    }
    // The text input system tells every application when the selected input source changes.
    if (!before || before->name() != name) {
        // Reached when no layout was selected before or the earlier one had another name;
        // selecting the layout already in use posts nothing.
        invocation.machine.part<NotificationBus>().post(
            NotificationChannel::distributed,
            PostedNotification("com.apple.Carbon.TISNotifySelectedKeyboardInputSourceChanged"));
    }
}

} // namespace

// Appends to the caller's table. Each `table.back().words` belongs to the entry pushed just before
// it, so a command inserted between the two would take over its completion.
void addSystemCommands(std::vector<Command>& table) {
    table.push_back({"activate", "activate BUNDLE-ID|none",
                     "an application comes to the front; none: the desktop", activate});
    table.push_back({"sleep", "sleep", "the machine sleeps", sleepMachine});
    table.push_back({"wake", "wake", "the machine wakes", wakeMachine});
    table.push_back(
        {"session", "session resign|activate", "the user's session is switched away and back", session});
    table.push_back({"grant", "grant PERMISSION",
                     "accessibility or input-monitoring is granted in System Settings", grant});
    // The known names are ignored, since the words come from a fixed table.
    table.back().words = firstArgumentFrom([](const KnownNames&) { return namesOf(permissionNames); });
    table.push_back({"revoke", "revoke PERMISSION", "the permission is revoked in System Settings", revoke});
    table.back().words = firstArgumentFrom([](const KnownNames&) { return namesOf(permissionNames); });
    table.push_back(
        {"answer", "answer allow|deny", "how the user answers the next permission request", answer});
    table.push_back({"reopen", "reopen", "the user opens the running program again", reopen});
    table.push_back(
        {"plug", "plug NAME [rate=HZ] [dpi=DPI] [trackpad|magic-mouse]", "a device arrives", plug});
    table.push_back({"unplug", "unplug DEVICE", "a device leaves", unplug});
    table.push_back(
        {"hold", "hold MODIFIER", "a modifier key is held (shift, control, option, command)", hold});
    table.back().words = firstArgumentFrom([](const KnownNames&) { return namesOf(namedModifiers); });
    // Registered with the same handler as `hold`; the name in this entry is what makes it release.
    table.push_back({"release", "release MODIFIER", "a held modifier key is released", hold});
    table.back().words = firstArgumentFrom([](const KnownNames&) { return namesOf(namedModifiers); });
    // `layoutList` runs once, as the entry is made, and its result becomes part of the help text.
    table.push_back(
        {"layout", "layout NAME", "a keyboard layout is selected (" + layoutList() + ")", layout});
    table.back().words = firstArgumentFrom([](const KnownNames&) { return namesOf(layoutNames); });
}

} // namespace sim::driver
