/*
 * Exercises the preferences store against real files in a temporary home: what it writes, what it
 * refuses, how it treats damaged or foreign files, and whom it tells of changes. A store reads a
 * domain through its cache, while a write takes the domain's lock file and replaces the file.
 * Tests therefore open a second store on the same home to see what is on disk, and call
 * takeNotice, or wait for the watcher, before expecting a running store to see an outside change.
 * Tests that check reports take the store from a machine, whose transcript collects them.
 */
#include "support/DamagedPlists.hpp"
#include "support/DefaultsCommand.hpp"
#include "support/MachineTest.hpp"
#include "support/Recorder.hpp"
#include "support/TemporaryHome.hpp"

#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/Preferences/PropertyListFile.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using sim::PreferencesStore;

// Binary mode and a whole-buffer copy keep every byte, NUL included, so damaged files can be
// compared exactly. A path that cannot be opened gives an empty string, just as an empty file
// does.
std::string contentOf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Goes around the store: it takes no lock and rewrites an existing file in place. The stream is a
// temporary, so the bytes are flushed and the file closed before the function returns and the
// store can look at it.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Keeps only the permission bits, dropping the file type. Links are followed, so the mode is that
// of the target, and a path that does not exist gives 0 because the structure starts zeroed.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat status = {};
    stat(path.c_str(), &status);
    return status.st_mode & 0777;
}

// Every test that boots a machine goes through here or sets its own home on top of it, so that the
// machine's preferences land in the temporary folder.
sim::MachineSettings settingsWithHome(const std::filesystem::path& userHome) {
    sim::MachineSettings settings = test::recordedSettings();
    settings.userHome = userHome;
    return settings;
}

// One observed change, and the thread it arrived on.
struct Change {
    std::string key;
    // Empty when the key did not exist before the change.
    std::optional<PropertyList> oldValue;
    // Empty when the change removed the key.
    std::optional<PropertyList> newValue;
    std::thread::id thread;
};

// Passes on the number that observe returns. Only changes in the given domain reach the recorder.
int recordChanges(PreferencesStore& store, std::string_view domain, test::Recorder<Change>& recorder) {
    return store.observe(domain,
                         [&recorder](const std::string& key, const std::optional<PropertyList>& oldValue,
                                     const std::optional<PropertyList>& newValue) {
                             // The thread is read inside the callback, since what matters is where
                             // the store calls its observer, not where the observer was
                             // registered.
                             recorder.add({key, oldValue, newValue, std::this_thread::get_id()});
                         });
}

// Values are written by one store and read by another, so what comes back has passed through the
// file and not through the writer's memory.
TEST(PreferencesStore, KeepsEveryKindInAPrivateXmlFile) {
    const test::TemporaryHome home;
    struct Case {
        const char* description = "";
        PropertyList value;
    };
    // Descriptions double as keys, so each must differ or a later row would overwrite an earlier
    // one. The rows sit where a text form loses information: the two ends of the signed 64-bit
    // range, reals such as 0.1 that need enough digits to read back to the same double, and 3.0,
    // which must not come back as the integer 3.
    const Case cases[] = {
        {"boolean true", true},
        {"boolean false", false},
        {"negative integer", -42},
        {"smallest integer", std::numeric_limits<std::int64_t>::min()},
        {"largest integer", std::numeric_limits<std::int64_t>::max()},
        {"real that decimal cannot hold", 0.1},
        {"real of a third", 1.0 / 3.0},
        {"tiny negative real", -2.5e-300},
        {"real with no fraction", 3.0},
        {"text with spaces, markup and accents", "two <words> & \"é\""},
        {"data", PropertyListData{0, 1, 255}},
        {"array of mixed kinds", PropertyListArray{1, 0.5, "x", false}},
        {"nested dictionary", PropertyListDictionary{{"curve", PropertyListArray{PropertyListDictionary{
                                                                   {"HIDAccelIndex", 45056}}}}}},
    };
    {
        // The inner block destroys the writer before the reader opens the folder.
        PreferencesStore writer(home.path());
        for (const auto& c : cases) {
            ASSERT_TRUE(writer.setValue("com.example.kinds", c.description, c.value)) << c.description;
        }
    }
    PreferencesStore reader(home.path());
    for (const auto& c : cases) {
        const auto read = reader.value("com.example.kinds", c.description);
        ASSERT_TRUE(read.has_value()) << c.description;
        // The kind is checked apart from the value, so a real read back as an integer, or a
        // boolean read back as a number, is reported as just that.
        EXPECT_EQ(read->kind(), c.value.kind()) << c.description;
        EXPECT_EQ(*read, c.value) << c.description << ": " << *read;
    }
    const auto file = reader.fileOf("com.example.kinds");
    EXPECT_EQ(file, home.path() / "Library" / "Preferences" / "com.example.kinds.plist");
    EXPECT_TRUE(contentOf(file).starts_with("<?xml"));
    // Only the owner may read or write the file (0600) or enter its folder (0700), and the store
    // has to set both itself, since it created both.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    // Nothing but the file and its lock is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"com.example.kinds.plist", "com.example.kinds.plist.lock"}));
    // The lock file lies in the same folder but must not be counted as a domain.
    EXPECT_EQ(reader.domains(), std::vector<std::string>{"com.example.kinds"});
}

// A write replaces the whole file, so everything the store did not change has to survive being
// read and written again. The values here strain that: dates before 1970 and after 2038, where
// 32-bit seconds end, and an integer above the signed 64-bit range.
TEST(PreferencesStore, AWriteKeepsEveryValueOfOtherKeys) {
    const test::TemporaryHome home;
    PreferencesStore store(home.path());
    // A file of another tool with values of the whole range the forms hold.
    writeFile(
        store.fileOf("com.example.dates"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>Installed</key><date>2024-01-02T03:04:05Z</date><key>Count</key><integer>1</integer>"
        "<key>Later</key><date>2070-01-01T00:00:00Z</date><key>Past</key><date>1900-05-06T07:08:09Z</date>"
        "<key>Big</key><integer>18446744073709551615</integer>"
        "<key>AppleLanguages</key><array><string>en-GB</string></array></dict></plist>");
    const PropertyListDictionary before = store.domain("com.example.dates");
    EXPECT_EQ(before.size(), 6u);
    // 18446744073709551615 is 2^64 - 1; read as a signed number it would turn into -1.
    EXPECT_EQ(before.at("Big"), PropertyList(std::numeric_limits<std::uint64_t>::max()));
    ASSERT_TRUE(store.setValue("com.example.dates", "Count", 2));
    const std::string written = contentOf(store.fileOf("com.example.dates"));
    // The text of the file is searched as well as parsed, because a mistake made alike in reading
    // and writing would cancel out in the comparison further down.
    for (const auto* kept :
         {"<date>2024-01-02T03:04:05Z</date>", "<date>2070-01-01T00:00:00Z</date>",
          "<date>1900-05-06T07:08:09Z</date>", "<integer>18446744073709551615</integer>"}) {
        EXPECT_NE(written.find(kept), std::string::npos) << kept << "\n" << written;
    }
    PropertyListDictionary after = PreferencesStore(home.path()).domain("com.example.dates");
    EXPECT_EQ(after.at("Count"), PropertyList(2));
    // Count is the one intended difference. Setting it back from 2 to 1 lets a single comparison
    // of whole dictionaries cover all the other keys.
    after.insert_or_assign("Count", 1);
    EXPECT_EQ(after, before);
}

// Every row goes through the same sequence: read the damaged file, write over it, then damage the
// new file again and write once more. The array is a well-formed property list and still counts as
// damaged, since a domain must be a dictionary.
TEST(PreferencesStore, DamagedFileIsReportedOnceReadsEmptyAndIsReplacedByTheNextWrite) {
    struct Case {
        const char* description = "";
        std::string bytes;
    };
    const Case cases[] = {
        {"not a property list", "this is not a property list"},
        {"cut-off XML", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Enabled</key>"},
        {"an array, not a dictionary", "<plist version=\"1.0\"><array><true/></array></plist>"},
        {"empty file", ""},
        {"binary key holding U+0000", test::binaryPlistWithNulKey()},
        {"XML key holding a NUL byte",
         std::string("<plist><dict><key>a") + '\0' + "b</key><true/></dict></plist>"},
    };
    for (const auto& c : cases) {
        const test::TemporaryHome home;
        // A new home and machine for each row keep the transcript to that row's reports, so they
        // can be counted exactly.
        sim::MachineScope scope(settingsWithHome(home.path()));
        auto& store = scope->part<PreferencesStore>();
        const auto file = store.fileOf("com.example.damaged");
        writeFile(file, c.bytes);
        EXPECT_TRUE(store.domain("com.example.damaged").empty()) << c.description;
        // A second read of the same damaged file. Together with the read above it makes the count
        // of one report below meaningful.
        EXPECT_FALSE(store.value("com.example.damaged", "Enabled").has_value()) << c.description;
        ASSERT_TRUE(store.setValue("com.example.damaged", "Scroll", false)) << c.description;
        EXPECT_EQ(store.domain("com.example.damaged"), (PropertyListDictionary{{"Scroll", false}}))
            << c.description;
        std::string problem;
        // Reads the file without the store, whose own view could be right while the file was
        // wrong.
        EXPECT_EQ(sim::readPropertyListFile(file, problem),
                  PropertyList(PropertyListDictionary{{"Scroll", false}}))
            << c.description << ": " << problem;
        // The damaged file is kept beside the new one, and the report says where.
        EXPECT_EQ(contentOf(file.string() + ".damaged"), c.bytes) << c.description;
        std::size_t messages = 0;
        std::size_t kept = 0;
        for (const auto& text : scope->transcript().texts(sim::LineKind::system)) {
            if (text.find("com.example.damaged.plist is damaged") != std::string::npos) {
                ++messages;
                EXPECT_NE(text.find("reads as empty"), std::string::npos) << text;
            }
            // The text searched for includes the full path and the semicolon after it, so a copy
            // kept under another name, such as one with a number added, would not be counted.
            kept += text.find("is kept as " + file.string() + ".damaged;") != std::string::npos ? 1u : 0u;
        }
        // Two reads and a write have met the damage by now, and only one report may have come of
        // it.
        EXPECT_EQ(messages, 1u) << c.description;
        EXPECT_EQ(kept, 1u) << c.description;
        // A second damaged file is kept beside the first, which stays as it was.
        writeFile(file, c.bytes + "?");
        ASSERT_TRUE(store.setValue("com.example.damaged", "Scroll", true)) << c.description;
        EXPECT_EQ(contentOf(file.string() + ".damaged"), c.bytes) << c.description;
        // The extra character makes the second damaged content differ from the first, so the two
        // copies cannot be mistaken for each other: the first name stays taken and the next copy
        // gets the suffix -2.
        EXPECT_EQ(contentOf(file.string() + ".damaged-2"), c.bytes + "?") << c.description;
    }
}

// A leftover is recognised by its whole name, the domain's file name followed by .writing- and six
// letters or digits, and by being a plain file. Whatever fails either condition must stay, since
// it may belong to someone else.
TEST(PreferencesStore, AWriteRemovesWhatKilledWritersOfItsDomainLeftAndNothingElse) {
    const test::TemporaryHome home;
    PreferencesStore store(home.path());
    // This first write creates the folder and the lock file, which the final listing expects to
    // find.
    ASSERT_TRUE(store.setValue("com.example.kill", "Enabled", false));
    const auto folder = store.folder();
    // What a writer killed between making its temporary file and renaming it leaves behind.
    const std::vector<std::string> leftovers = {"com.example.kill.plist.writing-a1B2c3",
                                                "com.example.kill.plist.writing-ZZZZZZ"};
    for (const auto& name : leftovers) {
        writeFile(folder / name, "<?xml version=\"1.0\"?><plist><dict><key>Ena");
    }
    // Files of other names, another domain's leftover, a link and a folder named like a leftover.
    const std::vector<std::string> others = {
        "com.example.kill.plist.writing-abc",      "com.example.kill.plist.writing-abcdefg",
        "com.example.kill.plist.writing-ab.cde",   "com.example.kill.plist.backup",
        "com.example.killer.plist.writing-a1B2c3", "com.example.other.plist.writing-a1B2c3"};
    // Each name misses the pattern in one way: three or seven characters instead of six, a dot
    // among the six, another suffix, or another domain. com.example.killer begins with the same
    // letters as com.example.kill, so comparing a bare prefix would be too loose.
    for (const auto& name : others) {
        writeFile(folder / name, "kept");
    }
    writeFile(home.path() / "target", "kept");
    // The link and the folder below have names that fit the pattern exactly, six characters each,
    // so only their type can save them.
    std::filesystem::create_symlink(home.path() / "target", folder / "com.example.kill.plist.writing-L1nk00");
    std::filesystem::create_directory(folder / "com.example.kill.plist.writing-D1r000");

    // The write under test. The cleanup happens as part of it, and only for the domain being
    // written.
    ASSERT_TRUE(store.setValue("com.example.kill", "Enabled", true));
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    std::set<std::string> expected(others.begin(), others.end());
    expected.insert({"com.example.kill.plist", "com.example.kill.plist.lock",
                     "com.example.kill.plist.writing-L1nk00", "com.example.kill.plist.writing-D1r000"});
    EXPECT_EQ(names, expected);
    // The link must survive, and so must the file it points to: neither removed nor written
    // through.
    EXPECT_EQ(contentOf(home.path() / "target"), "kept");
    EXPECT_EQ(store.value("com.example.kill", "Enabled"), PropertyList(true));
}

// Names and values are checked before anything is written. A refusal returns false, leaves one
// line in the transcript and does not touch the file.
TEST(PreferencesStore, RefusedWritesSayWhyAndChangeNothing) {
    const test::TemporaryHome home;
    // The home is one level below the temporary folder, so a path that climbs out still lands
    // inside a place the test can look at and that is removed with it.
    sim::MachineScope scope(settingsWithHome(home.path() / "user"));
    auto& store = scope->part<PreferencesStore>();
    ASSERT_TRUE(store.setValue("com.example.kept", "Enabled", true));
    const std::string before = contentOf(store.fileOf("com.example.kept"));
    struct Case {
        const char* description = "";
        std::string domain;
        std::string key;
        PropertyList value;
    };
    // The strings with a NUL give their length, since a literal alone would end at that byte:
    // "En\0abled" is 8 characters. NUL and the escape character cannot appear in XML 1.0 at all,
    // and the byte FF occurs in no UTF-8 text. The dictionary row shows that nested keys are
    // checked too, not just the outermost value.
    const Case cases[] = {
        {"empty domain", "", "Enabled", false},
        {"domain that climbs out of the folder", "../../escaped", "Enabled", false},
        {"domain with a folder in it", "com.example/kept", "Enabled", false},
        {"key with a NUL character", "com.example.kept", std::string("En\0abled", 8), false},
        {"text with a NUL character", "com.example.kept", "Name", std::string("a\0b", 3)},
        {"NUL deep in a dictionary", "com.example.kept", "Curve",
         PropertyListDictionary{{std::string("k\0", 2), 1}}},
        {"text with an escape character", "com.example.kept", "Name", "a\x1B[2J"},
        {"key with an escape character", "com.example.kept", "Na\x1Bme", "a"},
        {"text that is not UTF-8", "com.example.kept", "Name", "a\xFF"},
    };
    for (const auto& c : cases) {
        // Clearing before each row makes the count of one line below belong to this row alone.
        scope->transcript().clear();
        EXPECT_FALSE(store.setValue(c.domain, c.key, c.value)) << c.description;
        const auto lines = scope->transcript().texts(sim::LineKind::system);
        ASSERT_EQ(lines.size(), 1u) << c.description;
        EXPECT_NE(lines[0].find("was refused"), std::string::npos) << lines[0];
    }
    // Compared byte for byte, so even a rewrite with equal content but another layout would be
    // noticed.
    EXPECT_EQ(contentOf(store.fileOf("com.example.kept")), before);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "escaped.plist"));
    // From user/Library/Preferences, "../../escaped" leads to user/escaped.plist. The line above
    // looks one level higher as well.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "user" / "escaped.plist"));
}

TEST(PreferencesStore, NoFileThatIsNotPlainAndNoLinkOutOfTheHomeIsFollowed) {
    const test::TemporaryHome home;
    const auto outside = home.path() / "outside";
    std::filesystem::create_directories(outside);
    // A mode that differs from the 0700 the store gives its own folder, so that a change made
    // through the link would show.
    std::filesystem::permissions(outside, std::filesystem::perms(0755));
    {
        // A FIFO in place of a domain file reads as empty, reported once, and is replaced by a write;
        // one in place of its lock refuses the write. Neither waits for a writer that never comes.
        const auto user = home.path() / "fifo";
        sim::MachineScope scope(settingsWithHome(user));
        auto& store = scope->part<PreferencesStore>();
        const auto file = store.fileOf("com.example.fifo");
        // The folder already exists at this point, because booting the machine wrote the global
        // preferences into it; mkfifo does not create missing folders.
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        // Opening a FIFO for reading normally blocks until someone opens it for writing, so a
        // plain open here would hang the test rather than fail it.
        EXPECT_TRUE(store.domain("com.example.fifo").empty());
        EXPECT_FALSE(store.value("com.example.fifo", "Enabled").has_value());
        const auto lines = scope->transcript().texts(sim::LineKind::system);
        // Two reads have met the FIFO, and it must have been reported once.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& t) {
                                    return t.find("is not a plain file") != std::string::npos;
                                }),
                  1)
            << lines.size();
        ASSERT_TRUE(store.setValue("com.example.fifo", "Enabled", true));
        EXPECT_EQ(store.value("com.example.fifo", "Enabled"), PropertyList(true));
        // Here the domain has no file yet and only the lock's place is taken. Without a lock the
        // write must be refused, since it could otherwise run into another writer.
        ASSERT_EQ(mkfifo((store.fileOf("com.example.fifolock").string() + ".lock").c_str(), 0600), 0);
        EXPECT_FALSE(store.setValue("com.example.fifolock", "Enabled", true));
    }
    {
        // Library/Preferences as a link out of the home: nothing is written there, its mode is kept.
        const auto user = home.path() / "linkedFolder";
        std::filesystem::create_directories(user / "Library");
        std::filesystem::create_directory_symlink(outside, user / "Library" / "Preferences");
        // A store without a machine, so no boot writes global preferences into this folder first.
        PreferencesStore store(user);
        EXPECT_FALSE(store.setValue("com.example.link", "Enabled", true));
        // A store that made the folder private without noticing the link would have turned this
        // mode into 0700.
        EXPECT_EQ(modeOf(outside), 0755u);
        EXPECT_TRUE(std::filesystem::is_empty(outside));
    }
    {
        // A lock file that is a link (dangling or not) is never opened through.
        const auto user = home.path() / "linkedLock";
        PreferencesStore store(user);
        // Writes the file once in the ordinary way, so there is a value on disk that the refused
        // write must leave alone.
        ASSERT_TRUE(store.setValue("com.example.lock", "Enabled", true));
        const auto lock = store.fileOf("com.example.lock").string() + ".lock";
        std::filesystem::remove(lock);
        // The target does not exist. Opening the lock through the link with permission to create
        // it would make that file outside the home, which the check below looks for.
        std::filesystem::create_symlink(outside / "created", lock);
        EXPECT_FALSE(store.setValue("com.example.lock", "Enabled", false));
        EXPECT_FALSE(std::filesystem::exists(outside / "created"));
        // Read through a new store, because the first one keeps a refused value for its session
        // and would answer false.
        EXPECT_EQ(PreferencesStore(user).value("com.example.lock", "Enabled"), PropertyList(true))
            << "the file is not written";
    }
}

// The lock protects the file from writers in other processes. Waiting for it has an end, so a
// process that never lets go delays a write but cannot hang it.
TEST(PreferencesStore, AWriteWaitsForAnotherProcessesLockAboutASecondThenIsRefused) {
    const test::TemporaryHome home;
    sim::MachineScope scope(settingsWithHome(home.path()));
    auto& store = scope->part<PreferencesStore>();
    ASSERT_TRUE(store.setValue("com.example.held", "Enabled", true));
    // Another open of the lock file, as a `defaults` stopped while it held the lock.
    const std::string lock = store.fileOf("com.example.held").string() + ".lock";
    // flock belongs to the open file description, not to the process. This separate open therefore
    // conflicts with the store's own, and the test can play the other process without starting
    // one.
    const int held = open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // Drops earlier lines so that the single line expected below can only come from the refused
    // write.
    scope->transcript().clear();
    EXPECT_FALSE(store.setValue("com.example.held", "Enabled", false));
    const auto lines = scope->transcript().texts(sim::LineKind::system);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("was refused: another process has held"), std::string::npos) << lines[0];
    // The value is kept for the session and written once the lock is free.
    EXPECT_EQ(store.value("com.example.held", "Enabled"), PropertyList(false));
    // A read does not need the lock: the new store answers while the lock is still held, and gives
    // the old value, since nothing has been written.
    EXPECT_EQ(PreferencesStore(home.path()).value("com.example.held", "Enabled"), PropertyList(true));
    // Closing the last descriptor of this open releases the lock. It has to come before
    // synchronize, which would otherwise be refused in the same way.
    close(held);
    EXPECT_TRUE(store.synchronize("com.example.held"));
    EXPECT_EQ(PreferencesStore(home.path()).value("com.example.held", "Enabled"), PropertyList(false));
}

// A write the disk refuses is kept, as macOS keeps it for the session: every read of the store sees
// it and observers hear of it at once, while the file keeps what it held. Each synchronize and write
// tries again, each refusal reported once, until the disk takes it; a key another process writes
// meanwhile is kept, and one it writes over a kept key has the later word.
TEST(PreferencesStore, ARefusedWriteIsKeptForTheSessionAndWrittenOnceTheDiskTakesWrites) {
    const test::TemporaryHome home;
    sim::MachineScope scope(settingsWithHome(home.path()));
    auto& store = scope->part<PreferencesStore>();
    const std::string domain = "com.example.kept";
    // Puts Enabled on disk as true, so that the value kept later differs from the file, while
    // Scroll and Buttons are absent from it.
    ASSERT_TRUE(store.setValue(domain, "Enabled", true));
    test::Recorder<Change> changes;
    recordChanges(store, domain, changes);
    // The file, as another process reads it.
    const auto onDisk = [&] { return PreferencesStore(home.path()).domain(domain); };
    // The lines are copied into a vector of strings, so that a whole list of reports can be
    // compared at once, order included.
    const auto refusals = [&] {
        const auto lines = scope->transcript().texts(sim::LineKind::system);
        return std::vector<std::string>(lines.begin(), lines.end());
    };

    // From here on this store's writes fail as they would on a full disk; its reads go on working.
    store.refuseWrites(true);
    scope->transcript().clear();
    EXPECT_FALSE(store.setValue(domain, "Enabled", false));
    EXPECT_FALSE(store.setValue(domain, "Scroll", false));
    EXPECT_FALSE(store.setValue(domain, "Buttons", false));
    // Set back to what the file holds (nothing), Scroll needs no write.
    EXPECT_FALSE(store.setValue(domain, "Scroll", std::nullopt));
    // Reads lay the kept values over the file's: Enabled is false here though the file says true,
    // Buttons comes from the kept values alone, and Scroll is gone because it was set back.
    EXPECT_EQ(store.domain(domain), (PropertyListDictionary{{"Buttons", false}, {"Enabled", false}}));
    EXPECT_EQ(onDisk(), (PropertyListDictionary{{"Enabled", true}}));
    // The names come sorted, not in the order they were written. Scroll is missing because its
    // kept state equals the file's, so there is nothing left to write for it.
    EXPECT_EQ(store.unwrittenKeys(domain), (std::vector<std::string>{"Buttons", "Enabled"}));
    const std::string refused = "preferences: a write to domain com.example.kept was refused: the disk is "
                                "full (No space left on device); not yet on disk, kept for this session and "
                                "written later: ";
    // Each attempt reports every key still waiting, not only the one just set, so the list grows
    // with the first three writes. The fourth write takes Scroll off the list and is still
    // refused, because Buttons and Enabled remain to be written.
    EXPECT_EQ(refusals(),
              (std::vector<std::string>{refused + "Enabled", refused + "Enabled, Scroll",
                                        refused + "Buttons, Enabled, Scroll", refused + "Buttons, Enabled"}));
    const auto heard = changes.entries();
    // Three values set and one set back make four changes. The refusal of the disk does not delay
    // or suppress any of them.
    ASSERT_EQ(heard.size(), 4u) << "observers hear of a kept value at once";
    EXPECT_EQ(heard[0].key, "Enabled");
    EXPECT_EQ(heard[0].oldValue, PropertyList(true));
    EXPECT_EQ(heard[0].newValue, PropertyList(false));
    EXPECT_EQ(heard[0].thread, std::this_thread::get_id());
    EXPECT_EQ(heard[3].key, "Scroll");
    EXPECT_FALSE(heard[3].newValue.has_value());

    // Another process writes a key of its own and one this store keeps: its later write wins.
    store.asOtherProcess([&](PreferencesStore& other) {
        // A fatal assertion inside the lambda leaves only the lambda; the test itself goes on to
        // the checks below.
        ASSERT_TRUE(other.setValue(domain, "Other", 7));
        ASSERT_TRUE(other.setValue(domain, "Buttons", true));
    });
    // Three sources meet here: Buttons is the other process's later value, Enabled is still this
    // store's kept one, and Other exists only in the file.
    EXPECT_EQ(store.domain(domain),
              (PropertyListDictionary{{"Buttons", true}, {"Enabled", false}, {"Other", 7}}));
    // Buttons has left the list. Were it still waiting, the next successful write would overwrite
    // the other process's later value with false.
    EXPECT_EQ(store.unwrittenKeys(domain), std::vector<std::string>{"Enabled"});
    std::map<std::string, std::optional<PropertyList>> theirs;
    // The first four entries are this store's own changes, checked above. The rest go into a map,
    // so the test does not depend on the order in which the two outside changes are reported.
    for (std::size_t i = 4; i < changes.entries().size(); ++i) {
        theirs.emplace(changes.entries()[i].key, changes.entries()[i].newValue);
    }
    EXPECT_EQ(theirs, (std::map<std::string, std::optional<PropertyList>>{{"Buttons", true}, {"Other", 7}}));

    scope->transcript().clear();
    // Synchronizing tries the write again and fails for the same reason, with one more report that
    // now names Enabled alone.
    EXPECT_FALSE(store.synchronize(domain));
    EXPECT_EQ(refusals(), std::vector<std::string>{refused + "Enabled"});
    store.refuseWrites(false);
    EXPECT_EQ(onDisk(), (PropertyListDictionary{{"Buttons", true}, {"Enabled", true}, {"Other", 7}}))
        << "nothing is written until the next write or synchronize";
    scope->transcript().clear();
    // The retry merges the kept key into the file as it is now, so Buttons and Other, written by
    // the other process in the meantime, stay.
    EXPECT_TRUE(store.synchronize(domain));
    EXPECT_EQ(onDisk(), (PropertyListDictionary{{"Buttons", true}, {"Enabled", false}, {"Other", 7}}));
    EXPECT_TRUE(store.unwrittenKeys(domain).empty());
    EXPECT_TRUE(refusals().empty());
    // Four changes of its own and two of the other process. Enabled already read as false, so its
    // arrival on disk is no change to an observer.
    EXPECT_EQ(changes.entries().size(), 6u) << "the write changes nothing the store's readers see";
}

// A kept key goes with the domain's next write, whatever that write is, and a file another process
// left damaged meanwhile is kept beside the new one as any write keeps it.
TEST(PreferencesStore, TheNextWriteTakesTheKeptKeysWithItOverADamagedFile) {
    const test::TemporaryHome home;
    sim::MachineScope scope(settingsWithHome(home.path()));
    auto& store = scope->part<PreferencesStore>();
    const std::string domain = "com.example.next";
    ASSERT_TRUE(store.setValue(domain, "Enabled", true));
    store.refuseWrites(true);
    // Leaves one key waiting in the store while the file still says true.
    EXPECT_FALSE(store.setValue(domain, "Enabled", false));
    writeFile(store.fileOf(domain), "<?xml version=\"1.0\"?><plist><dict><key>Ena");
    // The file was changed outside the store, so the store has to look at it again before the next
    // read can reflect the damage.
    store.takeNotice();
    EXPECT_EQ(store.domain(domain), (PropertyListDictionary{{"Enabled", false}}))
        << "a damaged file reads as empty, under the kept key";
    store.refuseWrites(false);
    // Only Scroll is set, yet Enabled must reach the disk with it. If the write carried just its
    // own key, the value kept earlier would stay behind in the store.
    EXPECT_TRUE(store.setValue(domain, "Scroll", false));
    EXPECT_EQ(PreferencesStore(home.path()).domain(domain),
              (PropertyListDictionary{{"Enabled", false}, {"Scroll", false}}));
    EXPECT_TRUE(std::filesystem::exists(store.fileOf(domain).string() + ".damaged"));
}

TEST(PreferencesStore, ReadsSeeAChangedFileOnceTheWatcherHasTakenNoticeOfIt) {
    const test::TemporaryHome home;
    sim::MachineScope scope(settingsWithHome(home.path()));
    auto& store = scope->part<PreferencesStore>();
    // This write and the two reads below make the store hold both domains in its cache, the second
    // one as absent. A cached absence has to be dropped like a cached value once the file appears.
    ASSERT_TRUE(store.setValue("com.example.cached", "Speed", 1));
    EXPECT_EQ(store.value("com.example.cached", "Speed"), PropertyList(1));
    EXPECT_FALSE(store.value("com.example.missing", "Speed").has_value());
    // Files changed behind the store's back, in place and by a new file.
    writeFile(store.fileOf("com.example.cached"), sim::propertyListXML(PropertyListDictionary{{"Speed", 2}}));
    writeFile(store.fileOf("com.example.missing"),
              sim::propertyListXML(PropertyListDictionary{{"Speed", 3}}));
    // Does the watcher's work on the calling thread, so the reads that follow need not wait for a
    // notification to arrive.
    store.takeNotice();
    EXPECT_EQ(store.value("com.example.cached", "Speed"), PropertyList(2));
    EXPECT_EQ(store.value("com.example.missing", "Speed"), PropertyList(3));
}

// Boots machines one after another on a single home, each starting from what the last one left. A
// setting can be named by the caller, left at the machine's default, or have no value, and each of
// the three treats the stored preference differently. The order of the blocks matters.
TEST(PreferencesStore, BootWritesTheGlobalPreferencesOfTheSettings) {
    const test::TemporaryHome home;
    {
        auto settings = settingsWithHome(home.path());
        // Assigning a value makes the setting a named one, which is written whatever the home
        // holds.
        settings.naturalScrolling = false;
        settings.trackingSpeed = 1.5;
        sim::MachineScope scope(settings);
        auto& store = scope->part<PreferencesStore>();
        EXPECT_EQ(store.domain(sim::globalDomain),
                  (PropertyListDictionary{{"com.apple.swipescrolldirection", false},
                                          {"com.apple.mouse.scaling", 1.5}}));
        EXPECT_TRUE(
            std::filesystem::exists(home.path() / "Library" / "Preferences" / ".GlobalPreferences.plist"));
        // The kinds matter to programs that read these keys: the scroll direction has to be stored
        // as a boolean, not as 0 or 1, and the speed as a real.
        EXPECT_TRUE(store.value(sim::globalDomain, sim::naturalScrollingKey)->isBoolean());
        EXPECT_EQ(store.value(sim::globalDomain, sim::trackingSpeedKey)->kind(), PropertyList::Kind::real);
    }
    // Settings without these preferences leave what the user has.
    {
        auto settings = settingsWithHome(home.path());
        // A reset setting has no value at all, not even the default, so booting writes nothing for
        // it and the false stored by the first machine is still there.
        settings.naturalScrolling.reset();
        settings.trackingSpeed.reset();
        sim::MachineScope scope(settings);
        EXPECT_EQ(scope->part<PreferencesStore>().value(sim::globalDomain, sim::naturalScrollingKey),
                  PropertyList(false));
    }
    // The machine's own values go only where the home holds none: the user's values of a kept home
    // stay, a key the user removed comes back; named values replace the user's.
    {
        const auto defaults = settingsWithHome(home.path());
        // Makes sure that both settings are unnamed defaults; if either were named, the stored
        // value would be replaced and the checks below would test something else.
        ASSERT_FALSE(defaults.naturalScrolling.named() || defaults.trackingSpeed.named());
        sim::MachineScope scope(defaults);
        auto& store = scope->part<PreferencesStore>();
        EXPECT_EQ(store.value(sim::globalDomain, sim::naturalScrollingKey), PropertyList(false));
        EXPECT_EQ(store.value(sim::globalDomain, sim::trackingSpeedKey), PropertyList(1.5));
        // Removes the speed from the home in preparation for the next machine, which must then
        // supply its default.
        ASSERT_TRUE(store.setValue(sim::globalDomain, sim::trackingSpeedKey, std::nullopt));
    }
    {
        sim::MachineScope scope(settingsWithHome(home.path()));
        auto& store = scope->part<PreferencesStore>();
        EXPECT_EQ(store.value(sim::globalDomain, sim::naturalScrollingKey), PropertyList(false));
        // The default speed, written since the home no longer held one. The scroll direction was
        // still there and kept the user's false.
        EXPECT_EQ(store.value(sim::globalDomain, sim::trackingSpeedKey), PropertyList(0.6875));
    }
    auto named = settingsWithHome(home.path());
    // Names one setting only. The stored false gives way to true, while the unnamed speed leaves
    // the 0.6875 in the home as it is.
    named.naturalScrolling = true;
    sim::MachineScope scope(named);
    auto& store = scope->part<PreferencesStore>();
    EXPECT_EQ(store.value(sim::globalDomain, sim::naturalScrollingKey), PropertyList(true));
    EXPECT_EQ(store.value(sim::globalDomain, sim::trackingSpeedKey), PropertyList(0.6875));
}

// Each write reads the file, changes one key and replaces the file. Two of these overlapping
// without the lock would drop a key, because the later replacement would be based on content read
// before the earlier one.
TEST(PreferencesStore, TwoWritersAtOnceLoseNothing) {
    const test::TemporaryHome dataHome;
    const test::DefaultsCommand defaults(dataHome.path());
    constexpr int keysEach = 30;
    // Two other processes write keys one command at a time while two threads of this process write
    // theirs through stores of their own, all in one domain.
    const auto shellLoop = [&](const std::string& prefix) {
        // Every pass of the loop starts a new process that writes one key. A failed command ends
        // the loop with status 1, so the check of the statuses after the join shows it.
        return "for i in $(seq 1 " + std::to_string(keysEach) + "); do \"" + test::DefaultsCommand::path() +
               "\" write com.example.race " + prefix + "$i -int $i || exit 1; done";
    };
    std::vector<std::thread> writers;
    // Sized before the threads start, so each one assigns to an element of its own and the vector
    // never moves while they run.
    std::vector<test::ProcessResult> shells(2);
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value, because the loop has moved on, or ended, by the time the
        // thread reads it.
        writers.emplace_back([&, i] {
            test::ProcessOptions options;
            options.environment = defaults.environment();
            shells[static_cast<std::size_t>(i)] =
                test::runProcess({"/bin/sh", "-c", shellLoop(i == 0 ? "shellA" : "shellB")}, options);
        });
        writers.emplace_back([&, i] {
            // Each thread has its own store on the same home, so the two share no cache and can
            // only be kept apart by the lock on the file.
            PreferencesStore store(defaults.userHome());
            for (int k = 1; k <= keysEach * 4; ++k) {
                store.setValue("com.example.race", "thread" + std::to_string(i) + "_" + std::to_string(k), k);
            }
        });
    }
    // All writers must have ended before the results and the file are read.
    for (auto& writer : writers) {
        writer.join();
    }
    for (const auto& shell : shells) {
        EXPECT_EQ(shell.status, 0) << shell.err;
    }
    PreferencesStore reader(defaults.userHome());
    const PropertyListDictionary content = reader.domain("com.example.race");
    // Two shells write 30 keys each and two threads 120 each: 60 + 240 = 300. The names never
    // overlap, so any smaller number means that a write was lost.
    EXPECT_EQ(content.size(), static_cast<std::size_t>(2 * keysEach + 2 * 4 * keysEach));
    for (int k = 1; k <= keysEach; ++k) {
        EXPECT_EQ(content.count("shellA" + std::to_string(k)), 1u) << k;
        EXPECT_EQ(content.count("shellB" + std::to_string(k)), 1u) << k;
    }
    std::string problem;
    // Parses the file directly to show that it is a whole property list after all the
    // replacements.
    EXPECT_TRUE(sim::readPropertyListFile(reader.fileOf("com.example.race"), problem).has_value()) << problem;
}

// A store tells its observers of its own writes during the call itself. The watcher later sees the
// same files change and must recognise them as already reported.
TEST(PreferencesStore, ObserversHearThisProcessOnTheWritingThreadOncePerChange) {
    const test::TemporaryHome home;
    sim::MachineScope scope(settingsWithHome(home.path()));
    auto& store = scope->part<PreferencesStore>();
    test::Recorder<Change> changes;
    recordChanges(store, "com.example.watched", changes);

    ASSERT_TRUE(store.setValue("com.example.watched", "Measure", 1));
    ASSERT_TRUE(store.setValue("com.example.watched", "Measure", 1));    // no change
    // The number 1 and the boolean true are different values to the store, so this counts as a
    // change although both could be read as "on".
    ASSERT_TRUE(store.setValue("com.example.watched", "Measure", true)); // a number became a boolean
    ASSERT_TRUE(store.setValue("com.example.watched", "Measure", std::nullopt));
    ASSERT_TRUE(store.setValue("com.example.other", "Measure", 5)); // another domain
    // The watcher also sees these files replaced; it must not report them again.
    store.takeNotice();

    const auto seen = changes.entries();
    // Of the five writes, the repeated one changes nothing and the last is in a domain nobody
    // observes, which leaves three.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].key, "Measure");
    EXPECT_FALSE(seen[0].oldValue.has_value());
    EXPECT_EQ(seen[0].newValue, PropertyList(1));
    EXPECT_TRUE(seen[1].newValue->isBoolean());
    EXPECT_EQ(seen[2].oldValue, PropertyList(true));
    EXPECT_FALSE(seen[2].newValue.has_value());
    for (const auto& change : seen) {
        // The caller's own thread, which means that an observer has finished by the time setValue
        // returns.
        EXPECT_EQ(change.thread, std::this_thread::get_id());
    }
}

// The changes come from a real defaults process, so the store can learn of them only by watching
// the files.
TEST(PreferencesStore, ObserversHearAnotherProcessThroughTheWatcher) {
    const test::TemporaryHome dataHome;
    const test::DefaultsCommand defaults(dataHome.path());
    sim::MachineScope scope(settingsWithHome(defaults.userHome()));
    auto& store = scope->part<PreferencesStore>();
    test::Recorder<Change> changes;
    recordChanges(store, "com.example.watched", changes);

    ASSERT_EQ(defaults({"write", "com.example.watched", "PointerSpeed", "-float", "1.25"}).status, 0);
    // The deletion must wait until the write has been heard. Run back to back, the two could be
    // seen as one, with the key absent before and after, and nothing would be reported.
    ASSERT_TRUE(changes.waitFor(1));
    ASSERT_EQ(defaults({"delete", "com.example.watched", "PointerSpeed"}).status, 0);
    ASSERT_TRUE(changes.waitFor(2));

    const auto seen = changes.entries();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].key, "PointerSpeed");
    EXPECT_EQ(seen[0].newValue, PropertyList(1.25));
    EXPECT_EQ(seen[1].oldValue, PropertyList(1.25));
    EXPECT_FALSE(seen[1].newValue.has_value());
    // A change from outside has no calling thread to be reported on, so observers must be ready to
    // be called from another one.
    EXPECT_NE(seen[0].thread, std::this_thread::get_id());
}

TEST(PreferencesStore, WritesAsAnotherProcessAreObservedBeforeTheCallReturns) {
    const test::TemporaryHome dataHome;
    const test::DefaultsCommand defaults(dataHome.path());
    sim::MachineScope scope(settingsWithHome(defaults.userHome()));
    auto& store = scope->part<PreferencesStore>();
    test::Recorder<Change> changes;
    recordChanges(store, "com.example.watched", changes);

    // A change of a real other process that the watcher may not have seen yet, then one of the driver.
    ASSERT_EQ(defaults({"write", "com.example.watched", "SpeedScale", "-float", "2"}).status, 0);
    // Returns only after the observers have been called, so no waiting for the watcher is needed,
    // as it is for a real process.
    ASSERT_TRUE(store.setValueAsOtherProcess("com.example.watched", "Measure", "now"));
    scope->settle();
    const auto seen = changes.entries();
    ASSERT_EQ(seen.size(), 2u);
    // Which of the two changes is reported first is not fixed, so they are looked up by key
    // instead of by position.
    std::map<std::string, PropertyList> values;
    for (const auto& change : seen) {
        // Both changes set a value, so the new one is present and can be taken directly.
        values.emplace(change.key, *change.newValue);
        EXPECT_NE(change.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(values.at("SpeedScale"), PropertyList(2.0));
    EXPECT_EQ(values.at("Measure"), PropertyList("now"));
    // Looking again reports nothing twice.
    store.takeNotice();
    EXPECT_EQ(changes.entries().size(), 2u);
    // Removing a key as another process reports it gone.
    ASSERT_TRUE(store.setValueAsOtherProcess("com.example.watched", "Measure", std::nullopt));
    // Checked at once, with no settling or waiting in between: the removal must have been reported
    // before the call returned.
    ASSERT_EQ(changes.entries().size(), 3u);
    EXPECT_FALSE(changes.entries()[2].newValue.has_value());
}

} // namespace
