// The person's terminal, through GNU readline: a prompt with line editing, a history kept from run to
// run, completion, and lines from any thread shown above the prompt, with the prompt and what is being
// typed drawn again below them. readline's state belongs to the process, so there is one Terminal at a
// time, and every call is made under the lock that its owner holds for the output.
#pragma once

#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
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
    // The next line the person finished, in order; none when none is waiting.
    std::optional<std::string> nextLine();
    // Whether the person ended the input (Control-D on an empty line).
    bool ended() const { return ended_; }

    // Writes `text`, a whole line with its newline, above the prompt.
    void printAbove(std::FILE* stream, std::string_view text);
    // Takes the prompt and what was typed off the screen, gives the terminal its settings back and
    // saves the history. Later lines are written as they come.
    void close();

private:
    static void lineFinished(char* line);
    static char** complete(const char* word, int start, int end);
    static char* nextCompletion(const char* word, int state);
    // Tells readline of a new size of the window (it cannot hear SIGWINCH itself: the program's
    // threads share the process's signals).
    void followWindowSize();

    std::string prompt_;
    std::filesystem::path historyFile_;
    Completer completer_;
    std::deque<std::string> lines_;
    std::vector<std::string> completions_;
    std::size_t completionIndex_ = 0; // the next of `completions_` to give readline
    bool open_ = false;
    bool ended_ = false;
    int columns_ = 0;
    int rows_ = 0;
};

} // namespace sim::driver
