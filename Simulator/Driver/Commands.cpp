#include "Simulator/Driver/Commands.hpp"

#include "Simulator/Driver/Numbers.hpp"
#include "Simulator/Driver/Session.hpp"

#include <algorithm>
#include <cctype>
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

double Invocation::nextStep(double left) const {
    // What a step would leave over by rounding alone goes with it.
    constexpr double roundingLeftOver = 1e-6; // seconds
    return stepSeconds > 0 && left - stepSeconds > roundingLeftOver ? stepSeconds : left;
}

int Invocation::nextReports(int left, int perSecond) const {
    if (stepSeconds <= 0) {
        return left;
    }
    return std::min(left, std::max(1, static_cast<int>(stepSeconds * perSecond)));
}

void Invocation::progress(const std::string& text) const {
    if (stepSeconds > 0) {
        session.showProgress(text);
    }
}

ArgumentWords firstArgumentFrom(std::function<std::vector<std::string>(const KnownNames&)> table) {
    return [table = std::move(table)](const std::vector<std::string>& typed, const KnownNames& names) {
        return std::optional(typed.size() == 1 ? table(names) : std::vector<std::string>());
    };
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

// A word of a synopsis is a placeholder (DEVICE, rate=HZ, ...) or alternatives written as they are
// typed (resign|activate), in brackets when optional.
std::vector<std::string> alternativesOf(std::string_view part) {
    std::string text(part);
    std::erase_if(text, [](char c) { return c == '[' || c == ']'; });
    std::replace(text.begin(), text.end(), '|', ' ');
    return blankSeparated(text);
}

bool isPlaceholder(std::string_view alternative) {
    return std::any_of(alternative.begin(), alternative.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || c == '.'; });
}

enum class Fit { none, byPlaceholder, asWritten };

// How a typed word fits a word of a synopsis: as one of its alternatives, or as what a placeholder
// stands for (`rate=HZ` only for words that begin "rate=").
Fit fit(std::string_view part, std::string_view word) {
    Fit best = Fit::none;
    for (const auto& alternative : alternativesOf(part)) {
        const auto equals = alternative.find('=');
        if (!isPlaceholder(alternative) || equals != std::string::npos) {
            const bool matches = equals == std::string::npos
                                     ? alternative == word
                                     : word.starts_with(alternative.substr(0, equals + 1));
            if (matches) {
                return Fit::asWritten;
            }
        } else {
            best = Fit::byPlaceholder;
        }
    }
    return best;
}

// The words a word of a synopsis offers: its alternatives, and the names the machine knows for a
// DEVICE (of the kinds the command takes) and a BUNDLE-ID.
void expand(const Command& command, std::string_view part, const KnownNames& names,
            std::vector<std::string>& words) {
    for (const auto& alternative : alternativesOf(part)) {
        if (alternative == "DEVICE") {
            for (const auto& device : names.devices) {
                if (command.takesDevice == nullptr || command.takesDevice(device.kind)) {
                    words.push_back(device.name);
                }
            }
        } else if (alternative == "BUNDLE-ID") {
            words.insert(words.end(), names.applications.begin(), names.applications.end());
        } else if (!isPlaceholder(alternative) && alternative.find('=') == std::string::npos) {
            words.push_back(alternative);
        }
    }
}

// What the synopsis of a command offers as the argument after `typed`, in each of its forms
// (separated by commas) that the words before fit: the word of that place, or, among the optional
// words at the end (which may come in any order), those not given yet.
std::vector<std::string> offered(const Command& command, const std::vector<std::string>& typed,
                                 const KnownNames& names) {
    std::vector<std::string> words;
    std::string forms = command.synopsis;
    std::replace(forms.begin(), forms.end(), ',', '\n');
    std::istringstream lines(forms);
    std::string form;
    const std::size_t place = typed.size();
    while (std::getline(lines, form)) {
        const auto parts = blankSeparated(form);
        const auto firstOptional = static_cast<std::size_t>(
            std::find_if(parts.begin(), parts.end(),
                         [](const std::string& part) { return part.starts_with('['); }) -
            parts.begin());
        // "..." takes any words from there on, and offers none.
        const bool open = !parts.empty() && parts.back() == "...";
        std::vector<bool> given(parts.size(), false);
        bool fits = true;
        for (std::size_t at = 1; at < place && fits; ++at) {
            if (open && at >= parts.size() - 1) {
                break;
            }
            if (at < firstOptional) {
                fits = fit(parts[at], typed[at]) != Fit::none;
                continue;
            }
            // An optional word given as it is written is that word; any other fills a placeholder.
            std::optional<std::size_t> taken;
            for (const Fit wanted : {Fit::asWritten, Fit::byPlaceholder}) {
                for (std::size_t option = firstOptional; option < parts.size() && !taken; ++option) {
                    if (!given[option] && fit(parts[option], typed[at]) == wanted) {
                        taken = option;
                    }
                }
            }
            fits = taken.has_value();
            if (taken) {
                given[*taken] = true;
            }
        }
        if (!fits || (open && place >= parts.size() - 1)) {
            continue;
        }
        if (place < firstOptional) {
            if (place < parts.size()) {
                expand(command, parts[place], names, words);
            }
            continue;
        }
        for (std::size_t option = firstOptional; option < parts.size(); ++option) {
            if (!given[option]) {
                expand(command, parts[option], names, words);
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
    } else if (const Command* command = findCommand(typed.front())) {
        std::optional<std::vector<std::string>> own;
        if (command->words) {
            own = command->words(typed, names);
        }
        candidates = own ? std::move(*own) : offered(*command, typed, names);
    }
    // A word begun in another case finds its candidates too, and the candidate, as the command takes
    // it, replaces it ("sc" becomes "Scroll Wheel").
    const auto lowered = [](std::string_view text) {
        std::string lower(text);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lower;
    };
    std::vector<std::string> matching;
    for (auto& candidate : candidates) {
        if (lowered(candidate).starts_with(lowered(word)) &&
            std::find(matching.begin(), matching.end(), candidate) == matching.end()) {
            matching.push_back(std::move(candidate));
        }
    }
    return matching;
}

} // namespace sim::driver
