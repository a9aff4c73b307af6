/*
 * Carries a run from the command line to the exit status. `boot` parses the arguments, claims the
 * user's home and makes the one Session; `start` puts `drive` on a thread of its own, which feeds
 * lines from a script, a pipe or a terminal to `execute`. When the input ends, the driver thread
 * posts the quit function to the main run loop, and `finish` shuts the machine down, joins the
 * thread and exits with `status_`. Both threads may print, so writes to the streams go through
 * `writeLines` with `outputMutex_` held.
 */
#include "Simulator/Driver/Session.hpp"

#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Driver/MachineFile.hpp"
#include "Simulator/Driver/ScriptLines.hpp"
#include "Simulator/Driver/UserHome.hpp"
#include "Simulator/Driver/Wrapping.hpp"
#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/HID/Devices.hpp"
#include "Simulator/Input/KeyboardLayouts.hpp"
#include "Simulator/System/Workspace.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace sim::driver {

namespace {

// The process's session, once booted from the command line; the only one there is.
std::unique_ptr<Session>& installedSession() {
    static std::unique_ptr<Session> session;
    return session;
}

std::vector<std::string> processArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    std::string argument;
    // The kernel ends each argument with a NUL, so reading up to NULs keeps blanks and empty
    // arguments intact. The first entry is the program's own name and is dropped below.
    while (std::getline(in, argument, '\0')) {
        arguments.push_back(argument);
    }
    if (!arguments.empty()) {
        arguments.erase(arguments.begin());
    }
    return arguments;
}

// The bundle the program runs from: NAME.app for NAME.app/Contents/MacOS/EXECUTABLE, else the
// executable itself.
std::filesystem::path bundleOfExecutable() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    const auto macOS = executable.parent_path();
    const auto contents = macOS.parent_path();
    auto bundle = contents.parent_path();
    // All three levels must match: /apps/X.app/Contents/MacOS/x gives /apps/X.app, while
    // /apps/bin/x gives /apps/bin/x itself.
    if (macOS.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app") {
        return bundle;
    }
    return executable;
}

// Ends the process before the machine boots: the message (and the usage, when asked), wrapped at a
// terminal, and status 2.
[[noreturn]] void refuse(const std::string& message, bool withUsage = false) {
    const std::size_t columns = terminalColumnsOf(STDERR_FILENO);
    std::string text;
    for (const auto& line : wrapAtBlanks("tavrin: ", message, 8, columns)) {
        text += line + "\n";
    }
    if (withUsage) {
        text += usage(columns) + "\n";
    }
    std::fputs(text.c_str(), stderr);
    std::exit(2);
}

// Carriage returns go too, so a script with CRLF line ends runs like one with plain newlines.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

std::string usage(std::size_t columns) {
    // Each row is a lead and its text, wrapped below the text's column; never wider than 90 columns,
    // the width it has when it is not wrapped to a terminal.
    struct Row {
        const char* lead;
        const char* text;
    };
    static constexpr Row rows[] = {
        {"usage: tavrin ", "[--script FILE [--realtime]] [--machine FILE] [--home DIR] [--login-item]"},
        {"  --script FILE   ", "run the commands of FILE under virtual time, then quit; the simulated user's "
                               "home starts afresh (the first line of output says where it is)"},
        {"  --realtime      ", "run the script in real time"},
        {"  --machine FILE  ", "describe the simulated Mac in JSON (see README)"},
        {"  --home DIR      ", "the simulated user's home folder, kept from run to run"},
        {"  --login-item    ", "start as a login item would"},
        {"", "Without a script, commands are read from the terminal; `help` lists them."},
    };
    constexpr std::size_t widest = 90;
    // 0 columns stands for output that is not wrapped to a terminal; it gets the full 90. A
    // terminal of 60 columns gets 60, one of 200 still 90.
    const std::size_t width = columns == 0 ? widest : std::min(columns, widest);
    std::string text;
    for (const auto& row : rows) {
        const std::string lead = row.lead;
        for (const auto& line : wrapAtBlanks(lead, row.text, lead.size(), width)) {
            text += line + "\n";
        }
    }
    return text;
}

ParsedOptions parseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        // Steps `i` onto the value, so that the loop does not read it again as an option.
        // `argument` still refers to the option, which the error message names.
        const auto value = [&](const char* what) -> std::optional<std::string> {
            if (i + 1 >= arguments.size()) {
                parsed.error = argument + " needs " + what;
                return std::nullopt;
            }
            return arguments[++i];
        };
        if (argument == "--script") {
            if (auto path = value("a file")) {
                parsed.options.script = *path;
            }
        } else if (argument == "--machine") {
            if (auto path = value("a file")) {
                parsed.options.machineFile = *path;
            }
        } else if (argument == "--home") {
            if (auto path = value("a folder")) {
                parsed.options.home = *path;
            }
        } else if (argument == "--realtime") {
            parsed.options.realtime = true;
        } else if (argument == "--login-item") {
            parsed.options.loginItem = true;
        } else if (argument == "--help" || argument == "-h") {
            parsed.help = true;
        } else {
            parsed.error = argument.starts_with("-") ? "unknown option " + argument
                                                     : argument +
                                                           " is not an option; to run it as a script: tavrin "
                                                           "--script " +
                                                           argument;
        }
        // The first error ends the parse, so a later one cannot replace its message.
        if (parsed.error) {
            return parsed;
        }
    }
    // Checked after the loop, because --realtime may stand before --script.
    if (parsed.options.realtime && !parsed.options.script) {
        parsed.error = "--realtime goes with --script";
    }
    return parsed;
}

Session& Session::boot() {
    auto& session = installedSession();
    if (session) {
        return *session;
    }
    const auto parsed = parseOptions(processArguments());
    // Help is looked at before the error, so `--help --bogus` prints the usage and exits with 0.
    if (parsed.help) {
        std::fputs(usage(terminalColumnsOf(STDOUT_FILENO)).c_str(), stdout);
        std::exit(0);
    }
    if (parsed.error) {
        refuse(*parsed.error, true);
    }
    const auto& options = parsed.options;
    if (options.script) {
        std::error_code error;
        const auto& script = *options.script;
        // The order matters: the first test that fails gives the reason, and opening comes last
        // because Linux lets a folder be opened for reading. `errno` is read straight after the
        // failed open, before another call can change it. The overloads with `error` report a
        // failure there instead of throwing.
        const auto why = !std::filesystem::exists(script, error)            ? "there is no such file"
                         : std::filesystem::is_directory(script, error)     ? "it is a folder"
                         : !std::filesystem::is_regular_file(script, error) ? "it is not a file"
                         : !std::ifstream(script)                           ? std::strerror(errno)
                                                                            : nullptr;
        if (why != nullptr) {
            refuse("cannot read the script " + script.string() + " (" + why + ")");
        }
    }
    MachineSettings settings;
    if (options.machineFile) {
        auto result = readMachineFile(*options.machineFile);
        if (auto* message = std::get_if<std::string>(&result)) {
            refuse(*message);
        }
        settings = std::get<MachineSettings>(std::move(result));
    }
    // A script starts afresh, so that it runs the same every time; a home the person names, and the
    // terminal's, are kept. Either is held for the whole run: a second copy on it is refused.
    if (options.home) {
        // Made absolute now, so that a later change of the working directory does not move the
        // home.
        settings.userHome = std::filesystem::absolute(*options.home).lexically_normal();
    } else if (options.script) {
        settings.userHome = scriptHome(*options.script);
    } else {
        settings.userHome = defaultUserHome();
    }
    // Only a script without --home starts afresh; a folder named with --home is kept even when a
    // script runs. The result holds either a message or the lock.
    auto held =
        options.script && !options.home ? startAfresh(settings.userHome) : keepHome(settings.userHome);
    if (auto* problem = std::get_if<std::string>(&held)) {
        refuse(*problem);
    }
    settings.timeMode = options.script && !options.realtime ? TimeMode::virtualTime : TimeMode::real;
    settings.bundlePath = bundleOfExecutable();
    if (options.loginItem) {
        // Set only when the option is given; without it the value already in `settings` stands.
        settings.launchedAsLoginItem = true;
    }
    // Installed only once the constructor has returned, so `current` answers null while it runs.
    session = std::make_unique<Session>(options, std::move(settings), std::get<HomeLock>(std::move(held)));
    return *session;
}

Session* Session::current() {
    return installedSession().get();
}

Session::Session(Options options, MachineSettings settings, std::optional<HomeLock> homeLock)
    : homeLock_(std::move(homeLock)), options_(std::move(options)), scope_(std::move(settings)) {
    // The pipe is how `finish` interrupts a driver thread that waits for input. O_CLOEXEC keeps
    // its ends out of programs this process may execute.
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        refuse("cannot make a pipe");
    }
    auto& machine = scope_.machine();
    machine.adoptMainThread();
    // Set before the home is reported below, so that this line is printed too. The sink holds
    // `this`, which is why `finish` takes it out again.
    machine.transcript().setSink([this](const TranscriptLine& line) { print(line.formatted()); });
    const bool afresh = options_.script && !options_.home;
    machine.report(LineKind::system,
                   "the simulated user's home is " + machine.settings().userHome.string() +
                       (afresh ? ", started afresh for this script" : ", kept from run to run"));
    // Keys are named in their recv lines as the layout selected at that moment types them.
    auto& layouts = machine.part<KeyboardLayouts>();
    machine.part<WindowServer>().setKeyNamer(
        [&layouts](std::uint16_t keyCode, std::uint64_t flags) { return layouts.keyName(keyCode, flags); });
}

// Destroying a std::thread that is still joinable would end the process, so it is joined first.
// The pipe is closed only after that, because the driver thread polls it.
Session::~Session() {
    if (driver_.joinable()) {
        driver_.join();
    }
    for (const int fd : wake_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void Session::print(std::string_view line) {
    // While output is diverted, the line goes to the receiver without its newline and without the
    // lock.
    if (diverted_) {
        diverted_(line);
        return;
    }
    const ScopedLock guard(outputMutex_);
    std::string text(line);
    text += '\n';
    writeLines(stdout, text);
}

// The caller holds `outputMutex_`, which guards `terminal_` as well as the streams. The flush
// after each write makes lines reach a pipe at once and keeps stdout and stderr in the order they
// were written.
void Session::writeLines(std::FILE* stream, std::string_view text) {
    if (terminal_) {
        terminal_->printAbove(stream, text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void Session::start(std::function<void()> quit) {
    // Stored before the thread starts, so the driver can read it without a lock.
    quit_ = std::move(quit);
    driver_ = std::thread([this] { drive(); });
}

// Only the first request posts the quit function; the flag also stops the input loops. It is
// posted to the main run loop rather than called here, since the quit path ends in `finish`, which
// joins the driver thread, and a thread cannot join itself.
void Session::requestQuit() {
    if (quitRequested_) {
        return;
    }
    quitRequested_ = true;
    machine().mainRunLoop()->perform(quit_);
}

// visibleText has to run before wrapLines, or it would spell out the line breaks that the wrapping
// puts in. The status 2 set here becomes the exit status unless a loop that reads typed commands
// clears it.
void Session::fail(const std::string& message) {
    // Written whole: a NUL byte of a bad line neither cuts the message short nor reaches the terminal.
    // At a terminal wrapped at blanks as help is, its further lines indented; elsewhere one line.
    const std::string shown = wrapLines(visibleText(message), 2, terminalColumnsOf(STDERR_FILENO));
    const ScopedLock guard(outputMutex_);
    writeLines(stderr, shown);
    status_ = 2;
}

std::string Session::where(int lineNumber) const {
    return atTerminal_ ? std::string() : "line " + std::to_string(lineNumber) + ": ";
}

void Session::printHeading(const std::string& heading) {
    const ScopedLock guard(outputMutex_);
    // A blank line goes before each heading but the first, in the same write, so that no other
    // line can come between them.
    writeLines(stdout, std::string(headingPrinted_ ? "\n" : "") + "== " + heading + "\n");
    headingPrinted_ = true;
}

// True when the descriptor has something to report, which includes a hang-up: the read that
// follows then finds the end. False when `finish` wakes the thread or poll fails.
bool Session::waitForInput(int descriptor) {
    for (;;) {
        pollfd fds[2] = {{descriptor, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            // A signal that interrupts the wait is no input and no failure, so the wait starts
            // again.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // The wake byte wins over waiting input and is left in the pipe, so that later waits
        // return at once too.
        return (fds[1].revents & POLLIN) == 0;
    }
}

bool Session::ending() {
    return quitRequested_ || machine().scheduler().isShutDown();
}

void Session::finish() {
    // Taken out first, so that nothing the shutdown reports is printed.
    machine().transcript().setSink(nullptr);
    // Wake the driver thread wherever it waits: on the machine, or for a line from the terminal.
    const unsigned char byte = 0;
    [[maybe_unused]] const auto written = write(wake_[1], &byte, 1);
    machine().shutdown();
    // The shutdown comes before the join, as the driver may be waiting on the machine. `status_`
    // is read after the join, so a failure in the last command still counts.
    if (driver_.joinable()) {
        driver_.join();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status_);
}

void Session::drive() {
    machine().settle();
    if (options_.script) {
        runScript(*options_.script);
    } else {
        runInteractive();
    }
    // Reached when the input ends, a script line fails or a command has asked to quit; a second
    // request does nothing.
    if (!machine().scheduler().isShutDown()) {
        requestQuit();
    }
    // Under virtual time the machine runs only while its controller waits: the quit path runs now.
    machine().settle();
}

bool Session::execute(const std::string& raw, int lineNumber) {
    const std::string line = trimmed(raw);
    if (line.empty()) {
        return true;
    }
    // Tested before the plain "#", which would swallow it as a comment: `#: Setup` prints `==
    // Setup`.
    if (line.rfind("#:", 0) == 0) {
        printHeading(trimmed(std::string_view(line).substr(2)));
        return true;
    }
    if (line.front() == '#') {
        return true;
    }
    std::vector<std::string> words;
    try {
        words = splitWords(line);
    } catch (const CommandError& error) {
        fail(where(lineNumber) + error.message());
        return false;
    }
    // There is a first word: the line is not empty after trimming, and splitWords parts words only
    // at blanks and tabs, which trimming has removed from both ends.
    const Command* command = findCommand(words.front());
    if (command == nullptr) {
        fail(where(lineNumber) + "unknown command " + quotedWord(words.front()) + didYouMean(words.front()));
        return false;
    }
    Invocation invocation{*this, machine(), std::move(words), lineNumber};
    try {
        command->run(invocation);
    } catch (const CommandFailed& failure) {
        // The command was understood but its work failed, so the expected form is not shown, as it
        // may be for a CommandError.
        fail(where(lineNumber) + failure.message());
        return false;
    } catch (const CommandError& error) {
        fail(where(lineNumber) + error.message() +
             (error.withSynopsis() ? " (expected: " + command->synopsis + ")" : std::string()));
        return false;
    }
    // Settles before the next line is read, so that a command meets the machine after the effects
    // of the one before. A refused line returns earlier and skips this.
    machine().settle();
    return true;
}

bool Session::execute(const LineReader::Line& line) {
    if (line.problem) {
        fail(where(line.number) + *line.problem);
        return false;
    }
    return execute(line.text, line.number);
}

void Session::runScript(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    LineReader lines;
    std::array<char, 65536> buffer{};
    const auto running = [&] { return !quitRequested_ && !machine().scheduler().isShutDown(); };
    while (running()) {
        // The last read is usually short, and gcount tells how much came. Only the read after it
        // gets 0 bytes, which marks the end and switches the inner loop from `next` to `end`.
        in.read(buffer.data(), buffer.size());
        const auto got = static_cast<std::size_t>(in.gcount());
        lines.add(std::string_view(buffer.data(), got));
        std::optional<LineReader::Line> line;
        // `running` is tested before a line is taken, so a `quit` in the middle of a block stops
        // the lines after it.
        while (running() && (line = got == 0 ? lines.end() : lines.next())) {
            if (!execute(*line)) {
                return;
            }
        }
        if (got == 0) {
            return;
        }
    }
}

std::size_t Session::terminalColumns() const {
    return atTerminal_ ? terminalColumnsOf(STDOUT_FILENO) : 0;
}

void Session::runInteractive() {
    atTerminal_ = isatty(STDIN_FILENO) != 0;
    // Line editing needs a terminal on both sides. With typed input and piped output the plain
    // loop below runs, but errors are still treated as those of a person typing.
    if (atTerminal_ && isatty(STDOUT_FILENO) != 0) {
        runTerminal();
        return;
    }
    LineReader lines;
    for (;;) {
        if (ending()) {
            return;
        }
        if (!waitForInput(STDIN_FILENO)) {
            return;
        }
        std::array<char, 4096> buffer{};
        // Read straight from the descriptor: a buffered stream could hold lines that poll knows
        // nothing of, and the wait would hang. A read error counts as the end of input.
        const auto got = read(STDIN_FILENO, buffer.data(), buffer.size());
        const bool ended = got <= 0;
        if (!ended) {
            lines.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        }
        // At the end of the input its last line runs although no newline ended it.
        while (auto line = ended ? lines.end() : lines.next()) {
            // Typed at a terminal, a bad command is only reported; the person types the next one.
            if (!execute(*line) && !atTerminal_) {
                return;
            }
            // A person's mistakes do not count in the exit status; from a pipe, the failure has
            // already ended the loop with status 2.
            if (atTerminal_) {
                status_ = 0;
            }
            if (ending()) {
                return;
            }
        }
        if (ended) {
            return; // end of input
        }
    }
}

void Session::runTerminal() {
    // Rebuilt from the machine after each typed line, since a command may have changed the devices
    // or applications that Tab offers.
    const auto refreshNames = [this] {
        known_.devices.clear();
        for (const auto& device : machine().part<DeviceRegistry>().devices()) {
            known_.devices.push_back(device.description.name);
        }
        known_.applications = machine().part<Workspace>().applications();
        known_.applications.push_back("none");
    };
    refreshNames();
    {
        const ScopedLock guard(outputMutex_);
        writeLines(stdout,
                   wrapLines("Tavrin runs on a simulated Mac. Type `help` for the commands, `help COMMAND` "
                             "for one; Tab completes, Up recalls, `quit` or Control-D ends.",
                             0, terminalColumns()));
        // Made with the lock held, because a line printed from another thread looks at `terminal_`
        // under the same lock.
        terminal_ = std::make_unique<Terminal>("tavrin> ", defaultUserHome().parent_path() / "history",
                                               [this](std::string_view before, std::string_view word) {
                                                   return completions(before, word, known_);
                                               });
    }
    int number = 0;
    while (!ending()) {
        std::optional<std::string> line;
        bool ended = false;
        {
            // The lock ends with this block: `execute` prints through the same mutex and must not
            // find it held by its own thread.
            const ScopedLock guard(outputMutex_);
            line = terminal_->nextLine();
            ended = terminal_->ended();
        }
        if (line) {
            // A bad command is only reported; the person types the next one.
            if (line->size() > longestLine) {
                fail("the line is longer than the " + std::to_string(longestLine) + " bytes a line may have");
            } else {
                execute(*line, ++number);
            }
            status_ = 0;
            refreshNames();
            // Asks for another line before waiting, so that lines pasted together run without a
            // further key press.
            continue;
        }
        if (ended) {
            break;
        }
        // Waits without the lock, so that the machine's output can appear above the prompt while
        // the person types nothing.
        if (!waitForInput(Terminal::inputDescriptor())) {
            break;
        }
        const ScopedLock guard(outputMutex_);
        terminal_->readKeys();
    }
    const ScopedLock guard(outputMutex_);
    terminal_->close();
}

} // namespace sim::driver
