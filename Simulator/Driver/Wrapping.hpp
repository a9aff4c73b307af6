// Text a person reads at a terminal (help, error lines, the usage), wrapped at blanks to its width.
// Output that goes elsewhere (a pipe, a file) is never wrapped: a wrap at 0 columns leaves every line
// whole. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sim::driver {

// The columns of the terminal that `descriptor` writes to; 0 when it is not a terminal.
std::size_t terminalColumnsOf(int descriptor);

// `text` after `lead` (blanks, a synopsis, a prefix such as "tavrin: "), broken at blanks into lines
// narrower than `columns`, the lines after the first indented by `indent` blanks; a word too long for
// a line stays whole on a line of its own. One line whole when `columns` is 0, or too few for the
// indent and 20 more.
std::vector<std::string> wrapAtBlanks(const std::string& lead, std::string_view text, std::size_t indent,
                                      std::size_t columns);

// Each line of `text` (lines end with a newline, the last one perhaps without) wrapped as
// `wrapAtBlanks` wraps it with no lead, with newlines between them and after the last one; an empty
// text is one empty line.
std::string wrapLines(std::string_view text, std::size_t indent, std::size_t columns);

} // namespace sim::driver
