/*
 * Checks how the main bundle is found from a machine's bundle path, and how URLs are parsed,
 * escaped and extended. The bundle tests write small application folders into a temporary home,
 * start a machine on them through a MachineScope and then read NSBundle, which answers for the
 * machine in scope. User defaults are written in some of them, because the bundle's identifier
 * decides the name of the preferences file. The URL tests need no machine and work on text and
 * paths alone.
 */
#include "support/MachineTest.hpp"
#include "support/TemporaryHome.hpp"

#include "Platform/Foundation/NSBundle.hpp"
#include "Platform/Foundation/NSUserDefaults.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read at once. Missing parent folders are made first, because opening a stream doesn't create
// them.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// It holds exactly three keys, which the dictionary's size is checked against. CFBundleVersion is
// left out so that a missing key can be tested.
const char* const infoPlist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>CFBundleIdentifier</key><string>com.example.Foo</string>"
                              "<key>CFBundleDisplayName</key><string>Foo Tool</string>"
                              "<key>LSUIElement</key><true/></dict></plist>";

// The user's home is a subfolder of the temporary one, so preferences stay apart from the bundles
// written beside it. Callers declare the home before the scope, so the folder outlasts the machine
// that uses it.
sim::MachineSettings settingsFor(const test::TemporaryHome& home, const std::filesystem::path& bundlePath) {
    sim::MachineSettings settings = test::recordedSettings();
    settings.userHome = home.path() / "user";
    settings.bundlePath = bundlePath;
    return settings;
}

// Both ways of naming the bundle must give the same answers: from the executable, the search goes
// up out of Contents/MacOS to the .app folder.
TEST(Bundle, AnApplicationBundleGivesItsFolderAndInformation) {
    const test::TemporaryHome home;
    const auto application = home.path() / "Applications" / "Foo.app";
    writeFile(application / "Contents" / "Info.plist", infoPlist);
    writeFile(application / "Contents" / "MacOS" / "Foo", "");
    struct Case {
        const char* description = "";
        std::filesystem::path bundlePath;
    };
    const Case cases[] = {
        {"the .app folder", application},
        {"the executable inside it", application / "Contents" / "MacOS" / "Foo"},
    };
    for (const auto& c : cases) {
        // Each case gets a machine of its own, which ends with the loop's pass before the next one
        // starts.
        sim::MachineScope scope(settingsFor(home, c.bundlePath));
        auto& bundle = NSBundle::mainBundle();
        EXPECT_EQ(bundle.bundleIdentifier(), "com.example.Foo") << c.description;
        EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleDisplayName"), CFPropertyList("Foo Tool"))
            << c.description;
        EXPECT_EQ(bundle.objectForInfoDictionaryKey("LSUIElement"), CFPropertyList(true)) << c.description;
        EXPECT_FALSE(bundle.objectForInfoDictionaryKey("CFBundleVersion").has_value()) << c.description;
        EXPECT_EQ(bundle.infoDictionary().size(), 3u) << c.description;
        const NSURL url = bundle.bundleURL();
        EXPECT_TRUE(url.isFileURL()) << c.description;
        // The path has no trailing slash, although the URL names a folder.
        EXPECT_EQ(url.path(), application.string()) << c.description;
        EXPECT_EQ(url.lastPathComponent(), "Foo.app") << c.description;
        EXPECT_EQ(url.pathExtension(), "app") << c.description;
        // The bundle identifier is the user-defaults domain.
        NSUserDefaults::standardUserDefaults().setBool(true, "Enabled");
        EXPECT_TRUE(std::filesystem::exists(home.path() / "user" / "Library" / "Preferences" /
                                            "com.example.Foo.plist"))
            << c.description;
    }
}

// The path comes from the build as a macro, so this test reads the real bundle's information file
// and not one written here.
TEST(Bundle, TheBuiltApplicationBundleNamesTheProgram) {
    const test::TemporaryHome home;
    sim::MachineScope scope(settingsFor(home, TAVRIN_BUNDLE_BINARY));
    auto& bundle = NSBundle::mainBundle();
    EXPECT_EQ(bundle.bundleIdentifier(), "org.tavrin.Tavrin");
    EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleDisplayName"), CFPropertyList("Tavrin"));
    EXPECT_EQ(bundle.bundleURL().lastPathComponent(), "Tavrin.app");
}

// With no .app folder around it, the executable's own folder serves as the bundle's URL, and the
// information is empty, not an error.
TEST(Bundle, ABareExecutableHasNoInformation) {
    const test::TemporaryHome home;
    writeFile(home.path() / "bin" / "tool", "");
    {
        sim::MachineScope scope(settingsFor(home, home.path() / "bin" / "tool"));
        auto& bundle = NSBundle::mainBundle();
        EXPECT_TRUE(bundle.infoDictionary().empty());
        EXPECT_FALSE(bundle.bundleIdentifier().has_value());
        EXPECT_EQ(bundle.bundleURL().path(), (home.path() / "bin").string());
        // Its defaults domain is the machine's application identifier.
        NSUserDefaults::standardUserDefaults().setBool(true, "Enabled");
        EXPECT_TRUE(std::filesystem::exists(home.path() / "user" / "Library" / "Preferences" /
                                            "org.tavrin.Tavrin.plist"));
    }
    // No bundle path: the running executable itself.
    sim::MachineScope scope(settingsFor(home, {}));
    EXPECT_TRUE(NSBundle::mainBundle().infoDictionary().empty());
    // On Linux this link points to the running program's file, so its parent is the folder
    // expected as the bundle's URL.
    EXPECT_EQ(NSBundle::mainBundle().bundleURL().path(),
              std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
}

TEST(Bundle, ADamagedInformationFileIsReportedAndReadsEmpty) {
    const test::TemporaryHome home;
    const auto application = home.path() / "Broken.app";
    // The text breaks off after a key, with no value and no closing tags, so it can't be parsed as
    // a property list.
    writeFile(application / "Contents" / "Info.plist", "<plist><dict><key>CFBundleIdentifier</key>");
    sim::MachineScope scope(settingsFor(home, application));
    EXPECT_TRUE(NSBundle::mainBundle().infoDictionary().empty());
    const auto lines = scope->transcript().texts(sim::LineKind::system);
    // Exactly one line means the damage is reported once. The assertion also protects the access
    // to lines[0] below.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Info.plist is damaged"), std::string::npos) << lines[0];
}

TEST(URL, ParsesTextInTheGenericSyntax) {
    struct Case {
        const char* text = "";
        bool valid = false;
        const char* scheme = "";
        const char* path = "";
    };
    // The valid cases show that the path is percent-decoded (%20 becomes a space), loses a
    // trailing slash unless it is only "/", and has no leading slash when none was written, as
    // after mailto:. Each refused case breaks one rule, such as a space, an escape without hex
    // digits, a scheme that starts with a digit, a port that isn't a number, a second # or an
    // unclosed bracket.
    const Case cases[] = {
        {"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility", true,
         "x-apple.systempreferences", "com.apple.preference.security"},
        {"https://example.com:8080/a/b%20c.txt?q=1#top", true, "https", "/a/b c.txt"},
        {"https://user:pw@[::1]/", true, "https", "/"},
        {"file:///Users/me/Downloads/", true, "file", "/Users/me/Downloads"},
        {"relative/path.json", true, "", "relative/path.json"},
        {"mailto:someone@example.com", true, "mailto", "someone@example.com"},
        {"", false, "", ""},
        {"two words", false, "", ""},
        {"https://exa mple.com/", false, "", ""},
        {"bad%zzescape", false, "", ""},
        {"1http://scheme.starts.with.a.digit/", false, "", ""},
        {"https://example.com:port/", false, "", ""},
        {"https://example.com/#frag#ment", false, "", ""},
        {"https://[::1/", false, "", ""},
    };
    for (const auto& c : cases) {
        const auto url = NSURL::URLWithString(c.text);
        // A mismatch ends the whole test, so past this line a missing URL can only be a case
        // expected to be invalid.
        ASSERT_EQ(url.has_value(), c.valid) << c.text;
        if (url) {
            // The text comes back unchanged: decoding applies to the path only.
            EXPECT_EQ(url->absoluteString(), c.text);
            EXPECT_EQ(url->scheme(), c.scheme) << c.text;
            EXPECT_EQ(url->path(), c.path) << c.text;
        }
    }
}

TEST(URL, FileURLsEscapeTheirPathAndGrowByComponents) {
    const test::TemporaryHome home;
    // The folder has to exist before the URL is made, because a path to an existing folder gets a
    // trailing slash.
    std::filesystem::create_directories(home.path() / "mouse curve");
    const NSURL folder = NSURL::fileURLWithPath((home.path() / "mouse curve").string());
    EXPECT_EQ(folder.absoluteString(), "file://" + home.path().string() + "/mouse%20curve/");
    EXPECT_EQ(folder.path(), (home.path() / "mouse curve").string());
    // The # must become %23, or it would begin a fragment and cut the name short. The folder's
    // trailing slash isn't doubled when the component is added.
    const NSURL file = folder.URLByAppendingPathComponent("result #1.json");
    EXPECT_EQ(file.absoluteString(), "file://" + home.path().string() + "/mouse%20curve/result%20%231.json");
    EXPECT_EQ(file.lastPathComponent(), "result #1.json");
    EXPECT_EQ(file.pathExtension(), "json");
    EXPECT_TRUE(file.isFileURL());
    EXPECT_EQ(NSURL::fileURLWithPath("/").path(), "/");
    // A name that only begins with a dot is a hidden file, not an extension.
    EXPECT_EQ(NSURL::fileURLWithPath("/tmp/.hidden").pathExtension(), "");
    EXPECT_FALSE(NSURL::URLWithString("https://example.com")->isFileURL());
    // The component goes into the path, before the query, and the empty path gains the slash it
    // needs after the host.
    EXPECT_EQ(
        NSURL::URLWithString("https://example.com?q")->URLByAppendingPathComponent("a").absoluteString(),
        "https://example.com/a?q");
}

} // namespace
