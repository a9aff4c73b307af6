#include "Simulator/Driver/Terminal.hpp"

#include "Simulator/Driver/Wrapping.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <readline/history.h>
#include <readline/readline.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::driver {

namespace {

// The open terminal: readline calls back plain functions.
Terminal* active = nullptr;

constexpr int historyLength = 1000; // lines kept

} // namespace

Terminal::Terminal(std::string prompt, std::filesystem::path historyFile, Completer completer)
    : prompt_(std::move(prompt)), historyFile_(std::move(historyFile)), completer_(std::move(completer)) {
    active = this;
    rl_readline_name = "tavrin";
    // Signals belong to the program (Control-C ends it through its quit path) and to the machine's
    // threads; readline catches none, and leaves LINES and COLUMNS in the environment alone, which
    // other threads read.
    rl_catch_signals = 0;
    rl_catch_sigwinch = 0;
    rl_change_environment = 0;
    rl_attempted_completion_function = complete;
    // Pasted lines run one by one, as typed ones do; and leaving the terminal writes no line of its own
    // (which bracketed paste does), so the prompt can be taken off the screen. Set after the person's
    // inputrc is read, which the first initialisation does.
    rl_initialize();
    rl_variable_bind("enable-bracketed-paste", "off");
    using_history();
    stifle_history(historyLength);
    read_history(historyFile_.c_str());
    rl_callback_handler_install(prompt_.c_str(), lineFinished);
    open_ = true;
    followWindowSize();
}

Terminal::~Terminal() {
    close();
    if (active == this) {
        active = nullptr;
    }
}

int Terminal::inputDescriptor() {
    return STDIN_FILENO;
}

void Terminal::readKeys() {
    if (!open_ || ended_) {
        return;
    }
    followWindowSize();
    rl_callback_read_char();
}

std::optional<std::string> Terminal::nextLine() {
    if (lines_.empty()) {
        return std::nullopt;
    }
    auto line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

void Terminal::lineFinished(char* line) {
    if (active == nullptr) {
        std::free(line);
        return;
    }
    if (line == nullptr) {
        // Control-D on an empty line: the prompt leaves the screen and does not come back.
        rl_clear_visible_line();
        std::fflush(rl_outstream);
        rl_callback_handler_remove();
        active->ended_ = true;
        return;
    }
    const std::string text(line);
    std::free(line);
    if (text.find_first_not_of(' ') != std::string::npos) {
        const HIST_ENTRY* last =
            history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
        if (last == nullptr || text != last->line) {
            add_history(text.c_str());
        }
    }
    active->lines_.push_back(text);
}

char** Terminal::complete(const char* word, int start, int /*end*/) {
    // Only the words the completer gives: never the names of files.
    rl_attempted_completion_over = 1;
    if (active == nullptr || !active->completer_) {
        return nullptr;
    }
    active->completions_ =
        active->completer_(std::string_view(rl_line_buffer, static_cast<std::size_t>(start)), word);
    active->completionIndex_ = 0;
    return rl_completion_matches(word, nextCompletion);
}

char* Terminal::nextCompletion(const char* /*word*/, int /*state*/) {
    if (active == nullptr || active->completionIndex_ >= active->completions_.size()) {
        return nullptr;
    }
    // readline frees what it is given.
    return strdup(active->completions_[active->completionIndex_++].c_str());
}

void Terminal::followWindowSize() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        return;
    }
    if (size.ws_col == columns_ && size.ws_row == rows_) {
        return;
    }
    const bool first = columns_ == 0;
    columns_ = size.ws_col;
    rows_ = size.ws_row;
    if (!first) {
        rl_resize_terminal();
    }
}

void Terminal::printAbove(std::FILE* stream, std::string_view text) {
    if (!open_ || ended_) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
        return;
    }
    followWindowSize();
    rl_clear_visible_line();
    std::fflush(rl_outstream);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    rl_on_new_line();
    rl_redisplay();
}

void Terminal::close() {
    if (!open_) {
        return;
    }
    open_ = false;
    // The prompt, and what was typed after it, leave the screen: the quit path's lines above it stay
    // the last ones, and the shell's prompt comes on a clean line after them.
    if (!ended_) {
        rl_clear_visible_line();
        std::fflush(rl_outstream);
        rl_callback_handler_remove();
    }
    std::error_code ignored;
    std::filesystem::create_directories(historyFile_.parent_path(), ignored);
    // readline writes through a link (and changes the mode of what it points at): the history is
    // saved only as a plain file of its own, or where there is none yet.
    struct stat status = {};
    if (lstat(historyFile_.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        const std::string message = "tavrin: the history is not saved: " + historyFile_.string() +
                                    " is not a plain file" +
                                    (S_ISLNK(status.st_mode) ? " but a link, which is never followed" : "");
        std::fputs(wrapLines(message, 8, terminalColumnsOf(STDERR_FILENO)).c_str(), stderr);
        return;
    }
    if (write_history(historyFile_.c_str()) == 0) {
        history_truncate_file(historyFile_.c_str(), historyLength);
    }
}

} // namespace sim::driver
