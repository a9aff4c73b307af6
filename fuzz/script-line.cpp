// The reader of script lines and their numbers: any bytes, arriving in reads of any size, come out as
// the same lines (or a bounded problem for one too long), split into words or refused with a bounded
// message, and every number is read whole or refused before it is narrowed.
#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Driver/Numbers.hpp"
#include "Simulator/Driver/ScriptLines.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace sim::driver;

void expect(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

// A message as a person reads it: bounded, one line, no control characters.
void checkMessage(const std::string& message) {
    const std::string shown = visibleText(message);
    expect(!message.empty() && shown.size() < 1024, "a message is empty or floods");
    expect(
        std::none_of(shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
        "a shown message holds a control character");
}

void checkNumbers(const std::string& word) {
    std::int64_t whole = 0;
    double real = 0;
    const auto wholeReading = readWholeNumber(word, whole);
    const auto realReading = readReal(word, real);
    expect(wholeReading != NumberReading::number || realReading == NumberReading::number,
           "a whole number does not read as a real");
    // The commands' checks, for words that read as numbers (a refusal is an exception, and slow).
    if (wholeReading != NumberReading::notANumber) {
        try {
            const auto notches = wholeNumberArgument(word, "NOTCHES", -1000, 1000);
            expect(wholeReading == NumberReading::number && notches == whole && notches >= -1000 &&
                       notches <= 1000,
                   "a whole number argument is out of its range");
        } catch (const CommandError& error) {
            checkMessage(error.message());
        }
    }
    if (realReading != NumberReading::notANumber) {
        try {
            const auto seconds = realArgument(word, "SECONDS", 0, 86400);
            expect(realReading == NumberReading::number && seconds == real && seconds >= 0 &&
                       seconds <= 86400,
                   "a real argument is out of its range");
        } catch (const CommandError& error) {
            checkMessage(error.message());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte says how the rest arrives: in reads of 1 to 256 bytes, as from a pipe.
    const std::size_t readSize = std::size_t{data[0]} + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    LineReader reader;
    std::string joined;
    bool lost = false;
    int number = 0;
    const auto take = [&](const LineReader::Line& line) {
        expect(line.number == ++number, "lines are not numbered one by one");
        if (line.problem) {
            checkMessage(*line.problem);
            lost = true;
            return;
        }
        expect(line.text.size() <= longestLine && line.text.find('\n') == std::string::npos,
               "a line is too long or holds a newline");
        joined += line.text + "\n";
        try {
            for (const auto& word : splitWords(line.text)) {
                expect(word.size() <= longestWord, "a word is too long");
                checkNumbers(word);
            }
        } catch (const CommandError& error) {
            checkMessage(error.message());
        }
    };
    for (std::size_t at = 0; at < input.size(); at += readSize) {
        reader.add(input.substr(at, readSize));
        while (auto line = reader.next()) {
            take(*line);
        }
    }
    while (auto line = reader.end()) {
        take(*line);
    }
    // Nothing is lost or added but a last newline.
    if (!lost) {
        expect(joined == input || (!input.ends_with('\n') && joined == std::string(input) + "\n"),
               "the lines are not the input");
    }
    return 0;
}
