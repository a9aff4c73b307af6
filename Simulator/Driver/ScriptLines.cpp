/*
 * Turns input bytes into command words and makes bad input fit to show. LineReader gathers bytes
 * over many calls of `add`, queues each finished line and hands the lines out in order through
 * `next`, or through `end` once the input is over; splitWords then cuts a line into words.
 * quotedWord shortens long text for messages, and visibleText spells out control bytes.
 */
#include "Simulator/Driver/ScriptLines.hpp"

#include "Simulator/Driver/Commands.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace sim::driver {

namespace {

constexpr std::size_t longestQuote = 64;

} // namespace

void LineReader::add(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto newline = bytes.find('\n');
        const auto part = bytes.substr(0, newline);
        length_ += part.size();
        // Bytes past the limit are counted in `length_` but not stored, so a line without end
        // keeps no more than one byte over `longestLine`.
        if (pending_.size() < longestLine + 1) {
            pending_ += part.substr(0, longestLine + 1 - pending_.size());
        }
        if (newline == std::string_view::npos) {
            return;
        }
        finishLine();
        bytes.remove_prefix(newline + 1);
    }
}

void LineReader::finishLine() {
    Line line;
    line.number = ++number_;
    if (length_ > longestLine) {
        line.problem = "the line is longer than the " + std::to_string(longestLine) +
                       " bytes a line may have: " + quotedWord(pending_, length_);
    } else {
        line.text = std::move(pending_);
    }
    ready_.push_back(std::move(line));
    // A moved-from string has no promised content, so it is emptied before the next line.
    pending_.clear();
    length_ = 0;
}

std::optional<LineReader::Line> LineReader::next() {
    if (ready_.empty()) {
        return std::nullopt;
    }
    Line line = std::move(ready_.front());
    ready_.pop_front();
    return line;
}

// May be called until it returns nothing: the first call closes a line left without a newline,
// later ones empty the queue. Input that ends in a newline yields no extra empty line.
std::optional<LineReader::Line> LineReader::end() {
    if (length_ > 0) {
        finishLine();
    }
    return next();
}

std::vector<std::string> splitWords(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        // A quote groups only at the start of a word, and `""` gives an empty word; in a"b c" the
        // quote is an ordinary character and the blank still splits.
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                // A backslash takes the next byte as it is, so \" does not close the text.
                if (line[i] == '\\' && i + 1 < line.size()) {
                    word += line[i + 1];
                    i += 2;
                    continue;
                }
                if (line[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                word += line[i++];
            }
            if (!closed) {
                throw CommandError("a quoted text is not closed");
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
                word += line[i++];
            }
        }
        if (word.size() > longestWord) {
            throw CommandError("a word is longer than the " + std::to_string(longestWord) +
                               " bytes a word may have: " + quotedWord(word));
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::string quotedWord(std::string_view word) {
    return quotedWord(word, word.size());
}

std::string quotedWord(std::string_view word, std::size_t size) {
    if (size <= longestQuote) {
        return "\"" + std::string(word) + "\"";
    }
    // Cut at the start of a UTF-8 character, so that the part shown is still text.
    std::size_t cut = std::min(longestQuote, word.size());
    // Bytes of the form 10xxxxxx continue a character. If a two-byte character starts at index 63,
    // index 64 continues it and the cut moves back to 63.
    while (cut > 0 && cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return "\"" + std::string(word.substr(0, cut)) + "...\" (" + std::to_string(size) + " bytes)";
}

bool isDeviceName(std::string_view name) {
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F || c == '/';
    });
}

std::string visibleText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) {
            shown += "\\0";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            std::array<char, 8> escaped{};
            std::snprintf(escaped.data(), escaped.size(), "\\x%02x", byte);
            shown += escaped.data();
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace sim::driver
