/*
 * Drives the defaults command in a temporary home and checks its exit status, its two outputs and
 * what reaches the preference files. Commands run through the fixture's command object, while a
 * store opened on the same home looks at the result on its own, so that a wrong write cannot be
 * hidden by an equally wrong read. Status 1 goes with requests that were understood but could not
 * be met, status 2 with arguments or a home the command rejects. Two tests put bytes into the
 * preference file themselves, to show how reading copes with content the command did not write.
 */
#include "support/DefaultsCommand.hpp"

#include "support/DamagedPlists.hpp"
#include "support/TemporaryHome.hpp"

#include "Simulator/Preferences/Preferences.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

// Several expected messages below spell this name out, also as the file name
// com.example.test.plist, so a change here must be made there too.
constexpr const char* domain = "com.example.test";

class DefaultsCommandTest : public testing::Test {
protected:
    // The order of these three members matters: the command takes its folder from the home, and
    // the store takes its own from the command, and members are initialized in the order they are
    // declared.
    test::TemporaryHome dataHome;
    test::DefaultsCommand defaults{dataHome.path()};
    sim::PreferencesStore store{defaults.userHome()};

    // Runs the command and expects it to succeed; returns what it printed.
    std::string succeed(const std::vector<std::string>& arguments) {
        // The list must not be empty, as its first word names the command in a failure. A wrong
        // status is recorded without ending the test, and the output is still returned.
        const auto result = defaults(arguments);
        EXPECT_EQ(result.status, 0) << arguments[0] << ": " << result.err;
        return result.out;
    }
};

TEST_F(DefaultsCommandTest, RoundTripsEveryType) {
    struct Case {
        const char* description = "";
        std::vector<std::string> value;                        // what follows DOMAIN KEY
        PropertyList::Kind kind = PropertyList::Kind::boolean; // as stored
        const char* printed = "";                              // what `read DOMAIN KEY` prints
    };
    // The printed form is not always what was typed: +7 is printed as 7, NO as 0 and -2.5e-3 as
    // -0.0025.
    const Case cases[] = {
        {"-bool true", {"-bool", "true"}, PropertyList::Kind::boolean, "1\n"},
        {"-bool NO", {"-bool", "NO"}, PropertyList::Kind::boolean, "0\n"},
        {"-bool 1", {"-bool", "1"}, PropertyList::Kind::boolean, "1\n"},
        {"-boolean yes", {"-boolean", "yes"}, PropertyList::Kind::boolean, "1\n"},
        {"-int negative", {"-int", "-42"}, PropertyList::Kind::integer, "-42\n"},
        {"-integer with a plus sign", {"-integer", "+7"}, PropertyList::Kind::integer, "7\n"},
        {"-float", {"-float", "0.6875"}, PropertyList::Kind::real, "0.6875\n"},
        {"-float in its shortest form", {"-float", "0.1"}, PropertyList::Kind::real, "0.1\n"},
        {"-float of a whole number stays real", {"-float", "1"}, PropertyList::Kind::real, "1\n"},
        {"-float negative with exponent", {"-float", "-2.5e-3"}, PropertyList::Kind::real, "-0.0025\n"},
        {"-string with spaces", {"-string", "two words"}, PropertyList::Kind::string, "two words\n"},
        {"-string that looks like a number", {"-string", "1"}, PropertyList::Kind::string, "1\n"},
        {"a value without a type is a string", {"plain"}, PropertyList::Kind::string, "plain\n"},
    };
    for (const auto& c : cases) {
        // All cases write the same key, so each write after the first must also replace the type
        // left by the one before.
        std::vector<std::string> write{"write", domain, "Key"};
        write.insert(write.end(), c.value.begin(), c.value.end());
        succeed(write);
        EXPECT_EQ(succeed({"read", domain, "Key"}), c.printed) << c.description;
        const auto stored = store.value(domain, "Key");
        // Stops the test when nothing is stored, because the next line reads through the optional.
        ASSERT_TRUE(stored.has_value()) << c.description;
        // The output cannot tell the types apart: the boolean true, the real 1 and the text 1 are
        // all printed as 1. Only the stored kind shows that the type option was kept.
        EXPECT_EQ(stored->kind(), c.kind) << c.description;
    }
}

TEST_F(DefaultsCommandTest, ReadsWholeDomainsAndDeletesKeysAndDomains) {
    succeed({"write", domain, "Enabled", "-bool", "false"});
    succeed({"write", domain, "PointerSpeed", "-float", "1.5"});
    succeed({"write", domain, "Name", "-string", "a b"});
    // The keys come out sorted, although Name was written last. Text with a space is quoted within
    // a domain's listing, while reading a single key prints it bare.
    EXPECT_EQ(succeed({"read", domain}),
              "{\n    Enabled = 0;\n    Name = \"a b\";\n    PointerSpeed = 1.5;\n}\n");

    succeed({"delete", domain, "Name"});
    // Deleting one key must leave the other two with their values and types.
    EXPECT_EQ(store.domain(domain), (PropertyListDictionary{{"Enabled", false}, {"PointerSpeed", 1.5}}));
    succeed({"delete", domain});
    EXPECT_TRUE(store.domain(domain).empty());
    // Deleting a domain removes its file as well; an empty file left behind would pass the check
    // before this one.
    EXPECT_FALSE(std::filesystem::exists(store.fileOf(domain)));
}

TEST_F(DefaultsCommandTest, GlobalDomainGoesByEitherName) {
    succeed({"write", "-g", "com.apple.swipescrolldirection", "-bool", "false"});
    succeed({"write", "NSGlobalDomain", "com.apple.mouse.scaling", "-float", "0.6875"});
    // Each value is read under the other name than it was written with, so two separate domains
    // behind the two names would fail here.
    EXPECT_EQ(succeed({"read", "NSGlobalDomain", "com.apple.swipescrolldirection"}), "0\n");
    EXPECT_EQ(succeed({"read", "-g", "com.apple.mouse.scaling"}), "0.6875\n");
    EXPECT_EQ(store.domain(sim::globalDomain),
              (PropertyListDictionary{{"com.apple.swipescrolldirection", false},
                                      {"com.apple.mouse.scaling", 0.6875}}));
    // On disk the global domain has a file name of its own, not one made from either name used on
    // the command line.
    EXPECT_TRUE(std::filesystem::exists(store.folder() / ".GlobalPreferences.plist"));
    succeed({"delete", "-g", "com.apple.mouse.scaling"});
    EXPECT_FALSE(store.value(sim::globalDomain, "com.apple.mouse.scaling").has_value());
}

TEST_F(DefaultsCommandTest, ErrorsSayWhatIsWrongWithTheirExitStatus) {
    // Gives the domain one known value, which the check after the loop expects to find unchanged
    // and alone.
    succeed({"write", domain, "Enabled", "-bool", "true"});
    struct Case {
        const char* description = "";
        std::vector<std::string> arguments;
        int status = 0;
        std::string message; // a line of what is printed on the standard error
    };
    // Arguments are counted from 1 in messages: in the case that is not UTF-8, write, the domain,
    // the key and -string come first, so the text is argument 5. Its bytes are shown escaped, FF
    // as \xff and the escape character as \033. That case ends with status 2, while the escape
    // character in valid text is refused only when it is to be stored, with status 1. A missing
    // global key is reported under kCFPreferencesAnyApplication, whichever name was typed.
    const Case cases[] = {
        {"missing key",
         {"read", domain, "Nope"},
         1,
         "The domain/default pair of (com.example.test, Nope) does not exist"},
        {"missing key of the global domain",
         {"read", "-g", "Nope"},
         1,
         "The domain/default pair of (kCFPreferencesAnyApplication, Nope) does not exist"},
        {"missing domain", {"read", "com.example.none"}, 1, "Domain com.example.none does not exist"},
        {"deleting a missing key",
         {"delete", domain, "Nope"},
         1,
         "The domain/default pair of (com.example.test, Nope) does not exist"},
        {"deleting a missing domain",
         {"delete", "com.example.none"},
         1,
         "Domain (com.example.none) not found."},
        {"a domain that climbs out of the folder",
         {"write", "../escaped", "k", "v"},
         1,
         "defaults: could not write k in ../escaped"},
        {"no command", {}, 2, "usage: defaults read DOMAIN [KEY]"},
        {"unknown command", {"frobnicate", domain}, 2, "defaults: unknown command frobnicate"},
        {"read with too many words",
         {"read", domain, "a", "b"},
         2,
         "defaults: read takes a domain and at most one key"},
        {"write without a value", {"write", domain, "Key"}, 2, "usage: defaults read DOMAIN [KEY]"},
        {"type without a value",
         {"write", domain, "Key", "-int"},
         2,
         "defaults: the value type -int needs a value"},
        {"bad boolean",
         {"write", domain, "Key", "-bool", "maybe"},
         2,
         "defaults: -bool takes true, false, yes, no, 1 or 0, not \"maybe\""},
        {"real given to -int",
         {"write", domain, "Key", "-int", "1.5"},
         2,
         "defaults: -int takes a whole number, not \"1.5\""},
        {"text given to -float",
         {"write", domain, "Key", "-float", "abc"},
         2,
         "defaults: -float takes a number, not \"abc\""},
        {"type not modelled",
         {"write", domain, "Key", "-array", "1"},
         2,
         "defaults: unknown value type -array"},
        {"text that is not UTF-8",
         {"write", domain, "Key", "-string",
          "a\xFF"
          "b\x1B[2J"},
         2,
         "defaults: argument 5 (\"a\\xffb\\033[2J\") is not UTF-8 text; preferences hold text only in UTF-8"},
        {"text with an escape character",
         {"write", domain, "Key", "-string", "a\x1B[2J"},
         1,
         "preferences: a write to domain com.example.test was refused: Key cannot be stored: a text holds "
         "the "
         "control character U+001B, which property-list files cannot hold"},
    };
    for (const auto& c : cases) {
        const auto result = defaults(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.description << ": " << result.err;
        // The line breaks added around both texts make the message match a whole line, even the
        // first one; a message that is only part of a longer line does not count.
        EXPECT_NE(("\n" + result.err).find("\n" + c.message + "\n"), std::string::npos)
            << c.description << ": " << result.err;
        // Errors leave the standard output empty, so a script that captures it does not take a
        // message for a value.
        EXPECT_EQ(result.out, "") << c.description;
    }
    // None of them changed the domain.
    EXPECT_EQ(store.domain(domain), (PropertyListDictionary{{"Enabled", true}}));
}

TEST_F(DefaultsCommandTest, HomeNamesTheHomeItWorksOnAndOneItCannotUseIsAClearError) {
    const auto other = dataHome.path() / "other";
    // The folder must be there before the command runs: as the cases below show, a missing home is
    // an error and is not created.
    std::filesystem::create_directories(other);
    succeed({"--home", other.string(), "write", domain, "Key", "-int", "7"});
    EXPECT_EQ(succeed({"--home", other.string(), "read", domain, "Key"}), "7\n");
    // Read through a store of its own on the other folder, so the value is known to be there and
    // not merely to be found again by the command.
    EXPECT_EQ(sim::PreferencesStore(other).value(domain, "Key"), PropertyList(std::int64_t{7}));
    EXPECT_EQ(store.value(domain, "Key"), std::nullopt) << "the home without --home is untouched";

    const auto missing = dataHome.path() / "missing";
    const auto file = dataHome.path() / "a-file";
    // A plain file where a folder is expected; the temporary stream closes at the end of this
    // statement, so the file is complete before the command sees it.
    std::ofstream(file) << "not a home\n";
    struct Case {
        const char* description;
        std::vector<std::string> arguments;
        std::string message; // the first line on the standard error
    };
    // The option without a folder and the option with an empty one give the same message, so an
    // empty name does not fall back to the usual home.
    const Case cases[] = {
        {"no folder", {"--home"}, "defaults: --home needs a folder"},
        {"an empty folder name", {"--home", "", "read", domain}, "defaults: --home needs a folder"},
        {"a home that is not there",
         {"--home", missing.string(), "write", domain, "Key", "1"},
         "defaults: there is no simulated user's home at " + missing.string() +
             " (`tavrin --home DIR` makes one, and a script's run its own)"},
        {"a file",
         {"--home", file.string(), "read", domain},
         "defaults: the simulated user's home " + file.string() + " is not a folder"},
    };
    for (const auto& c : cases) {
        const auto result = defaults(c.arguments);
        EXPECT_EQ(result.status, 2) << c.description;
        // Only the first line is compared, as more text may follow it. Without a line break, find
        // gives npos and substr takes the whole text.
        EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.message)
            << c.description << ": " << result.err;
        EXPECT_EQ(result.out, "") << c.description;
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "a write to a missing home makes none";
    // A home that cannot be read (only when the tests do not run as root, who reads every folder).
    if (geteuid() != 0) {
        const auto closed = dataHome.path() / "closed";
        std::filesystem::create_directories(closed);
        std::filesystem::permissions(closed, std::filesystem::perms::none);
        const auto result = defaults({"--home", closed.string(), "read", domain});
        // The permissions return right after the run and before the checks, so no folder that
        // cannot be opened is left in the temporary home, whatever the checks find.
        std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
        EXPECT_EQ(result.status, 2);
        // Here the whole error output is compared, so nothing may follow the message, unlike in
        // the cases above.
        EXPECT_EQ(result.err, "defaults: cannot read the simulated user's home: " + closed.string() +
                                  ": Permission denied\n");
    }
    // The usage says how, on its own output when asked for.
    const auto help = defaults({"--help"});
    // Help that was asked for is a success and goes to the standard output; the same usage after a
    // wrong call goes to the standard error with status 2.
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("       defaults --home DIR read|write|delete ...\n"), std::string::npos)
        << help.out;
    EXPECT_EQ(help.err, "");
}

TEST_F(DefaultsCommandTest, ReadPrintsControlCharactersEscaped) {
    // A binary file may hold text that XML cannot: it is shown, never sent to the terminal raw.
    std::filesystem::create_directories(store.folder());
    // Written directly because the command refuses such text: the value of Name begins with an
    // escape character. The stream is a temporary, so the file is closed before the command reads
    // it.
    std::ofstream(store.fileOf(domain), std::ios::binary)
        << test::binaryPlist({"\xD1\x01\x02", "\x54Name", "\x56\x1B[2Jab"});
    // The escape character comes out as the four visible characters \033, both for a single key
    // and inside the quotes of the listing, where the backslash is not doubled.
    EXPECT_EQ(succeed({"read", domain, "Name"}), "\\033[2Jab\n");
    EXPECT_EQ(succeed({"read", domain}), "{\n    Name = \"\\033[2Jab\";\n}\n");
}

TEST_F(DefaultsCommandTest, SurvivesADamagedFileAndItsNextWriteReplacesIt) {
    struct Case {
        const char* description;
        std::string bytes;
        const char* reason;
    };
    // One file breaks off in the middle of its XML, the other is a binary file with a key that
    // cannot be used; the reason is the part of the message that tells them apart.
    const Case cases[] = {
        {"cut-off XML", "<plist><dict><key>Enabled</key>", "the text ends"},
        {"binary key holding U+0000", test::binaryPlistWithNulKey(), "U+0000"},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(store.folder());
        // Opening the file this way empties it first, so the second case also replaces the good
        // file that the first case's write left.
        std::ofstream(store.fileOf(domain), std::ios::binary) << c.bytes;
        // Both forms of read go the same way: the damage and its reason are reported, then the
        // domain or key is said not to exist, and the status is 1 as for something missing.
        for (const auto& read : {std::vector<std::string>{"read", domain},
                                 std::vector<std::string>{"read", domain, "Enabled"}}) {
            const auto result = defaults(read);
            EXPECT_EQ(result.status, 1) << c.description << ": " << result.err;
            EXPECT_NE(result.err.find("com.example.test.plist is damaged"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.description << ": " << result.err;
            EXPECT_NE(result.err.find("does not exist"), std::string::npos) << result.err;
        }
        // The write must succeed although the old content cannot be read. The read after it shows
        // that the file is whole again.
        succeed({"write", domain, "Enabled", "-bool", "false"});
        EXPECT_EQ(succeed({"read", domain, "Enabled"}), "0\n") << c.description;
    }
}

} // namespace
