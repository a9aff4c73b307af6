// The driver's commands: what a person does to the simulated Mac, one line each. Run on the driver
// thread (the machine's controller).
#pragma once

#include "Simulator/Driver/ScriptLines.hpp"
#include "Simulator/Runtime/MachineSettings.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace sim {
class Machine;
}

namespace sim::driver {

class Session;

// A command line that does not say what its command expects: the message says what was expected. The
// message is kept whole, NUL bytes of a bad word included (`what` would end at the first one).
class CommandError : public std::runtime_error {
public:
    // `withSynopsis`: the message is followed by what the command expects; a message that says all
    // there is to say (there is no command of that name) goes alone.
    explicit CommandError(const std::string& message, bool withSynopsis = true)
        : std::runtime_error(message), message_(message), withSynopsis_(withSynopsis) {}
    const std::string& message() const { return message_; }
    bool withSynopsis() const { return withSynopsis_; }

private:
    std::string message_;
    bool withSynopsis_ = true;
};

// A command line that was understood but whose work failed, as a tool exits with a status other than
// 0: it ends a script as a bad line does, and the message is not followed by the command's synopsis.
class CommandFailed : public CommandError {
public:
    using CommandError::CommandError;
};

struct Invocation {
    Session& session;
    Machine& machine;
    std::vector<std::string> words; // the command's name first
    int lineNumber = 0;
    // At a person's terminal a long command lets its time pass in steps of `stepSeconds`, says after
    // each how far it is (`progress`) and ends early, where it is, once `stop` asks (Control-C).
    // Elsewhere `stepSeconds` is 0: each command runs whole, as one stretch of time.
    double stepSeconds = 0;
    std::stop_token stop = {};

    // The word after the command name at `index` (1 is the first argument), or a CommandError.
    const std::string& argument(std::size_t index, std::string_view expected) const;
    // The argument as a number (Numbers.hpp reads it), checked against the range of what it sets
    // before the caller narrows it; a CommandError that names it otherwise. Without a range, any finite
    // real or any 64-bit whole number.
    double number(std::size_t index, std::string_view expected) const;
    double number(std::size_t index, std::string_view name, double least, double most,
                  std::string_view unit = {}) const;
    std::int64_t integer(std::size_t index, std::string_view expected) const;
    std::int64_t integer(std::size_t index, std::string_view name, std::int64_t least, std::int64_t most,
                         std::string_view unit = {}) const;
    // Fails unless the command has between `least` and `most` arguments.
    void expectArguments(std::size_t least, std::size_t most) const;

    // The seconds of the next step of a command with `left` seconds to go, and the reports of the next
    // step of a movement with `left` reports to go at `perSecond` reports a second: all of them when
    // the command does not go in steps.
    double nextStep(double left) const;
    int nextReports(int left, int perSecond) const;
    bool stopped() const { return stop.stop_requested(); }
    // What a long command is doing, shown in place above the prompt at a person's terminal.
    void progress(const std::string& text) const;
};

struct KnownNames;

// The words a command takes as its argument number `typed.size()` (`typed` holds its name and the
// arguments before), for completion; none where its synopsis says them all.
using ArgumentWords = std::function<std::optional<std::vector<std::string>>(
    const std::vector<std::string>& typed, const KnownNames& names)>;

// The words of a command that takes one word from a table the command reads: the table's words as
// its first argument, none after it.
ArgumentWords firstArgumentFrom(std::function<std::vector<std::string>(const KnownNames&)> table);

struct Command {
    std::string name;
    std::string synopsis; // "wait SECONDS"
    std::string help;     // what it does, for `help`
    std::function<void(Invocation&)> run;
    // For completion: the words the synopsis does not name (a table the command reads), and the
    // devices its DEVICE may be, by the machine's own test of a kind (none: any device).
    ArgumentWords words = {};
    bool (*takesDevice)(DeviceKind) = nullptr;
    // Input from a device or the keyboard: while the machine sleeps its devices send nothing, so the
    // line comes to nothing.
    bool deviceInput = false;
};

// Every command, in the order `help` lists them.
const std::vector<Command>& commands();
const Command* findCommand(std::string_view name);
// What follows the name of no command: "; did you mean wheel?" when one command is a slip of a key or
// two away (the nearest), then where the commands are listed.
std::string didYouMean(std::string_view name);

// Each area of the machine adds its commands here.
void addCoreCommands(std::vector<Command>& table);
void addSystemCommands(std::vector<Command>& table);
void addButtonCommands(std::vector<Command>& table);
void addPreferenceCommands(std::vector<Command>& table);
void addInputCommands(std::vector<Command>& table);
void addWindowCommands(std::vector<Command>& table);
void addMeasurementCommands(std::vector<Command>& table);
void addMenuCommands(std::vector<Command>& table);
void addFaultCommands(std::vector<Command>& table);

// What `show WHAT` can print: each area adds its own.
struct Show {
    std::string name; // "hid"
    std::string help; // what it prints, for `show` and `help show`
    std::function<void(Invocation&)> run;
    // Input from a device or the keyboard: while the machine sleeps its devices send nothing, so the
    // line comes to nothing.
    bool deviceInput = false;
};
using Shows = std::vector<Show>;
const Shows& shows();
void addCoreShows(Shows& shows);
void addPreferenceShows(Shows& shows);
void addInputShows(Shows& shows);
void addWindowShows(Shows& shows);
void addMenuShows(Shows& shows);
void addMeasurementShows(Shows& shows);

// Splits a command line into words: blanks separate, double quotes group (with \" and \\ inside).
std::vector<std::string> splitWords(std::string_view line);

// The names a command line may use that the machine knows now.
struct KnownNames {
    struct Device {
        std::string name;
        DeviceKind kind = DeviceKind::wheelMouse;
    };
    std::vector<Device> devices;           // plugged in
    std::vector<std::string> applications; // running (bundle identifiers), and "none"
    std::vector<std::string> menuTitles;   // of the open menu's items, none while no menu is open
    std::vector<std::string> domains;      // of preferences, as `defaults` names them
    bool measuring = false;                // a measurement panel is on the screen
};
// The titles of the open menu's items, for completion (from the controller).
std::vector<std::string> openMenuTitles(Machine& machine);
// The words that complete `word`, typed after `before` (the start of the line): a command's name
// first, then the words a command takes at that place: those its synopsis offers there
// (`session resign|activate`, optional words not given yet), the names the machine knows for DEVICE
// (of the kinds the command takes), BUNDLE-ID, PERMISSION and MODIFIER, and the words of the tables
// the command reads (settings and their values, layouts, signals, menu titles, topics of `show` and
// `help`).
std::vector<std::string> completions(std::string_view before, std::string_view word, const KnownNames& names);

} // namespace sim::driver
