/*
 * Works in two stages that meet in a `DefaultsRequest`: parsing turns words into a request or a
 * text saying what is wrong, and running turns a request into store calls, output and an exit
 * status. Parsing has no access to the store, so a refused command line changes nothing.
 * `runDefaultsProgram` settles and checks the home before it makes a store there, then hands the
 * remaining words to `runDefaultsCommand`, which joins the two stages. Status 2 marks arguments or
 * a home it cannot work with, 1 a request that could not be met.
 */
#include "Simulator/Preferences/DefaultsCommand.hpp"

#include "Support/Utf8.hpp"

#include "Simulator/Preferences/Preferences.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace sim {

namespace {

constexpr std::string_view usage =
    "usage: defaults read DOMAIN [KEY]\n"
    "       defaults write DOMAIN KEY -bool|-int|-float|-string VALUE\n"
    "       defaults write DOMAIN KEY VALUE      (VALUE as a string)\n"
    "       defaults delete DOMAIN [KEY]\n"
    "       defaults --home DIR read|write|delete ...\n"
    "DOMAIN is an application's identifier, or -g (or NSGlobalDomain) for the\n"
    "global domain. -bool takes true, false, yes, no, 1 or 0.\n"
    "--home DIR works on the simulated user's home DIR: the one of\n"
    "`tavrin --home DIR`, or a script's (the first line of its output names it).\n"
    "Without it, the home of tavrin at the terminal.\n";

// The domain a command names, and the name its messages give it.
struct Domain {
    std::string name;
    std::string shown;
};

// The three spellings of the global domain become one store name, so that they all reach the same
// preferences. Any other word is taken as it is; whether such a domain exists shows only when the
// request runs.
Domain domainNamed(const std::string& word) {
    if (word == "-g" || word == "-globalDomain" || word == "NSGlobalDomain") {
        return {std::string(globalDomain), "kCFPreferencesAnyApplication"};
    }
    return {word, word};
}

std::string lowered(std::string_view text) {
    std::string result(text);
    // The lambda takes an unsigned char because `tolower` is undefined for the negative values a
    // plain char may hold.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The whole text as a number, an optional plus sign allowed; none when anything is left over.
template <typename Number>
std::optional<Number> wholeNumber(std::string_view text) {
    // `from_chars` takes a minus sign but no plus sign, so one plus is removed first: "+5" reads
    // as 5. "+-5" keeps its plus and is refused below, where stripping it would have let it
    // through as -5.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') {
        text.remove_prefix(1);
    }
    Number number{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    // The error covers text that starts with no number and numbers out of range. The pointer test
    // catches what is left over: "12x" stops after two characters. A leading space is refused as
    // well, since `from_chars` skips none.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

// Has to name the same options as `typedValue`: one missing here would itself be stored as a
// string when its value is left out.
bool isTypeOption(std::string_view word) {
    for (const std::string_view option : {"-bool", "-boolean", "-int", "-integer", "-float", "-string"}) {
        if (word == option) {
            return true;
        }
    }
    return false;
}

// The value of `write`'s type option and text; none with `problem` set when the text does not fit.
std::optional<PropertyList> typedValue(const std::string& type, const std::string& text,
                                       std::string& problem) {
    if (type == "-bool" || type == "-boolean") {
        const std::string word = lowered(text);
        if (word == "true" || word == "yes" || word == "1") {
            return PropertyList(true);
        }
        if (word == "false" || word == "no" || word == "0") {
            return PropertyList(false);
        }
        problem = "-bool takes true, false, yes, no, 1 or 0, not \"" + text + "\"";
    } else if (type == "-int" || type == "-integer") {
        // The number must fit a signed 64-bit integer: 9223372036854775808, one above the largest,
        // gets the same message as a word that is no number.
        if (auto number = wholeNumber<std::int64_t>(text)) {
            return PropertyList(*number);
        }
        problem = "-int takes a whole number, not \"" + text + "\"";
    } else if (type == "-float") {
        if (auto number = wholeNumber<double>(text)) {
            return PropertyList(*number);
        }
        problem = "-float takes a number, not \"" + text + "\"";
    } else if (type == "-string") {
        return PropertyList(text);
    } else {
        problem = "unknown value type " + type;
    }
    return std::nullopt;
}

int badArguments(std::ostream& err, const std::string& problem) {
    if (!problem.empty()) {
        err << "defaults: " << problem << '\n';
    }
    err << usage;
    return 2;
}

using Parsed = std::variant<DefaultsRequest, std::string>;

// Fills in what all verbs share. The key and the value stay unset until the verb's own parser adds
// them.
DefaultsRequest request(DefaultsRequest::Verb verb, const std::string& domainWord) {
    const Domain domain = domainNamed(domainWord);
    DefaultsRequest made;
    made.verb = verb;
    made.domain = domain.name;
    made.shownDomain = domain.shown;
    return made;
}

// read and delete: a domain and at most one key.
Parsed parseDomainAndKey(DefaultsRequest::Verb verb, std::span<const std::string> words, const char* name) {
    if (words.empty() || words.size() > 2) {
        return std::string(name) + " takes a domain and at most one key";
    }
    auto made = request(verb, words[0]);
    if (words.size() == 2) {
        made.key = words[1];
    }
    return made;
}

Parsed parseWrite(std::span<const std::string> words) {
    if (words.size() != 3 && words.size() != 4) {
        return "write takes a domain, a key, and a value with its type";
    }
    auto made = request(DefaultsRequest::Verb::write, words[0]);
    made.key = words[1];
    if (words.size() == 3) {
        // Without this test `write D K -int` would store the string "-int". Such a text can still
        // be stored by naming its type: `write D K -string -int`.
        if (isTypeOption(words[2])) {
            return "the value type " + words[2] + " needs a value";
        }
        made.value = PropertyList(words[2]);
    } else {
        std::string problem;
        made.value = typedValue(words[2], words[3], problem);
        if (!made.value) {
            return problem;
        }
    }
    return made;
}

int read(const DefaultsRequest& request, PreferencesStore& store, std::ostream& out, std::ostream& err) {
    const PropertyListDictionary content = store.domain(request.domain);
    if (!request.key) {
        // A domain that holds nothing cannot be told here from one that is missing, so both get
        // this message and status 1.
        if (content.empty()) {
            err << "Domain " << request.shownDomain << " does not exist\n";
            return 1;
        }
        out << PropertyList(content).description() << '\n';
        return 0;
    }
    const auto found = content.find(*request.key);
    if (found == content.end()) {
        err << "The domain/default pair of (" << printableText(request.shownDomain) << ", "
            << printableText(*request.key) << ") does not exist\n";
        return 1;
    }
    // A text on its own prints as it is, but for control characters (escaped, so that the terminal
    // shows rather than obeys them); everything else in property-list form.
    if (const auto* text = found->second.string()) {
        out << printableText(*text) << '\n';
    } else {
        out << found->second.description() << '\n';
    }
    return 0;
}

// The key must be set, as `parseWrite` does in each request it returns. The value must be too,
// because a call to `setValue` with none is how `remove` takes a key out.
int write(const DefaultsRequest& request, PreferencesStore& store, std::ostream& err) {
    if (!store.setValue(request.domain, *request.key, request.value)) {
        err << "defaults: could not write " << printableText(*request.key) << " in "
            << printableText(request.shownDomain) << "\n";
        return 1;
    }
    return 0;
}

// Looks before it deletes, the domain first and then the key, so that a missing one is reported
// with status 1 instead of passing for a deletion.
int remove(const DefaultsRequest& request, PreferencesStore& store, std::ostream& err) {
    const auto known = store.domains();
    if (std::find(known.begin(), known.end(), request.domain) == known.end()) {
        err << "Domain (" << request.shownDomain << ") not found.\nDefaults have not been changed.\n";
        return 1;
    }
    if (!request.key) {
        return store.removeDomain(request.domain) ? 0 : 1;
    }
    if (!store.value(request.domain, *request.key)) {
        err << "The domain/default pair of (" << request.shownDomain << ", " << *request.key
            << ") does not exist\n";
        return 1;
    }
    return store.setValue(request.domain, *request.key, std::nullopt) ? 0 : 1;
}

} // namespace

std::variant<DefaultsRequest, std::string> parseDefaultsCommand(std::span<const std::string> arguments) {
    if (arguments.empty()) {
        return std::string();
    }
    // All words are checked before the verb is looked at, so the parsers below only meet UTF-8.
    // The number in the message counts from 1 at the verb; a `--home DIR` in front has been taken
    // off by then and does not count.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!isUtf8(arguments[i])) {
            return "argument " + std::to_string(i + 1) + " (\"" + printableText(arguments[i]) +
                   "\") is not UTF-8 text; preferences hold text only in UTF-8";
        }
    }
    const std::string& verb = arguments[0];
    const auto words = arguments.subspan(1);
    if (verb == "read") {
        return parseDomainAndKey(DefaultsRequest::Verb::read, words, "read");
    }
    if (verb == "write") {
        return parseWrite(words);
    }
    if (verb == "delete") {
        return parseDomainAndKey(DefaultsRequest::Verb::remove, words, "delete");
    }
    return "unknown command " + verb;
}

int runDefaultsRequest(const DefaultsRequest& request, PreferencesStore& store, std::ostream& out,
                       std::ostream& err) {
    switch (request.verb) {
    case DefaultsRequest::Verb::read:
        return read(request, store, out, err);
    case DefaultsRequest::Verb::write:
        return write(request, store, err);
    case DefaultsRequest::Verb::remove:
        return remove(request, store, err);
    }
    // Reached only by a verb outside the enumeration, since each of its cases returns above.
    return 2;
}

std::optional<std::string> homeProblem(const std::filesystem::path& home, bool named) {
    std::error_code error;
    // With an error code this reports a failure through the status instead of throwing, so a
    // missing home simply arrives at the test below.
    const auto status = std::filesystem::status(home, error);
    if (!std::filesystem::exists(status)) {
        if (!named) {
            return std::nullopt; // nothing written yet: every domain reads as missing
        }
        return "there is no simulated user's home at " + printableText(home.string()) +
               " (`tavrin --home DIR` makes one, and a script's run its own)";
    }
    if (!std::filesystem::is_directory(status)) {
        return "the simulated user's home " + printableText(home.string()) + " is not a folder";
    }
    // The home, and its preferences folder when there is one, must open and list.
    for (const auto& folder : {home, preferencesFolder(home)}) {
        // Listing a folder needs read permission and reaching the files in it needs search
        // permission, so both are asked for. A folder that does not exist is passed over, which
        // lets a home without preferences through.
        if (std::filesystem::exists(folder, error) && access(folder.c_str(), R_OK | X_OK) != 0) {
            return "cannot read the simulated user's home: " + printableText(folder.string()) + ": " +
                   std::strerror(errno);
        }
    }
    return std::nullopt;
}

int runDefaultsProgram(std::span<const std::string> arguments, const std::filesystem::path& defaultHome,
                       std::ostream& out, std::ostream& err) {
    // Only a lone word asks for help. In `--home DIR --help` the last word is taken as the
    // command, and once the home has passed its check it is refused as unknown with status 2.
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        out << usage;
        return 0;
    }
    std::filesystem::path home = defaultHome;
    const bool named = !arguments.empty() && arguments[0] == "--home";
    if (named) {
        if (arguments.size() < 2 || arguments[1].empty()) {
            return badArguments(err, "--home needs a folder");
        }
        home = arguments[1];
        // Only the local view shrinks. With nothing after DIR it is empty, and
        // `runDefaultsCommand` then prints the usage.
        arguments = arguments.subspan(2);
    }
    if (auto problem = homeProblem(home, named)) {
        err << "defaults: " << *problem << '\n';
        return 2;
    }
    PreferencesStore store(home);
    return runDefaultsCommand(arguments, store, out, err);
}

int runDefaultsCommand(std::span<const std::string> arguments, PreferencesStore& store, std::ostream& out,
                       std::ostream& err) {
    const auto parsed = parseDefaultsCommand(arguments);
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        return badArguments(err, *problem);
    }
    return runDefaultsRequest(std::get<DefaultsRequest>(parsed), store, out, err);
}

} // namespace sim
