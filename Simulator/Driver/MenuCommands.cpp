// The commands of the status menu and the screen: the status item clicked, the menu's rows and items
// clicked or pressed through accessibility, Quit chosen in it, and a picture of the screen. What the
// menu holds is read and acted on where it lives, on the main thread.
#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Driver/Session.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Menus.hpp"
#include "Simulator/System/Screen.hpp"
#include "Simulator/System/StatusBar.hpp"
#include "Simulator/System/UserFiles.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace sim::driver {

namespace {

bool menuIsOpen(Invocation& invocation) {
    bool open = false;
    invocation.machine.onMain([&] { open = invocation.machine.part<Menus>().isOpen(); });
    return open;
}

int statusItem(Invocation& invocation) {
    const auto items = invocation.machine.part<StatusBar>().items();
    if (items.empty()) {
        throw CommandError("the program has no status item");
    }
    return items.front();
}

// The user clicks the status item, and its menu opens.
void openMenu(Invocation& invocation) {
    if (menuIsOpen(invocation)) {
        throw CommandError("the menu is open already (`menu close` closes it)");
    }
    if (!invocation.machine.part<StatusBar>().click(statusItem(invocation))) {
        throw CommandError("the status item is hidden (`reopen` shows it)");
    }
    invocation.machine.settle();
}

void menu(Invocation& invocation) {
    invocation.expectArguments(0, 1);
    if (invocation.words.size() == 1) {
        openMenu(invocation);
        return;
    }
    const auto& what = invocation.argument(1, "close");
    if (what != "close") {
        throw CommandError("\"" + what + "\" is not close");
    }
    if (!menuIsOpen(invocation)) {
        throw CommandError("no menu is open");
    }
    invocation.machine.onMain([&] { invocation.machine.part<Menus>().close(); });
}

// Whether the open menu shows the item greyed (a greyed row takes clicks and ignores them).
bool greyed(Invocation& invocation, const std::string& title) {
    bool isGreyed = false;
    invocation.machine.onMain([&] {
        const auto open = invocation.machine.part<Menus>().openMenu();
        if (!open) {
            return;
        }
        for (const auto& item : Menus::describe(*open)) {
            if (!item.separator && item.title == title) {
                isGreyed = !item.enabled;
            }
        }
    });
    return isGreyed;
}

// A title as it compares without regard to case: ASCII letters in lower case, and "..." for "…".
std::string folded(std::string_view title) {
    std::string text;
    for (std::size_t i = 0; i < title.size(); ++i) {
        if (title.substr(i).starts_with("\u2026")) {
            text += "...";
            i += std::string_view("\u2026").size() - 1;
        } else {
            text += static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
        }
    }
    return text;
}

// The title a command names: the rest of the line, its words joined by one blank ("Scroll Wheel" with
// or without quotes). A title the open menu does not show as typed is matched without regard to case
// when one item alone matches; when several do, the command is refused with their titles.
std::string menuTitle(Invocation& invocation) {
    invocation.argument(1, "TITLE");
    std::string typed = invocation.words[1];
    for (std::size_t i = 2; i < invocation.words.size(); ++i) {
        typed += " " + invocation.words[i];
    }
    std::vector<std::string> titles;
    invocation.machine.onMain([&] {
        if (const auto open = invocation.machine.part<Menus>().openMenu()) {
            for (const auto& item : Menus::describe(*open)) {
                if (!item.separator && !item.title.empty()) {
                    titles.push_back(item.title);
                }
            }
        }
    });
    std::vector<std::string> matches;
    for (const auto& title : titles) {
        if (title == typed) {
            return typed;
        }
        if (folded(title) == folded(typed)) {
            matches.push_back(title);
        }
    }
    if (matches.size() > 1) {
        std::string list;
        for (const auto& match : matches) {
            list += (list.empty() ? "\"" : ", \"") + match + "\"";
        }
        throw CommandError("\"" + typed + "\" could be any of " + list +
                           "; type the title as the menu shows it");
    }
    return matches.empty() ? typed : matches.front();
}

void click(Invocation& invocation) {
    const std::string title = menuTitle(invocation);
    // A row's own view decides what a click does, by how the menu drew it when it was clicked: what
    // the click itself redraws (a row its action greys) does not undo it.
    const bool greyedWhenClicked = greyed(invocation, title);
    auto result = Menus::ClickResult::noMenu;
    invocation.machine.onMain([&] { result = invocation.machine.part<Menus>().click(title); });
    switch (result) {
    case Menus::ClickResult::noMenu:
        throw CommandError("no menu is open (`menu` opens it)");
    case Menus::ClickResult::noSuchItem:
    case Menus::ClickResult::separator:
        throw CommandError("the menu has no item \"" + title + "\" (`show menu` lists them)");
    case Menus::ClickResult::disabled:
        invocation.session.print("  " + title + " is greyed out: nothing happens");
        break;
    case Menus::ClickResult::viewClicked:
        if (greyedWhenClicked) {
            invocation.session.print("  " + title + " is greyed out: nothing happens");
        }
        break;
    case Menus::ClickResult::chosen:
        break;
    }
}

void press(Invocation& invocation) {
    const std::string title = menuTitle(invocation);
    bool open = false;
    std::optional<bool> pressed;
    invocation.machine.onMain([&] {
        auto& menus = invocation.machine.part<Menus>();
        open = menus.isOpen();
        pressed = menus.press(title);
    });
    if (!open) {
        throw CommandError("no menu is open (`menu` opens it)");
    }
    if (!pressed) {
        throw CommandError("the menu has no element \"" + title + "\" (`show menu` lists them)");
    }
    invocation.session.print("  accessibility press on " + title + ": " + (*pressed ? "true" : "false"));
}

// Quit is chosen in the menu, as the user quits: the menu is opened if it is not open yet.
void quit(Invocation& invocation) {
    invocation.expectArguments(0, 0);
    if (!menuIsOpen(invocation)) {
        openMenu(invocation);
    }
    std::string title;
    invocation.machine.onMain([&] {
        if (const auto open = invocation.machine.part<Menus>().openMenu()) {
            for (const auto& item : Menus::describe(*open)) {
                if (item.title.starts_with("Quit ")) {
                    title = item.title;
                }
            }
        }
    });
    if (title.empty()) {
        throw CommandError("the menu has no Quit item");
    }
    invocation.machine.onMain([&] { invocation.machine.part<Menus>().click(title); });
}

void screenshot(Invocation& invocation) {
    invocation.expectArguments(1, 1);
    const std::string& name = invocation.argument(1, "FILE");
    // The host's calls would end the name at its first NUL byte and write another file.
    if (name.find('\0') != std::string::npos) {
        throw CommandError(quotedWord(name) + " is not a file name: it holds a NUL byte");
    }
    std::filesystem::path path = name;
    std::error_code error;
    if (!path.has_parent_path()) {
        // A picture named without a folder goes where a Mac puts screenshots: the user's Desktop, in
        // the simulated home, which a script starts afresh.
        const auto desktop = invocation.machine.part<UserFiles>().home() / "Desktop";
        std::filesystem::create_directories(desktop, error);
        path = desktop / path;
    } else {
        // A path with a folder means what it means to a shell: from the current folder, or absolute.
        // The folder must be there: a mistyped one is reported rather than made.
        path = std::filesystem::absolute(path, error).lexically_normal();
        const auto folder = path.parent_path();
        if (!std::filesystem::is_directory(folder, error)) {
            throw CommandError("cannot write the screenshot " + invocation.words[1] + ": " +
                               (std::filesystem::exists(folder, error)
                                    ? folder.string() + " is not a folder"
                                    : "there is no folder " + folder.string()));
        }
    }
    std::optional<std::string> failure;
    // The views are drawn where they live, on the main thread.
    invocation.machine.onMain([&] { failure = invocation.machine.part<Screen>().screenshot(path); });
    if (failure) {
        throw CommandError(*failure);
    }
}

// The number of characters a text shows (UTF-8 continuation bytes take no room).
std::size_t displayWidth(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string padded(const std::string& text, std::size_t width) {
    return text + std::string(width > displayWidth(text) ? width - displayWidth(text) : 0, ' ');
}

void showMenu(Invocation& invocation) {
    bool open = false;
    std::optional<std::vector<MenuItemDescription>> items;
    invocation.machine.onMain([&] {
        auto& menus = invocation.machine.part<Menus>();
        open = menus.isOpen();
        auto shown = menus.openMenu();
        if (!shown) {
            const auto& bar = invocation.machine.part<StatusBar>();
            const auto ids = bar.items();
            if (!ids.empty()) {
                shown = bar.state(ids.front()).menu;
            }
        }
        if (shown) {
            items = Menus::describe(*shown);
        }
    });
    if (!items) {
        invocation.session.print("  (the program has no menu)");
        return;
    }
    if (items->empty()) {
        invocation.session.print("  (the menu is built when it opens: `menu` opens it)");
        return;
    }
    invocation.session.print(open ? "  the menu is open:" : "  the menu is closed; as it was last open:");
    std::size_t titleWidth = 0;
    std::size_t stateWidth = 0;
    const auto stateOf = [](const MenuItemDescription& item) {
        std::string state;
        if (item.switchOn) {
            state = std::string("switch ") + (*item.switchOn ? "on" : "off");
        } else if (!item.keyEquivalent.empty()) {
            std::string key = item.keyEquivalent;
            std::transform(key.begin(), key.end(), key.begin(), [](char c) {
                return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            });
            state = "\u2318" + key;
        }
        if (!item.enabled) {
            state += state.empty() ? "greyed" : ", greyed";
        }
        return state;
    };
    for (const auto& item : *items) {
        titleWidth = std::max(titleWidth, displayWidth(item.title));
        stateWidth = std::max(stateWidth, displayWidth(stateOf(item)));
    }
    for (const auto& item : *items) {
        if (item.separator) {
            invocation.session.print("    " + std::string(titleWidth, '-'));
            continue;
        }
        std::string line = "    " + padded(item.title, titleWidth) + "  " + padded(stateOf(item), stateWidth);
        if (!item.toolTip.empty()) {
            line += "  \"" + item.toolTip + "\"";
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        invocation.session.print(line);
    }
}

// The rest of a title, for completion: the words typed so far name the start of the title (in any
// case, as `menuTitle` matches them), and the next word is offered with all that follows it, blanks
// and all, so that one Tab can finish a title of several words.
std::optional<std::vector<std::string>> titleWords(const std::vector<std::string>& typed,
                                                   const KnownNames& names) {
    std::string begun;
    for (std::size_t at = 1; at < typed.size(); ++at) {
        begun += typed[at] + " ";
    }
    std::vector<std::string> words;
    for (const auto& title : names.menuTitles) {
        if (title.size() > begun.size() && folded(title.substr(0, begun.size())) == folded(begun)) {
            words.push_back(title.substr(begun.size()));
        }
    }
    return words;
}

} // namespace

std::vector<std::string> openMenuTitles(Machine& machine) {
    std::vector<std::string> titles;
    machine.onMain([&] {
        if (const auto open = machine.part<Menus>().openMenu()) {
            for (const auto& item : Menus::describe(*open)) {
                if (!item.separator && !item.title.empty()) {
                    titles.push_back(item.title);
                }
            }
        }
    });
    return titles;
}

void addMenuCommands(std::vector<Command>& table) {
    table.push_back(
        {"menu", "menu [close]", "the status item is clicked and its menu opens; close: it closes", menu});
    // close only while a menu is open, which `menu` alone refuses.
    table.back().words = firstArgumentFrom([](const KnownNames& names) {
        return names.menuTitles.empty() ? std::vector<std::string>() : std::vector<std::string>{"close"};
    });
    table.push_back({"click", "click TITLE",
                     "a row of the open menu is clicked (the menu stays open) or an item is chosen\n"
                     "the rest of the line is the title, in any case when that names one item "
                     "(`...` stands for `\u2026`): click scroll wheel",
                     click});
    table.back().words = titleWords;
    table.push_back({"press", "press TITLE",
                     "a row or item of the open menu is pressed through accessibility\n"
                     "the rest of the line is the title, as for click: press open at login",
                     press});
    table.back().words = titleWords;
    table.push_back({"quit", "quit", "Quit is chosen in the status item's menu", quit});
    table.push_back({"screenshot", "screenshot FILE",
                     "the screen is saved as a PNG picture\n"
                     "a FILE without a folder goes to the simulated user's Desktop (screenshot menu.png); "
                     "one with a folder is taken as a shell takes it, from the current folder or absolute "
                     "(screenshot ./menu.png, screenshot /tmp/menu.png), and its folder must exist",
                     screenshot});
}

void addMenuShows(Shows& shows) {
    shows.push_back(
        {"menu", "the status menu's items: switches on or off, greyed, tooltips, key equivalents", showMenu});
}

} // namespace sim::driver
