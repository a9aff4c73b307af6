// The person's terminal, through GNU readline: a prompt with line editing, a history kept from run to
// run, completion, lines from any thread shown above the prompt, with the prompt and what is being
// typed drawn again below them, and a status line of a running command kept just above the prompt.
// readline's state belongs to the process, so there is one Terminal at a time, and every call is made
// under the lock that its owner holds for the output.
#pragma once

#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace sim::driver {

class Terminal {
public:
    // The words that may follow what is typed before the word being completed; called with the
    // output lock held, so it must not wait for the machine.
    using Completer = std::function<std::vector<std::string>(std::string_view before, std::string_view word)>;

    // Shows the prompt and takes the terminal's keys. The history is read from `historyFile` and
    // written back when the terminal closes (a file that cannot be read or written only loses it).
    Terminal(std::string prompt, std::filesystem::path historyFile, Completer completer);
    // Closes the terminal when `close` was not called.
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The terminal's input descriptor, to wait on.
    static int inputDescriptor();
    // Reads the keys the terminal has (after a wait on its descriptor said it has some): one key
    // edits the line, Return finishes it.
    void readKeys();
    // The next line the person finished, in order; none when none is waiting. A line finished while a
    // command ran left the screen then, and comes back above the prompt now, as it runs.
    std::optional<std::string> nextLine();
    // Whether the person ended the input (Control-D on an empty line).
    bool ended() const { return ended_; }

    // Writes `text`, a whole line with its newline, above the prompt (and above the status line).
    void printAbove(std::FILE* stream, std::string_view text);

    // A command runs: the keys go on editing the next lines, and the interrupt key (Control-C) asks
    // `stop` to stop the command instead of sending the process its signal. `commandEnded` gives the
    // key back to the terminal and takes the status line away.
    void commandStarted(std::stop_source stop);
    void commandEnded();
    // The running command's status, one line just above the prompt, drawn again in place at each
    // change and cut to the terminal's width; none takes it away.
    void setStatus(std::optional<std::string> text);
    // Takes the prompt and what was typed off the screen, gives the terminal its settings back and
    // saves the history. Later lines are written as they come.
    void close();

private:
    static void lineFinished(char* line);
    static char** complete(const char* word, int start, int end);
    static char* nextCompletion(const char* word, int state);
    // readline's own preparation of the terminal, then the interrupt key taken while a command runs
    // (readline prepares the terminal again after every line it finishes).
    static void prepareTerminal(int meta);
    // What the interrupt key does when it reaches readline as a key: stops the running command.
    static int interruptPressed(int count, int key);
    // The interrupt key of the terminal's settings made a plain key, and given back.
    void takeInterruptKey();
    void giveInterruptKey();
    // Takes the prompt, what was typed and the status line off the screen; `redraw` puts them back.
    void clearPromptAndStatus();
    void redraw();
    // Tells readline of a new size of the window (it cannot hear SIGWINCH itself: the program's
    // threads share the process's signals).
    void followWindowSize();

    std::string prompt_;
    std::filesystem::path historyFile_;
    Completer completer_;
    struct Line {
        std::string text;
        bool typedAhead = false; // finished while a command ran: shown again when it runs
    };
    std::deque<Line> lines_;
    std::vector<std::string> completions_;
    std::size_t completionIndex_ = 0;                // the next of `completions_` to give readline
    std::optional<std::stop_source> running_;        // the running command's, while one runs
    std::optional<std::string> status_;              // as drawn on the screen
    std::optional<unsigned char> takenInterruptKey_; // the terminal's own, while it is taken
    bool open_ = false;
    bool ended_ = false;
    int columns_ = 0;
    int rows_ = 0;
};

} // namespace sim::driver
