// Foundation and CoreFoundation as the measurement files use them: JSON writing, ISO 8601 dates, the
// Unicode letters and case of a text, and folders and files in the user's home with their errors.
#include "support/MachineTest.hpp"

#include "Platform/CoreFoundation/CFString.hpp"
#include "Platform/Foundation/NSData.hpp"
#include "Platform/Foundation/NSFileManager.hpp"
#include "Platform/Foundation/NSISO8601DateFormatter.hpp"
#include "Platform/Foundation/NSJSONSerialization.hpp"
#include "Platform/Foundation/NSProcessInfo.hpp"
#include "Platform/Foundation/NSString.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

// Compares exact bytes first, then runs four objects that cannot be written and checks that the
// error and isValidJSONObject() agree on each.
TEST(JSONSerialization, SortedIndentedOrCompactWithIntegersAndRealsKeptApart) {
    // The keys are given in reverse, "b" before "a" and "z" before "y", so the output shows
    // whether they were sorted. The numbers mix 1 and 0 with 2.5 and 1.0.
    const CFPropertyList object(
        CFDictionary{{"b", CFArray{1, 2.5, true, "x"}}, {"a", CFDictionary{{"z", 0}, {"y", 1.0}}}});
    const auto compact = NSJSONSerialization::dataWithJSONObject(object, 0, nullptr);
    ASSERT_TRUE(compact);
    // The keys come out sorted although the options are 0. A real with a whole value keeps its
    // fraction, 1.0, while the integer 0 gets none, so a reader can tell the two apart.
    EXPECT_EQ(compact->bytes(), R"({"a":{"y":1.0,"z":0},"b":[1,2.5,true,"x"]})");
    const auto pretty = NSJSONSerialization::dataWithJSONObject(
        object, NSJSONWritingPrettyPrinted | NSJSONWritingSortedKeys, nullptr);
    ASSERT_TRUE(pretty);
    EXPECT_EQ(pretty->bytes(),
              "{\n  \"a\": {\n    \"y\": 1.0,\n    \"z\": 0\n  },\n  \"b\": [\n    1,\n    2.5,\n"
              "    true,\n    \"x\"\n  ]\n}");

    struct Case {
        CFPropertyList object;
        const char* description;
    };
    // Each object breaks one rule: a top level that is neither array nor dictionary, a data value
    // inside an array, a number JSON has no notation for, and the byte 0xff, which cannot occur in
    // UTF-8.
    const Case invalid[] = {
        {CFPropertyList("text"), "Invalid top-level type in JSON write"},
        {CFPropertyList(CFArray{CFData{1, 2}}), "Invalid type in JSON write (NSData)"},
        {CFPropertyList(CFDictionary{{"x", std::nan("")}}), "Invalid number value (NaN) in JSON write"},
        {CFPropertyList(CFArray{std::string("\xff")}), "Invalid string (not UTF-8) in JSON write"},
    };
    for (const auto& c : invalid) {
        // Declared anew for each case, so an error left by the case before cannot satisfy the
        // assertion below.
        std::optional<NSError> error;
        EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject(c.object, NSJSONWritingPrettyPrinted, &error));
        ASSERT_TRUE(error) << c.description;
        EXPECT_EQ(error->localizedDescription(), c.description);
        // The four failures share one code, so only the description tells them apart.
        EXPECT_EQ(error->code(), 3851);
        EXPECT_FALSE(NSJSONSerialization::isValidJSONObject(c.object)) << c.description;
    }
}

TEST(ISO8601DateFormatter, UTCToTheWholeSecondEndingInZ) {
    const NSISO8601DateFormatter formatter;
    EXPECT_EQ(formatter.stringFromDate(NSDate::dateWithTimeIntervalSince1970(0)), "1970-01-01T00:00:00Z");
    // The fraction is cut off and not rounded: rounding 14:03:59.75 would give 14:04:00.
    EXPECT_EQ(formatter.stringFromDate(NSDate::dateWithTimeIntervalSince1970(1715004239.75)),
              "2024-05-06T14:03:59Z");
}

TEST(UnicodeText, LowercaseAndLettersOfEveryScript) {
    // The text is changed in place, and the accented and Greek capitals must change along with the
    // ASCII ones.
    std::string text = "PRÉCISION Ωmega İ \xff!";
    CFStringLowercase(text, nullptr);
    EXPECT_EQ(text, "précision ωmega i \xff!") << "bytes that are not UTF-8 stay";
    const auto letters = CFCharacterSetGetPredefined(kCFCharacterSetLetter);
    for (const UTF32Char letter : {U'a', U'Z', U'é', U'ω', U'中'}) {
        EXPECT_TRUE(CFCharacterSetIsLongCharacterMember(letters, letter)) << static_cast<unsigned>(letter);
    }
    for (const UTF32Char other : {U'1', U' ', U'/', U'.', U'-', U'\0', U'\\'}) {
        EXPECT_FALSE(CFCharacterSetIsLongCharacterMember(letters, other)) << static_cast<unsigned>(other);
    }
}

class UserFolders : public test::MachineTest {
protected:
    NSURL home() { return NSFileManager::defaultManager().homeDirectoryForCurrentUser(); }
};

TEST_F(UserFolders, FoldersAndFilesOfTheHomeWithTheErrorsFoundationGives) {
    auto& files = NSFileManager::defaultManager();
    // Later checks read the written file through home_, so both paths have to name the same
    // folder.
    EXPECT_EQ(home().path(), home_.path().string());
    EXPECT_EQ(NSProcessInfo::processInfo().operatingSystemVersionString(), "Version 14.6.1 (Build 23G93)");
    // Two levels are missing at this point, Downloads and measurements, which is what makes the
    // next call fail.
    const NSURL deep = home().URLByAppendingPathComponent("Downloads/measurements");
    std::optional<NSError> error;
    EXPECT_FALSE(files.createDirectoryAtURL(deep, false, std::nullopt, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), "The folder “Downloads” doesn’t exist.");
    // With true as the second argument the missing parents are made too, so this one call accounts
    // for both "folder created" lines at the end.
    EXPECT_TRUE(files.createDirectoryAtURL(deep, true, std::nullopt, nullptr));
    EXPECT_TRUE(files.createDirectoryAtURL(deep, true, std::nullopt, nullptr))
        << "an existing folder is no error";
    // With false an existing folder is a failure, even though its parent is there this time.
    EXPECT_FALSE(files.createDirectoryAtURL(deep, false, std::nullopt, &error));
    EXPECT_EQ(error->code(), 516);

    const NSURL file = deep.URLByAppendingPathComponent("notes.txt");
    EXPECT_TRUE(NSString("first").writeToURL(file, true, NSUTF8StringEncoding, nullptr));
    EXPECT_TRUE(NSData("second").writeToURL(file, 0, nullptr)) << "a plain write replaces the file";
    // The bytes C0 AF are an overlong form that UTF-8 forbids. The refused write must leave the
    // file as it was, which the reading below confirms by finding "second".
    EXPECT_FALSE(NSString("bad \xc0\xaf").writeToURL(file, true, NSUTF8StringEncoding, &error));
    EXPECT_EQ(error->localizedDescription(),
              "The file “notes.txt” couldn’t be saved using text encoding Unicode (UTF-8).");
    std::ifstream in(home_.path() / "Downloads" / "measurements" / "notes.txt");
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "second");
    // Only changes that took place leave a line: the two refused folder creations, the repeated
    // one and the refused write are absent. "first" has 5 bytes and "second" 6.
    const auto lines = machine().transcript().texts(sim::LineKind::system);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "folder created: ~/Downloads", "folder created: ~/Downloads/measurements",
                         "file written: ~/Downloads/measurements/notes.txt (5 bytes, atomically)",
                         "file written: ~/Downloads/measurements/notes.txt (6 bytes)"}));
}

} // namespace
