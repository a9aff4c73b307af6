#include "Simulator/Driver/Commands.hpp"

#include <charconv>
#include <cmath>

namespace sim::driver {

const std::string& Invocation::argument(std::size_t index, std::string_view expected) const {
    if (index >= words.size()) {
        throw CommandError("missing " + std::string(expected));
    }
    return words[index];
}

double Invocation::number(std::size_t index, std::string_view expected) const {
    const auto& text = argument(index, expected);
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value)) {
        throw CommandError("\"" + text + "\" is not a number (" + std::string(expected) + ")");
    }
    return value;
}

long Invocation::integer(std::size_t index, std::string_view expected) const {
    const auto& text = argument(index, expected);
    long value = 0;
    const char* begin = text.data() + (text.starts_with('+') ? 1 : 0);
    const auto result = std::from_chars(begin, text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        throw CommandError("\"" + text + "\" is not a whole number (" + std::string(expected) + ")");
    }
    return value;
}

void Invocation::expectArguments(std::size_t least, std::size_t most) const {
    const std::size_t given = words.size() - 1;
    if (given < least) {
        throw CommandError("too few arguments");
    }
    if (given > most) {
        throw CommandError("too many arguments (\"" + words[most + 1] + "\" is one too many)");
    }
}

const std::vector<Command>& commands() {
    static const std::vector<Command> table = [] {
        std::vector<Command> built;
        addInputCommands(built);
        addMeasurementCommands(built);
        addSystemCommands(built);
        addButtonCommands(built);
        addPreferenceCommands(built);
        addMenuCommands(built);
        addCoreCommands(built);
        return built;
    }();
    return table;
}

const Shows& shows() {
    static const Shows table = [] {
        Shows built;
        addInputShows(built);
        addMeasurementShows(built);
        addPreferenceShows(built);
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

std::vector<std::string> splitWords(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    word += line[i + 1];
                    i += 2;
                    continue;
                }
                if (line[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                word += line[i++];
            }
            if (!closed) {
                throw CommandError("a quoted text is not closed");
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
                word += line[i++];
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace sim::driver
