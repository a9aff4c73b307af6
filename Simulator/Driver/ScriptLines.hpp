// Command lines as the driver reads them from a script, a pipe or a terminal: cut at newlines, split
// into words, and shown in messages without letting a bad line flood them. One thread at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::driver {

// No line or word of a script comes near these.
inline constexpr std::size_t longestLine = 65536; // bytes
inline constexpr std::size_t longestWord = 4096;  // bytes

// Cuts input into lines, numbered from 1: at each newline, and at the end of the input the last line
// though no newline ends it. A line longer than `longestLine` is not kept; it comes out with a
// problem that says how long it was and how it began.
class LineReader {
public:
    struct Line {
        int number = 0;
        std::string text;
        std::optional<std::string> problem;
    };

    void add(std::string_view bytes);
    // The next line whose newline has arrived.
    std::optional<Line> next();
    // At the end of the input: the last line when it has no newline.
    std::optional<Line> end();

private:
    void finishLine();

    std::string pending_;    // the line so far, at most `longestLine` bytes of it
    std::size_t length_ = 0; // its length, with the bytes not kept
    int number_ = 0;
    std::deque<Line> ready_;
};

// Splits a command line into words: blanks separate, double quotes group (with \" and \\ inside). A
// CommandError for an unclosed quote or a word longer than `longestWord`.
std::vector<std::string> splitWords(std::string_view line);

// A word for a message, in double quotes; cut after 64 bytes, saying how long it was.
std::string quotedWord(std::string_view word);
// The same for the start of a longer word of `size` bytes.
std::string quotedWord(std::string_view word, std::size_t size);

// A device's name is one word of a command line: not empty, no blanks or control characters, and no
// "/", which would read as a path.
bool isDeviceName(std::string_view name);
inline constexpr std::string_view deviceNameRule = "a name without blanks, \"/\" or control characters";

// A message with its control characters made visible (\0, \t, \x1b), so that no byte of a bad line
// cuts it short or acts on the terminal.
std::string visibleText(std::string_view text);

} // namespace sim::driver
