/*
 * Measures a terminal and breaks text at blanks to fit it. The column count from terminalColumnsOf
 * is meant for wrapLines, which cuts a text at its newlines and sends each piece through
 * wrapAtBlanks. Widths are counted in code points, not in bytes or screen cells, so a double-width
 * character counts as one column. Nothing is kept between calls.
 */
#include "Simulator/Driver/Wrapping.hpp"

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sim::driver {

namespace {

// The columns a text takes: UTF-8 continuation bytes take none.
std::size_t width(std::string_view text) {
    // A continuation byte has 10 as its top two bits. "é" is 0xC3 0xA9 in UTF-8: the first byte
    // counts, the second does not, and the width is 1.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

std::size_t terminalColumnsOf(int descriptor) {
    winsize size{};
    // A failed size query gives 0 as well, and so does a terminal that reports no width; both then
    // mean unwrapped text.
    if (isatty(descriptor) == 0 || ioctl(descriptor, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

std::vector<std::string> wrapAtBlanks(const std::string& lead, std::string_view text, std::size_t indent,
                                      std::size_t columns) {
    // This also covers a count of 0. With an indent of 4, 24 columns leave the text whole and 25
    // are the first that wrap.
    if (columns <= indent + 20) {
        return {lead + std::string(text)};
    }
    std::vector<std::string> lines;
    std::string line = lead;
    std::size_t lineWidth = width(lead);
    // While this is false the next word is added without a width check or a blank before it. The
    // first word thus joins the lead directly, and a word too long for any line is still placed,
    // so the loop moves on.
    bool started = false; // the line holds a word of the text
    for (std::size_t start = 0;;) {
        // Two blanks in a row give an empty word between them, so "a  b" keeps both blanks when it
        // fits on one line. After a blank at the very end, start equals the size and the last word
        // is empty.
        const auto end = std::min(text.find(' ', start), text.size());
        const auto word = text.substr(start, end - start);
        const auto wordWidth = width(word);
        // The last column stays free: a terminal that is written to there may wrap on its own.
        if (started && lineWidth + 1 + wordWidth >= columns) {
            lines.push_back(std::move(line));
            line = std::string(indent, ' ');
            lineWidth = indent;
            started = false;
        }
        if (started) {
            line += ' ';
            ++lineWidth;
        }
        line += word;
        lineWidth += wordWidth;
        started = true;
        if (end == text.size()) {
            break;
        }
        start = end + 1;
    }
    lines.push_back(std::move(line));
    return lines;
}

std::string wrapLines(std::string_view text, std::size_t indent, std::size_t columns) {
    if (text.empty()) {
        // The loop below would not run for an empty text and would give no line at all.
        return "\n";
    }
    std::string wrapped;
    std::size_t start = 0;
    // A newline at the end puts start at the size, so "a\n" stays one line. The empty piece inside
    // "a\n\nb" comes back from wrapAtBlanks as one empty line, which keeps the gap.
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        for (const auto& line : wrapAtBlanks({}, text.substr(start, end - start), indent, columns)) {
            wrapped += line;
            wrapped += '\n';
        }
        start = end + 1;
    }
    return wrapped;
}

} // namespace sim::driver
