#include "Simulator/Driver/Terminal.hpp"

#include "Simulator/Driver/Wrapping.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <readline/history.h>
#include <readline/readline.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim::driver {

namespace {

// The open terminal: readline calls back plain functions.
Terminal* active = nullptr;

constexpr int historyLength = 1000; // lines kept

// A capability of the terminal as readline read it, or the sequence every terminal of today knows.
const char* capability(const char* name, const char* otherwise) {
    const char* found = rl_get_termcap(name);
    return found != nullptr && *found != '\0' ? found : otherwise;
}

// Moves the cursor to the start of the row above and empties that row.
void eraseRowAbove() {
    std::fputs(capability("up", "\033[A"), rl_outstream);
    std::fputs("\r", rl_outstream);
    std::fputs(capability("ce", "\033[K"), rl_outstream);
}

// The characters a text shows (UTF-8 continuation bytes take no column), cut to `columns`.
std::string cutToWidth(std::string text, std::size_t columns) {
    std::size_t shown = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
            continue;
        }
        if (shown == columns) {
            text.resize(at);
            break;
        }
        ++shown;
    }
    return text;
}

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
    rl_prep_term_function = prepareTerminal;
    // Words are separated by blanks alone: a layout "us(dvorak)" or an option "rate=500" is one word.
    rl_basic_word_break_characters = const_cast<char*>(" \t\n");
    // Pasted lines run one by one, as typed ones do; and leaving the terminal writes no line of its own
    // (which bracketed paste does), so the prompt can be taken off the screen. Set after the person's
    // inputrc is read, which the first initialisation does.
    rl_initialize();
    rl_variable_bind("enable-bracketed-paste", "off");
    // While a command runs the interrupt key reaches readline as a key (see `takeInterruptKey`).
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) == 0 && settings.c_cc[VINTR] != _POSIX_VDISABLE) {
        for (Keymap map : {emacs_standard_keymap, vi_insertion_keymap, vi_movement_keymap}) {
            rl_bind_key_in_map(settings.c_cc[VINTR], interruptPressed, map);
        }
    }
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
    if (line.typedAhead) {
        printAbove(rl_outstream, prompt_ + line.text + "\n");
    }
    return std::move(line.text);
}

void Terminal::lineFinished(char* line) {
    if (active == nullptr) {
        std::free(line);
        return;
    }
    if (line == nullptr) {
        // Control-D on an empty line: the prompt leaves the screen and does not come back.
        active->clearPromptAndStatus();
        active->status_.reset();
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
    const bool typedAhead = active->running_.has_value();
    if (typedAhead) {
        // The line would stay on the screen between the running command's lines: it leaves, and the
        // next prompt takes its rows (readline has moved the cursor below them).
        std::size_t width = active->prompt_.size();
        for (const char c : text) {
            width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        }
        const auto columns = static_cast<std::size_t>(std::max(active->columns_, 1));
        for (std::size_t row = 0; row < std::max<std::size_t>(1, (width + columns - 1) / columns); ++row) {
            eraseRowAbove();
        }
        std::fflush(rl_outstream);
    }
    active->lines_.push_back({text, typedAhead});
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
    clearPromptAndStatus();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    redraw();
}

void Terminal::clearPromptAndStatus() {
    // readline leaves the cursor at the start of the prompt's first row; the status line is the row
    // above it.
    rl_clear_visible_line();
    if (status_) {
        eraseRowAbove();
    }
    std::fflush(rl_outstream);
}

void Terminal::redraw() {
    if (status_) {
        std::fputs(status_->c_str(), rl_outstream);
        std::fputs("\n", rl_outstream);
    }
    std::fflush(rl_outstream);
    rl_on_new_line();
    rl_redisplay();
}

void Terminal::setStatus(std::optional<std::string> text) {
    if (!open_ || ended_) {
        return;
    }
    followWindowSize();
    // A line that wrapped would leave the row above the prompt; the last column stays free, as a
    // character there moves some terminals' cursor on.
    if (text && columns_ > 1) {
        text = cutToWidth(std::move(*text), static_cast<std::size_t>(columns_ - 1));
    }
    if (text == status_) {
        return;
    }
    clearPromptAndStatus();
    status_ = std::move(text);
    redraw();
}

void Terminal::commandStarted(std::stop_source stop) {
    running_ = std::move(stop);
    if (open_ && !ended_) {
        takeInterruptKey();
    }
}

void Terminal::commandEnded() {
    running_.reset();
    giveInterruptKey();
    setStatus(std::nullopt);
}

void Terminal::prepareTerminal(int meta) {
    rl_prep_terminal(meta);
    if (active != nullptr && active->running_) {
        active->takeInterruptKey();
    }
}

void Terminal::takeInterruptKey() {
    // The key stays a key: the terminal sends no signal for it, and its binding (`interruptPressed`)
    // stops the command. The other keys that signal (Control-Z, Control-backslash) keep doing so.
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) != 0 || settings.c_cc[VINTR] == _POSIX_VDISABLE) {
        return;
    }
    takenInterruptKey_ = settings.c_cc[VINTR];
    settings.c_cc[VINTR] = _POSIX_VDISABLE;
    tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

void Terminal::giveInterruptKey() {
    if (!takenInterruptKey_) {
        return;
    }
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) == 0) {
        settings.c_cc[VINTR] = *takenInterruptKey_;
        tcsetattr(STDIN_FILENO, TCSANOW, &settings);
    }
    takenInterruptKey_.reset();
}

int Terminal::interruptPressed(int /*count*/, int /*key*/) {
    if (active != nullptr && active->running_) {
        active->running_->request_stop();
        return 0;
    }
    // The key reached readline with no command running (the terminal sends it as a key of its own
    // accord): it does what the signal does, and ends the program.
    kill(getpid(), SIGINT);
    return 0;
}

void Terminal::close() {
    if (!open_) {
        return;
    }
    open_ = false;
    // The prompt, and what was typed after it, leave the screen: the quit path's lines above it stay
    // the last ones, and the shell's prompt comes on a clean line after them.
    if (!ended_) {
        giveInterruptKey();
        clearPromptAndStatus();
        status_.reset();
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
