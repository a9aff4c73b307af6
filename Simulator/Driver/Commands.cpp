#include "Simulator/Driver/Commands.hpp"

#include "Simulator/Driver/Numbers.hpp"

#include <algorithm>
#include <sstream>

namespace sim::driver {

const std::string& Invocation::argument(std::size_t index, std::string_view expected) const {
    if (index >= words.size()) {
        throw CommandError("missing " + std::string(expected));
    }
    return words[index];
}

double Invocation::number(std::size_t index, std::string_view expected) const {
    return realArgument(argument(index, expected), expected);
}

double Invocation::number(std::size_t index, std::string_view name, double least, double most,
                          std::string_view unit) const {
    return realArgument(argument(index, name), name, least, most, unit);
}

std::int64_t Invocation::integer(std::size_t index, std::string_view expected) const {
    return wholeNumberArgument(argument(index, expected), expected);
}

std::int64_t Invocation::integer(std::size_t index, std::string_view name, std::int64_t least,
                                 std::int64_t most, std::string_view unit) const {
    return wholeNumberArgument(argument(index, name), name, least, most, unit);
}

void Invocation::expectArguments(std::size_t least, std::size_t most) const {
    const std::size_t given = words.size() - 1;
    if (given < least) {
        throw CommandError("too few arguments");
    }
    if (given > most) {
        throw CommandError("too many arguments (" + quotedWord(words[most + 1]) + " is one too many)");
    }
}

const std::vector<Command>& commands() {
    static const std::vector<Command> table = [] {
        std::vector<Command> built;
        addInputCommands(built);
        addWindowCommands(built);
        addMeasurementCommands(built);
        addSystemCommands(built);
        addButtonCommands(built);
        addPreferenceCommands(built);
        addMenuCommands(built);
        addFaultCommands(built);
        addCoreCommands(built);
        // What a device or the keyboard sends: nothing while the machine sleeps.
        for (auto& command : built) {
            command.deviceInput = command.name == "wheel" || command.name == "scroll" ||
                                  command.name == "move" || command.name == "hand" ||
                                  command.name == "button" || command.name == "hold" ||
                                  command.name == "release";
        }
        return built;
    }();
    return table;
}

const Shows& shows() {
    static const Shows table = [] {
        Shows built;
        addCoreShows(built);
        addInputShows(built);
        addWindowShows(built);
        addMeasurementShows(built);
        addPreferenceShows(built);
        addMenuShows(built);
        return built;
    }();
    return table;
}

const Command* findCommand(std::string_view name) {
    for (const auto& command : commands()) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

namespace {

// The edits (a letter added, left out, changed, or two swapped) that make `a` into `b`.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

} // namespace

std::string didYouMean(std::string_view name) {
    std::string message;
    // A slip of one key in a short name, two in a longer one; the nearest, the first of equals.
    const std::size_t allowed = name.size() <= 4 ? 1 : 2;
    const Command* nearest = nullptr;
    std::size_t best = allowed + 1;
    for (const auto& command : commands()) {
        const std::size_t distance = editDistance(name, command.name);
        if (distance < best) {
            best = distance;
            nearest = &command;
        }
    }
    if (nearest != nullptr) {
        message += "; did you mean " + nearest->name + "?";
    }
    return message + " (`help` lists the commands)";
}

namespace {

std::vector<std::string> blankSeparated(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

// What the synopsis of a command offers as its argument number `place` (1 the first): the words of
// its alternatives ("resign|activate"), and the names for DEVICE, BUNDLE-ID, PERMISSION and MODIFIER.
std::vector<std::string> offered(const Command& command, std::size_t place, const KnownNames& names) {
    std::vector<std::string> words;
    std::string forms = command.synopsis;
    std::replace(forms.begin(), forms.end(), ',', '\n');
    std::istringstream lines(forms);
    std::string form;
    while (std::getline(lines, form)) {
        const auto parts = blankSeparated(form);
        if (place >= parts.size()) {
            continue;
        }
        // Optional words may come in any order: an optional place offers the optional words after it.
        std::string options;
        for (std::size_t at = place; at < parts.size() && (at == place || parts[at].starts_with('[')); ++at) {
            options += " " + parts[at];
            if (!parts[at].starts_with('[')) {
                break;
            }
        }
        std::erase_if(options, [](char c) { return c == '[' || c == ']'; });
        std::replace(options.begin(), options.end(), '|', ' ');
        for (const auto& option : blankSeparated(options)) {
            if (option == "DEVICE") {
                words.insert(words.end(), names.devices.begin(), names.devices.end());
            } else if (option == "BUNDLE-ID") {
                words.insert(words.end(), names.applications.begin(), names.applications.end());
            } else if (option == "PERMISSION") {
                words.insert(words.end(), {"accessibility", "input-monitoring"});
            } else if (option == "MODIFIER") {
                words.insert(words.end(), {"shift", "control", "option", "command"});
            } else if (std::none_of(option.begin(), option.end(),
                                    [](char c) { return (c >= 'A' && c <= 'Z') || c == '=' || c == '.'; })) {
                words.push_back(option);
            }
        }
    }
    return words;
}

} // namespace

std::vector<std::string> completions(std::string_view before, std::string_view word,
                                     const KnownNames& names) {
    const auto typed = blankSeparated(before);
    std::vector<std::string> candidates;
    if (typed.empty()) {
        for (const auto& command : commands()) {
            candidates.push_back(command.name);
        }
    } else if (typed.size() == 1 && typed.front() == "help") {
        for (const auto& command : commands()) {
            candidates.push_back(command.name);
        }
    } else if (typed.size() == 1 && typed.front() == "show") {
        for (const auto& show : shows()) {
            candidates.push_back(show.name);
        }
    } else if (const Command* command = findCommand(typed.front())) {
        candidates = offered(*command, typed.size(), names);
    }
    std::vector<std::string> matching;
    for (auto& candidate : candidates) {
        if (candidate.starts_with(word) &&
            std::find(matching.begin(), matching.end(), candidate) == matching.end()) {
            matching.push_back(std::move(candidate));
        }
    }
    return matching;
}

} // namespace sim::driver
