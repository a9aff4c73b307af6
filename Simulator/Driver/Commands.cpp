#include "Simulator/Driver/Commands.hpp"

#include "Simulator/Driver/Numbers.hpp"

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
        addCoreCommands(built);
        return built;
    }();
    return table;
}

const Shows& shows() {
    static const Shows table = [] {
        Shows built;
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

} // namespace sim::driver
