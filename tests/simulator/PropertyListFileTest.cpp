// The reader of property-list files: both forms read into values, and damaged bytes refused with a
// reason rather than handed to a parser that cannot take them.
#include "Simulator/Preferences/PropertyListFile.hpp"

#include "support/DamagedPlists.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace std::string_literals;
using test::binaryPlist;

// An XML property list around `body`, as macOS writes one.
std::string xmlPlist(const std::string& body) {
    // The body is joined as a std::string, so a NUL byte inside it survives into the result. A
    // caller that wants one must pass a literal with the s suffix, since a plain literal would end
    // at the NUL and drop the closing tags after it.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
           "1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}

// `count` arrays, each the only element of the one before it.
std::string nestedArrays(std::size_t count) {
    // The opening tags are written first and then as many closing ones, so nestedArrays(2) gives
    // <array><array></array></array> with the innermost array empty. The plist element around them
    // does not count as a level: 256 arrays are expected to read and 257 to be refused.
    std::string body;
    for (std::size_t i = 0; i < count; ++i) {
        body += "<array>";
    }
    for (std::size_t i = 0; i < count; ++i) {
        body += "</array>";
    }
    return xmlPlist(body);
}

// Table-driven: the bytes of a case are parsed and the result is compared with a value built by
// hand. In the binary cases the first string given to binaryPlist is the root object, and the
// reference bytes inside an object are indexes into that list, counted from 0.
TEST(PropertyListFile, ReadsEveryKindOfBothForms) {
    struct Case {
        const char* description;
        // A std::string and not a C string, because most binary cases hold zero bytes. Literals
        // with \x00 or \0 inside need the s suffix for the same reason.
        std::string bytes;
        PropertyList value;
    };
    // The high half of a binary marker gives the kind and the low half a size or count: A5 is an
    // array of five references, and 11 01 00 a two-byte big-endian integer, 256. A low half of F
    // puts the count in an integer that follows, so 5F 10 10 starts a string of 16 characters. In
    // D3 01 02 03 04 04 05 the three keys come before the three values, so "a" and "b" share
    // object 4, a set that reads as an array. Dates are seconds from 2001-01-01T00:00:00Z:
    // 2024-01-02T03:04:05Z is 8401 days and 11045 seconds, 725857445.
    const Case cases[] = {
        {"binary integers of 1, 2, 4, 8 and 16 bytes",
         binaryPlist({"\xA5\x01\x02\x03\x04\x05"s, "\x10\x7F"s, "\x11\x01\x00"s, "\x12\x00\x01\x00\x00"s,
                      "\x13" + std::string(8, '\xFF'), "\x14" + std::string(15, '\0') + "\x2A"}),
         PropertyListArray{127, 256, 65536, -1, 42}},
        {"binary reals of 4 and 8 bytes and both booleans",
         binaryPlist({"\xA4\x01\x02\x03\x04"s, "\x22\x3F\x00\x00\x00"s,
                      "\x23\x3F\xF8"s + std::string(6, '\0'), "\x09"s, "\x08"s}),
         PropertyListArray{0.5, 1.5, true, false}},
        {"binary ASCII and UTF-16 strings, a surrogate pair, a long length and data",
         binaryPlist({"\xA4\x01\x02\x03\x04"s, "\x56Tavrin"s, "\x63\x00\xE9\xD8\x3D\xDD\xB1"s,
                      "\x5F\x10\x10" + std::string(16, 'x'), "\x43\x00\x01\xFF"s}),
         PropertyListArray{"Tavrin", "\xC3\xA9\xF0\x9F\x96\xB1", std::string(16, 'x'),
                           PropertyListData{0, 1, 255}}},
        {"binary dictionary with a shared value, a set, and a date",
         binaryPlist({"\xD3\x01\x02\x03\x04\x04\x05"s, "\x51\x61"s, "\x51\x62"s, "\x51\x63"s, "\xC2\x06\x06"s,
                      "\x33" + std::string(8, '\0'), "\x09"s}),
         PropertyListDictionary{{"a", PropertyListArray{true, true}},
                                {"b", PropertyListArray{true, true}},
                                {"c", PropertyListDate{0}}}},
        {"binary integers of the whole range, dates of any year, a UID and a control character",
         binaryPlist({"\xA6\x01\x02\x03\x04\x05\x06"s, "\x14" + std::string(8, '\0') + std::string(8, '\xFF'),
                      "\x14" + std::string(8, '\xFF') + "\x80" + std::string(7, '\0'),
                      "\x33\x41\xE7\x46\xD1\xD0\x00\x00\x00"s, "\x33\xC2\x2D\x64\x73\x00\x00\x00\x00"s,
                      "\x80\x07"s, "\x52\x1B\x5B"s}),
         PropertyListArray{std::numeric_limits<std::uint64_t>::max(),
                           std::numeric_limits<std::int64_t>::min(), PropertyListDate{3'124'137'600},
                           PropertyListDate{-63'119'654'912}, PropertyListDictionary{{"CF$UID", 7}},
                           "\x1B["}},
        {"XML of every kind",
         xmlPlist("<dict><key>b</key><true/><key>i</key><integer>-42</integer><key>r</key><real>0.25</real>"
                  "<key>s</key><string>two words</string><key>d</key><data>AAH/</data>"
                  "<key>a</key><array><false/><integer>7</integer></array><key>e</key><dict/>"
                  "<key>t</key><date>2024-01-02T03:04:05Z</date></dict>"),
         PropertyListDictionary{{"b", true},
                                {"i", -42},
                                {"r", 0.25},
                                {"s", "two words"},
                                {"d", PropertyListData{0, 1, 255}},
                                {"a", PropertyListArray{false, 7}},
                                {"e", PropertyListDictionary{}},
                                {"t", PropertyListDate{725'857'445}}}},
        {"XML integers up to 2^64 - 1 and dates of the years 0000 to 9999",
         xmlPlist("<array><integer>18446744073709551615</integer><integer>9223372036854775808</integer>"
                  "<date>2070-01-01T00:00:00Z</date><date>1900-05-06T07:08:09Z</date>"
                  "<date>0000-01-01T00:00:00Z</date><date>9999-12-31T23:59:59Z</date></array>"),
         PropertyListArray{std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 63,
                           PropertyListDate{2'177'452'800}, PropertyListDate{-3'176'470'311},
                           PropertyListDate{-63'145'526'400}, PropertyListDate{252'423'993'599}}},
        {"XML entities, character references, CDATA and comments",
         xmlPlist("<array><string>&lt;a&gt; &amp; &quot;b&quot; &apos;&#233;&#x2713;</string>"
                  "<!-- a comment --><string><![CDATA[<raw & text>]]> and<!-- inside --> more</string>"
                  "<string/><string></string></array>"),
         PropertyListArray{"<a> & \"b\" '\xC3\xA9\xE2\x9C\x93", "<raw & text> and more", "", ""}},
        {"XML numbers in every notation, base64 unpadded and spread over lines",
         xmlPlist("<array><integer> 0x10 </integer><integer>+5</integer>"
                  "<integer>-9223372036854775808</integer><real>-2.5e-3</real><real>1</real>"
                  "<data>\n\tAAH/\n\tAA\n</data><true></true></array>"),
         PropertyListArray{16, 5, std::numeric_limits<std::int64_t>::min(), -2.5e-3, 1.0,
                           PropertyListData{0, 1, 255, 0}, true}},
        {"XML without the plist element", "<dict><key>k</key><string>v</string></dict>",
         PropertyListDictionary{{"k", "v"}}},
    };
    for (const auto& c : cases) {
        std::string problem;
        // The string for the problem is new in each round, so the message shown on failure belongs
        // to this case alone.
        const auto value = sim::parsePropertyList(c.bytes, &problem);
        // ASSERT ends the test here, because the next line dereferences the value and an empty
        // optional must not get that far.
        ASSERT_TRUE(value.has_value()) << c.description << ": " << problem;
        EXPECT_EQ(*value, c.value) << c.description << ": " << *value;
    }
    // Reals that have no decimal form, as libplist writes them.
    const auto special = sim::parsePropertyList(xmlPlist("<array><real>nan</real><real>+infinity</real>"
                                                         "<real>-infinity</real></array>"));
    // These reals stand outside the table because NaN is unequal to itself, so a comparison with
    // an expected value could not succeed.
    ASSERT_TRUE(special.has_value());
    // This is a reference into the value that `special` owns, so `special` has to outlive it.
    const auto& reals = *special->array();
    EXPECT_TRUE(std::isnan(*reals[0].real()));
    EXPECT_EQ(*reals[1].real(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(*reals[2].real(), -std::numeric_limits<double>::infinity());
}

// Being refused is not enough: the reason must name the right fault, otherwise a case could pass
// because some earlier check tripped over its bytes.
TEST(PropertyListFile, RefusesDamagedBytesWithTheReason) {
    struct Case {
        const char* description;
        std::string bytes;
        const char* reason; // a part of the reason given
    };
    // A1 is an array of one element and its reference is 00, the index of the array itself, so
    // following it would not end.
    std::string selfContaining = binaryPlist({"\xA1\x00"s});
    // Eight arrays of eight references to the next: 8^8 values from a file of 120 bytes.
    std::vector<std::string> expanding;
    // The array pushed in round `next` has index next - 1 and refers eight times to index `next`,
    // so the arrays take indexes 0 to 7 and the last one points at index 8.
    for (char next = 1; next <= 8; ++next) {
        expanding.push_back("\xA8"s + std::string(8, next));
    }
    // This is object 8, the value true. Without it the last references would point at an object
    // that does not exist, which is a different fault with its own case below.
    expanding.push_back("\x09"s);
    std::vector<std::string> chain;
    // The counterpart of `expanding`: one reference per array, so 100 levels hold just 101 values.
    // It must still read, which shows that a long chain of references is not mistaken for
    // expansion or for a cycle.
    for (char next = 1; next <= 100; ++next) {
        chain.push_back("\xA1"s + std::string(1, next));
    }
    chain.push_back("\x09"s);
    // Many cases sit one step past a limit that the reading test reaches: 2^64 against 2^64 - 1,
    // and -2^63 - 1 against -2^63. In the shared data case AF 11 01 00 is an array of 256
    // references to one block of 300,000 bytes, 76.8 million bytes once copied out, though the
    // file holds the block once. AF 10 40 00 claims 64 elements but brings one reference. The
    // string with \xFF is split in two literals because the b after it is a hex digit and would be
    // taken into the escape.
    const Case cases[] = {
        {"binary key of UTF-16 U+0000", test::binaryPlistWithNulKey(), "U+0000"},
        {"binary ASCII key holding a NUL byte", binaryPlist({"\xD1\x01\x02"s, "\x53\x61\x00\x62"s, "\x09"s}),
         "U+0000"},
        {"binary UTF-16 value holding U+0000",
         binaryPlist({"\xD1\x01\x02"s, "\x51\x6B"s, "\x62\x00\x41\x00\x00"s}), "U+0000"},
        {"binary string with half a surrogate pair", binaryPlist({"\x61\xD8\x3D"s}), "surrogate"},
        {"binary array that contains itself", selfContaining, "contains itself"},
        {"binary references that expand past the file's size", binaryPlist(expanding), "more often"},
        {"binary data of 300 kB shared by 256 references",
         binaryPlist({"\xAF\x11\x01\x00" + std::string(256, '\x01'),
                      "\x4F\x12\x00\x04\x93\xE0"s + std::string(300'000, 'x')}),
         "more than 64 MB"},
        {"binary reference to an object it does not have", binaryPlist({"\xA1\x07"s}), "does not have"},
        {"binary array longer than its bytes", binaryPlist({"\xAF\x10\x40\x00"s}), "runs past"},
        {"binary dictionary key that is a number", binaryPlist({"\xD1\x01\x01"s, "\x10\x01"s}),
         "key is not a string"},
        {"binary null object", binaryPlist({"\x00"s}), "null"},
        {"binary integer of 2^64",
         binaryPlist({"\x14" + std::string(7, '\0') + "\x01" + std::string(8, '\0')}), "2^64 - 1"},
        {"binary integer below -2^63",
         binaryPlist({"\x14" + std::string(8, '\xFF') + "\x7F" + std::string(7, '\xFF')}), "2^64 - 1"},
        {"binary date that is not a number", binaryPlist({"\x33\x7F\xF8\x00\x00\x00\x00\x00\x00"s}),
         "finite"},
        {"binary trailer of nonsense", binaryPlist({"\x09"s}).substr(0, 10) + std::string(32, '\x7F'),
         "trailer"},
        {"cut-off binary file", binaryPlist({"\x09"s}).substr(0, 30), "too short"},
        {"XML key holding a NUL byte", xmlPlist("<dict><key>a\0b</key><true/></dict>"s), "U+0000"},
        {"XML character reference to U+0000", xmlPlist("<dict><key>&#0;</key><true/></dict>"),
         "not a character that XML allows"},
        {"XML string holding an escape character", xmlPlist("<string>a\x1B[2J</string>"), "U+001B"},
        {"XML character reference to an escape", xmlPlist("<string>&#x1b;</string>"), "not a character"},
        {"XML string of bytes that are not UTF-8",
         xmlPlist("<string>a\xFF"
                  "b</string>"),
         "not UTF-8"},
        {"XML string holding U+FFFE", xmlPlist("<string>\xEF\xBF\xBE</string>"), "U+FFFE"},
        {"XML date in month 13", xmlPlist("<date>2010-13-02T00:00:00Z</date>"), "<date>"},
        {"XML integer of 2^64", xmlPlist("<integer>18446744073709551616</integer>"), "2^64 - 1"},
        {"XML integer below -2^63", xmlPlist("<integer>-9223372036854775809</integer>"), "2^64 - 1"},
        {"XML base64 with a stray character", xmlPlist("<data>AA*=</data>"), "base64"},
        {"XML element of no property list", xmlPlist("<dict><key>k</key><foo/></dict>"), "<foo>"},
        {"XML value without a key", xmlPlist("<dict><true/></dict>"), "<key> was expected"},
        {"XML dictionary not closed", xmlPlist("<dict><key>k</key><true/>"), "</dict> was expected"},
        {"XML text after the end", xmlPlist("<true/>") + "garbage", "follows the end"},
        {"XML nested deeper than 256", nestedArrays(257), "nested more than 256"},
        {"XML entity of no XML", xmlPlist("<string>&nbsp;</string>"), "&nbsp;"},
        {"empty file", "", "empty"},
    };
    // Both checks are EXPECT, as nothing is dereferenced, so one failing case does not hide those
    // after it.
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(sim::parsePropertyList(c.bytes, &problem).has_value()) << c.description;
        // A part of the message is searched for, which leaves the rest of its wording free to
        // change. If the bytes were accepted and no reason was set, this check would fail too.
        EXPECT_NE(problem.find(c.reason), std::string::npos) << c.description << ": " << problem;
    }
    // Nesting up to the limit still reads.
    EXPECT_TRUE(sim::parsePropertyList(nestedArrays(256)).has_value());
    // The 100 levels of this chain lie well under the limit of 256.
    EXPECT_TRUE(sim::parsePropertyList(binaryPlist(chain)).has_value());
}

// Goes from value to XML, back to a value and to XML again. NaN is left out of the reals because
// it would make the comparison of the two values fail even after a correct round trip.
TEST(PropertyListFile, WritesXmlThatReadsBackToTheSameValue) {
    // Every kind, at the ends of its range, and text with what XML must escape.
    const PropertyList value = PropertyListDictionary{
        {"bool", PropertyListArray{true, false}},
        {"integers", PropertyListArray{std::numeric_limits<std::int64_t>::min(), -1, 0,
                                       std::numeric_limits<std::int64_t>::max(), std::uint64_t{1} << 63,
                                       std::numeric_limits<std::uint64_t>::max()}},
        {"reals", PropertyListArray{0.1, -2.5e-300, 1e300, 3.0, std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity()}},
        {"dates", PropertyListArray{PropertyListDate{0}, PropertyListDate{2'177'452'800},
                                    PropertyListDate{-3'176'470'311}, PropertyListDate{-63'145'526'400},
                                    PropertyListDate{252'423'993'599}}},
        {"text", PropertyListArray{"<a> & \"b\" ]]>", "line\r\nnext\ttab", "\xC3\xA9\xF0\x9F\x96\xB1", ""}},
        {"a & <key>", PropertyListData{0, 1, 2, 253, 254, 255, 7}},
        {"empty", PropertyListArray{PropertyListArray{}, PropertyListDictionary{}, PropertyListData{}}},
    };
    // The same check that the last test expects to give reasons must find nothing here, which
    // confirms that the extremes below count as storable before they are written.
    ASSERT_FALSE(sim::unstorableReason(value).has_value());
    const std::string xml = sim::propertyListXML(value);
    std::string problem;
    const auto read = sim::parsePropertyList(xml, &problem);
    ASSERT_TRUE(read.has_value()) << problem << "\n" << xml;
    // Reals are compared exactly, so 0.1 and -2.5e-300 must be written with enough digits to give
    // back the same double.
    EXPECT_EQ(*read, value) << xml;
    // Writing the value that was read must give the same text, so a load and save without changes
    // leaves the file as it was.
    EXPECT_EQ(sim::propertyListXML(*read), xml);
    // Written as macOS writes them: every character XML allows, nothing it does not.
    EXPECT_NE(xml.find("<integer>18446744073709551615</integer>"), std::string::npos) << xml;
    // This is -3176470311 in the list above: a date before 2001 has a negative count of seconds
    // and must still come out as the right calendar time.
    EXPECT_NE(xml.find("<date>1900-05-06T07:08:09Z</date>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<real>+infinity</real>"), std::string::npos) << xml;
    // The carriage return has to be a character reference, because an XML parser turns a raw CR LF
    // into a single LF and the text would read back shorter. Line feed and tab can stay as they
    // are.
    EXPECT_NE(xml.find("line&#13;\nnext\ttab"), std::string::npos) << xml;
    // A date within a second is written in whole seconds.
    EXPECT_EQ(sim::parsePropertyList(sim::propertyListXML(PropertyListDate{0.75})),
              PropertyList(PropertyListDate{0}));
}

// Covers values that a PropertyList can hold but XML cannot. A binary file may bring in such text:
// the reading test accepts an escape character from one, while the XML reader refuses it.
TEST(PropertyListFile, RefusesToWriteWhatXmlCannotHold) {
    struct Case {
        const char* description;
        PropertyList value;
        const char* reason; // a part of the reason given
    };
    // The two dates are one second outside the range that the round trip writes: 252423993599 is
    // 9999-12-31T23:59:59Z and -63145526400 is 0000-01-01T00:00:00Z. The NUL case gives its length
    // of 3, since otherwise the string would end after the a. EF BF BF is well-formed UTF-8, so it
    // must be refused for the character U+FFFF and not for its encoding. The key and array cases
    // show that the check goes into containers and looks at keys as well as values.
    const Case cases[] = {
        {"text with an escape character", "a\x1B[2J", "control character U+001B"},
        {"text with a NUL character", std::string("a\0b", 3), "U+0000"},
        {"key with a bell", PropertyListDictionary{{"k\x07", 1}}, "a key holds the control character U+0007"},
        {"text of bytes that are not UTF-8", PropertyListArray{"a\xFF"}, "not UTF-8"},
        {"text holding U+FFFF", "\xEF\xBF\xBF", "U+FFFF"},
        {"date in the year 10000", PropertyListDate{252'423'993'600}, "0000 to 9999"},
        {"date before the year 0000", PropertyListDate{-63'145'526'401}, "0000 to 9999"},
    };
    for (const auto& c : cases) {
        const auto reason = sim::unstorableReason(c.value);
        // ASSERT is needed because the reason is dereferenced on the next line.
        ASSERT_TRUE(reason.has_value()) << c.description;
        EXPECT_NE(reason->find(c.reason), std::string::npos) << c.description << ": " << *reason;
    }
    // Tab, line feed and carriage return are characters XML allows.
    EXPECT_FALSE(sim::unstorableReason("a\tb\nc\rd").has_value());
}

} // namespace
