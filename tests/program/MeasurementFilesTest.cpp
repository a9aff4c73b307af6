// The measurement files: the speed bins, the statistics and rounding, every key of the JSON document,
// the file name, the CSV text, and what saving writes, replaces and reports when a step fails.
#include "support/ProgramTest.hpp"

#include "Simulator/System/UserFiles.hpp"
#include "Tavrin/PointerMeasurement.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

namespace {

// `sample` with its reports `rate` a second apart.
Sample withRate(Sample sample, double rate) {
    // n reports span n - 1 intervals, so 50 reports at 1000 a second take 49 / 1000 = 0.049 s. The
    // reporting rate is read from this span, not from the length of the window.
    sample.reportSeconds = (sample.reports - 1) / rate;
    return sample;
}

// A sample of `cps` counts a second over 0.05 s, with the other ratios given and the reports evenly
// spread over the window.
Sample sampleAt(double cps, double pointsPerCount = 1, double cursorPerCount = 1, double reports = 50,
                int phase = 1) {
    // A sample holds totals over its window, so the ratios are multiplied by the counts: 550
    // counts a second makes 27.5 counts, and 0.5 points a count then makes 13.75 points. The
    // default 50 reports give 50 / 0.05 = 1000 a second.
    const double counts = cps * 0.05;
    return withRate(Sample{0.05, counts, reports, counts * pointsPerCount, counts * cursorPerCount, phase},
                    reports / 0.05);
}

// For the tests that call summary() directly. The tests that save get their setting from the
// simulated Mac instead.
const MeasurementSetting setting{
    "2024-05-06T14:03:59Z", "Version 14.6.1 (Build 23G93)", 0.6875, "Built-in Retina Display", 1512, 982, 2};

TEST(SpeedBins, EachBinHoldsItsLowerEdgeAndNotItsUpperOne) {
    struct Case {
        double countsPerSecond;
        std::optional<std::size_t> bin;
    };
    // Speeds below 200 or from 160000 up belong to no bin. Values on both sides of an edge pin the
    // half-open ranges: 399.99 is still in bin 0, and 400 opens bin 1.
    const Case cases[] = {
        {199.99, std::nullopt},
        {200, 0},
        {399.99, 0},
        {400, 1},
        {700, 2},
        {52000, 14},
        {159999, 16},
        {160000, std::nullopt},
        {1e9, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(speedBin(c.countsPerSecond), c.bin) << c.countsPerSecond;
    }
}

// The index is the size times the fraction, cut to a whole number: 10 * 3 / 4 gives 7, and the
// median of four is at 4 / 2 = 2. No elements are averaged, and an empty list gives 0.
TEST(Statistics, SortedElementsAtTheirIndexesAndRoundingHalvesAwayFromZero) {
    EXPECT_EQ(median({}), 0);
    EXPECT_EQ(median({3, 1, 2}), 2);
    EXPECT_EQ(median({4, 1, 3, 2}), 3) << "the upper of the two middle ones";
    // In descending order, so without a sort index 7 would hold 3 and index 9 would hold 1.
    const std::vector<double> ten{10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(quantile(ten, 3, 4), 8) << "index 7";
    EXPECT_EQ(quantile(ten, 9, 10), 10) << "index 9";
    EXPECT_EQ(roundedWhole(124.5), 125);
    EXPECT_EQ(roundedWhole(-124.5), -125);
    // 0.03125 and -0.125 are exact in binary, so scaling them gives true halves, 312.5 and -12.5,
    // which go away from zero to 313 and -13.
    EXPECT_EQ(rounded(0.03125, 4), 0.0313);
    EXPECT_EQ(rounded(-0.125, 2), -0.13);
    EXPECT_EQ(rounded(2.71828, 2), 2.72);
}

// Neighbouring bins show both sides of the limit for a curve entry: five samples make one, four do
// not. The four left out of the curve still count in the total and in the polling rates.
TEST(Summary, EveryKeyAndValueOfTheDocument) {
    std::vector<Sample> samples;
    // 400 to 700: five samples (written), 700 to 1000: four (left out), 1000 to 1500: six.
    for (const double cps : {450.0, 500.0, 550.0, 600.0, 650.0}) {
        samples.push_back(sampleAt(cps, 0.5, 0.75, 50));
    }
    for (const double cps : {800.0, 810.0, 820.0, 830.0}) {
        samples.push_back(sampleAt(cps));
    }
    const double cursor[] = {1.0, 1.1, 1.2, 1.3, 1.41234, 1.5};
    for (int i = 0; i < 6; ++i) {
        // Speed falls from 1275 to 1025 as i grows, while the cursor ratio rises. The values of
        // one curve entry therefore come from different samples: the speed 1175 from i = 2, the
        // ratio 1.41234 from i = 4. Each quantity is ranked by itself. Reports of 40 + i in 0.05 s
        // give rates of 800 to 900.
        samples.push_back(sampleAt(1025 + 50 * (5 - i), 2, cursor[i], 40 + i, 3));
    }
    const auto document = summary(samples, "Precision on", setting);
    const CFDictionary expectedDisplay{
        {"name", "Built-in Retina Display"}, {"points", CFArray{1512.0, 982.0}}, {"scale", 2.0}};
    EXPECT_EQ(document.at("measuredAt"), CFPropertyList("2024-05-06T14:03:59Z"));
    EXPECT_EQ(document.at("macOS"), CFPropertyList("Version 14.6.1 (Build 23G93)"));
    EXPECT_EQ(document.at("pointer"), CFPropertyList("Precision on"));
    EXPECT_EQ(document.at("trackingSpeedSlider"), CFPropertyList(0.6875));
    EXPECT_EQ(document.at("display"), CFPropertyList(expectedDisplay));
    // integer() is empty for a value that is not stored as an integer, so such a count fails as -1
    // instead of dereferencing nothing.
    EXPECT_EQ(document.at("samples").integer() ? *document.at("samples").integer() : -1, 15);
    // Reports a second: 1000 (nine samples) and 800 to 900 (six): index 13 of fifteen, and index 7.
    ASSERT_TRUE(document.at("pollingHz").real());
    EXPECT_EQ(*document.at("pollingHz").real(), 1000);
    EXPECT_EQ(document.at("pollingHzMedian"), CFPropertyList(1000.0));
    // Entries come in rising order of speed. The cursor ratio is read higher up, at index 4 of
    // six, than the speed and the counts per report, which are medians at index 3.
    const CFArray expectedCurve{
        CFDictionary{{"countsPerSecond", 550.0},
                     {"pointsPerCount", 0.5},
                     {"cursorPointsPerCount", 0.75},
                     {"countsPerReport", 0.55}, // 27.5 counts in 50 reports
                     {"windows", 5}},
        CFDictionary{{"countsPerSecond", 1175.0}, // the 4th smallest of six (index 3)
                     {"pointsPerCount", 2.0},
                     {"cursorPointsPerCount", 1.4123}, // the 5th smallest (index 4), to 4 decimals
                     {"countsPerReport", 1.4},         // 58.75 counts in 42 reports, to 2 decimals
                     {"windows", 6}},
    };
    EXPECT_EQ(document.at("curve"), CFPropertyList(expectedCurve)) << document.at("curve");
    EXPECT_TRUE(document.at("curve").array()->at(0).dictionary()->at("windows").integer());
    // A key added to the document fails here until the checks above cover it too.
    EXPECT_EQ(document.size(), 9U);
}

TEST(Summary, PollingRateIsTheNinetiethPercentileRoundedAndZeroWithoutSamples) {
    std::vector<Sample> ten;
    for (int i = 0; i < 10; ++i) {
        ten.push_back(withRate(Sample{0.04, 100, 40.0 + i, 100, 100, 2}, 1000 + 25 * i));
    }
    EXPECT_EQ(summary(ten, "m", setting).at("pollingHz"), CFPropertyList(1225.0)) << "the largest of ten";
    // Each rate from 1000 to 1225 now appears twice, so indexes 18 and 19 both hold 1225. Raising
    // the last sample to 1500 changes index 19 alone, and one stray fast window leaves the result
    // as it was.
    auto twenty = ten;
    twenty.insert(twenty.end(), ten.begin(), ten.end());
    EXPECT_EQ(summary(twenty, "m", setting).at("pollingHz"), CFPropertyList(1225.0)) << "index 18 of twenty";
    twenty.back() = withRate(twenty.back(), 1500); // index 19 only
    EXPECT_EQ(summary(twenty, "m", setting).at("pollingHz"), CFPropertyList(1225.0));
    // 249 intervals in 2 s: 124.5 reports a second.
    const std::vector<Sample> halves{Sample{0.0625, 100, 250, 100, 100, 1, 2}};
    // Window and span differ in this sample: 250 reports over the window of 0.0625 s would be 4000
    // a second, so the expected value shows that the span of 2 s is used.
    EXPECT_EQ(summary(halves, "m", setting).at("pollingHzMedian"), CFPropertyList(125.0))
        << "124.5 rounds up";

    const auto none = summary({}, "Precision off", setting);
    ASSERT_TRUE(none.at("pollingHz").integer()) << "the integer 0";
    EXPECT_EQ(*none.at("pollingHz").integer(), 0);
    EXPECT_EQ(none.at("pollingHzMedian"), CFPropertyList(0));
    EXPECT_EQ(none.at("samples"), CFPropertyList(0));
    EXPECT_EQ(none.at("curve"), CFPropertyList(CFArray{}));
}

TEST(BaseName, TheModesLettersAndBlanksAndThePollingRateAndNothingThatLeavesTheFolder) {
    struct Case {
        const char* mode;
        const char* name;
    };
    // Letters, accented and Greek ones too, are lowercased and kept, a space becomes a hyphen, and
    // the rest is dropped, tab and newline included. "Mode 2, take #3!" loses its digits and
    // punctuation but keeps three hyphens for its spaces, and the one before the rate follows,
    // hence the doubles.
    const Case cases[] = {
        {"Precision on", "mac-precision-on-1000hz"},
        {"Motion off", "mac-motion-off-1000hz"},
        {"Mode 2, take #3!", "mac-mode--take--1000hz"},
        {"PRÉCISION Ünd Ω", "mac-précision-ünd-ω-1000hz"},
        {"../../etc/passwd", "mac-etcpasswd-1000hz"},
        {"a/b\\c\td\n.e", "mac-abcde-1000hz"},
        {"", "mac--1000hz"},
    };
    const CFDictionary document{{"pollingHz", 1000.0}};
    for (const auto& c : cases) {
        const auto name = baseName(c.mode, document);
        EXPECT_EQ(name, c.name) << c.mode;
        EXPECT_EQ(name.find_first_of("/.\\"), std::string::npos) << c.mode;
    }
    EXPECT_EQ(baseName("Precision on", CFDictionary{{"pollingHz", 0}}), "mac-precision-on-0hz")
        << "an integer rate (no samples) reads as 0";
    // The rate is cut to a whole number, not rounded.
    EXPECT_EQ(baseName("x", CFDictionary{{"pollingHz", 124.9}}), "mac-x-124hz");
}

TEST(WindowsCSV, AHeaderThenOneLinePerSampleInPrintfsFormats) {
    // The columns are worked out from the totals: 100 / 0.04 = 2500, 123.456789 / 100 = 1.2346,
    // 100 / 40 = 2.500 and (40 - 1) / 0.039 = 1000. In the second sample, one interval in 0.015 s
    // is 66.67, printed as 67.
    const std::vector<Sample> samples{Sample{0.04, 100, 40, 123.456789, 98.76543, 1, 0.039},
                                      Sample{0.03, 4.5, 2, 9, 0, 3, 0.015}};
    EXPECT_EQ(windowsCSV(samples),
              "countsPerSecond,pointsPerCount,cursorPointsPerCount,countsPerReport,reportsPerSecond,phase\n"
              "2500,1.2346,0.9877,2.500,1000,1\n"
              "150,2.0000,0.0000,2.250,67,3\n");
    EXPECT_EQ(windowsCSV({}),
              "countsPerSecond,pointsPerCount,cursorPointsPerCount,countsPerReport,reportsPerSecond,phase\n");
}

// Saves through the running program, then reads the result back from the real file system. SetUp
// launches with the default settings, and a test that needs others launches again.
class SaveMeasurement : public test::ProgramTest {
protected:
    void SetUp() override { launch(); }
    std::filesystem::path folder() { return home_.path() / "Downloads" / "mouse-curve-mac"; }
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // mismatch.
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    SavedMeasurement save(const std::vector<Sample>& samples, const std::string& mode = "Precision on") {
        SavedMeasurement saved;
        // The block fills a local by reference, so onMain must not return before it has run.
        onMain([&] { saved = saveMeasurement(samples, mode); });
        return saved;
    }
    std::vector<Sample> someSamples(double reports = 50) {
        std::vector<Sample> samples;
        for (int i = 0; i < 12; ++i) {
            // Speeds of 1005 to 1115 all fall in the bin from 1000 to 1500, so the twelve samples,
            // or the first six, give exactly one curve entry.
            samples.push_back(sampleAt(1005 + 10 * i, 1.5, 1.25, reports));
        }
        return samples;
    }
};

TEST_F(SaveMeasurement, WritesTheSortedIndentedJSONAndTheCSVIntoDownloadsMadeOnDemand) {
    ASSERT_FALSE(std::filesystem::exists(home_.path() / "Downloads"));
    const auto saved = save(someSamples());
    EXPECT_TRUE(saved.saved);
    EXPECT_EQ(saved.baseName, "mac-precision-on-1000hz");
    const auto json = read(folder() / "mac-precision-on-1000hz.json");
    const auto document = nlohmann::json::parse(json);
    EXPECT_EQ(document["pointer"], "Precision on");
    EXPECT_EQ(document["samples"], 12);
    EXPECT_EQ(document["pollingHz"], 1000.0);
    EXPECT_EQ(document["trackingSpeedSlider"], 0.6875);
    EXPECT_EQ(document["display"], nlohmann::json::parse(R"({"name": "Built-in Retina Display",
                                                             "points": [1512.0, 982.0], "scale": 2.0})"));
    EXPECT_EQ(document["curve"].size(), 1U);
    EXPECT_EQ(document["curve"][0]["pointsPerCount"], 1.5);
    // Layout and key order are checked in the raw text, since the parsed document has lost the
    // indentation and sorts its keys itself.
    EXPECT_NE(json.find("\n  \"curve\": [\n"), std::string::npos) << "indented:\n" << json;
    EXPECT_LT(json.find("\"curve\""), json.find("\"display\"")) << "keys sorted";
    EXPECT_LT(json.find("\"countsPerReport\""), json.find("\"countsPerSecond\""));
    EXPECT_EQ(read(folder() / "mac-precision-on-1000hz-windows.csv"), windowsCSV(someSamples()));
    EXPECT_TRUE(logged("measurement Precision on: 12 samples, saved=true"));
    const auto files = systemLines();
    EXPECT_NE(std::find(files.begin(), files.end(), "folder created: ~/Downloads/mouse-curve-mac"),
              files.end());
    EXPECT_NE(std::find(files.begin(), files.end(),
                        "file written: ~/Downloads/mouse-curve-mac/mac-precision-on-1000hz-windows.csv (" +
                            std::to_string(windowsCSV(someSamples()).size()) + " bytes, atomically)"),
              files.end());
}

TEST_F(SaveMeasurement, NoSamplesStillSaveAndTheSameModeAndRateReplaceTheEarlierFiles) {
    const auto empty = save({}, "Precision off");
    EXPECT_TRUE(empty.saved);
    EXPECT_EQ(empty.baseName, "mac-precision-off-0hz");
    EXPECT_EQ(nlohmann::json::parse(read(folder() / "mac-precision-off-0hz.json"))["curve"],
              nlohmann::json::array());
    EXPECT_EQ(read(folder() / "mac-precision-off-0hz-windows.csv"), windowsCSV({}));
    EXPECT_TRUE(logged("measurement Precision off: 0 samples, saved=true"));

    save(someSamples());
    // Fewer samples at the same rate keep the file name but change the contents, 6 against 12, so
    // the reads below tell a replaced file from one left as it was.
    auto second = someSamples();
    second.resize(6);
    EXPECT_TRUE(save(second).saved);
    EXPECT_EQ(nlohmann::json::parse(read(folder() / "mac-precision-on-1000hz.json"))["samples"], 6);
    EXPECT_EQ(read(folder() / "mac-precision-on-1000hz-windows.csv"), windowsCSV(second));
}

TEST_F(SaveMeasurement, AModeWithDigitsAndPunctuationKeepsThemInTheDocumentAndTheLog) {
    const auto saved = save(someSamples(), "Precision 2 (test)");
    EXPECT_EQ(saved.baseName, "mac-precision--test-1000hz");
    EXPECT_EQ(nlohmann::json::parse(read(folder() / (saved.baseName + ".json")))["pointer"],
              "Precision 2 (test)");
    EXPECT_TRUE(logged("measurement Precision 2 (test): 12 samples, saved=true"));
}

// The cases follow the order of the steps: make the folder, serialise, write the JSON, write the
// CSV. Only the last has jsonWritten true, as a JSON file already written stays when the CSV then
// fails.
TEST_F(SaveMeasurement, EachFailingStepStopsTheOnesAfterItAndIsLoggedWithItsReason) {
    const std::string name = "mac-precision-on-1000hz";
    struct Case {
        const char* description;
        std::function<void(const std::filesystem::path& folder)> arrange;
        std::vector<Sample> samples;
        const char* reason;
        bool jsonWritten;
    };
    const auto aFolderAt = [](const std::string& file) {
        // The file name is captured by value because this function runs after aFolderAt has
        // returned. create_directories also makes the measurement folder above the obstacle.
        return [file](const std::filesystem::path& folder) {
            std::filesystem::create_directories(folder / file);
        };
    };
    std::vector<Sample> infinite = someSamples();
    for (auto& sample : infinite) {
        // Infinite points make an infinite ratio, for which JSON has no number. The speed, the
        // rate and so the file name do not depend on it.
        sample.points = HUGE_VAL;
    }
    const Case cases[] = {
        {"a file where the folder goes",
         [](const std::filesystem::path& folder) {
             std::filesystem::create_directories(folder.parent_path());
             std::ofstream(folder) << "in the way";
         },
         someSamples(),
         "The file “mouse-curve-mac” couldn’t be saved in the folder “Downloads” because a file with the "
         "same "
         "name already exists.",
         false},
        {"the document cannot be serialised", [](const std::filesystem::path&) {}, infinite,
         "Invalid number value (infinite) in JSON write", false},
        {"a folder where the JSON file goes", aFolderAt(name + ".json"), someSamples(),
         "The file “mac-precision-on-1000hz.json” couldn’t be saved in the folder “mouse-curve-mac”.", false},
        {"a folder where the CSV file goes", aFolderAt(name + "-windows.csv"), someSamples(),
         "The file “mac-precision-on-1000hz-windows.csv” couldn’t be saved in the folder “mouse-curve-mac”.",
         true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(home_.path() / "Downloads");
        c.arrange(folder());
        const auto before = logCount();
        const auto saved = save(c.samples);
        EXPECT_FALSE(saved.saved) << c.description;
        EXPECT_EQ(saved.baseName, name) << c.description;
        EXPECT_EQ(logLinesSince(before),
                  (std::vector<std::string>{std::string("measurement not saved: ") + c.reason,
                                            "measurement Precision on: 12 samples, saved=false"}))
            << c.description;
        // is_regular_file and not exists, because the obstacle in the last two cases is a folder
        // of that very name. In the first case the parent is a file, and the answer is simply
        // false.
        EXPECT_EQ(std::filesystem::is_regular_file(folder() / (name + ".json")), c.jsonWritten)
            << c.description;
        EXPECT_FALSE(std::filesystem::is_regular_file(folder() / (name + "-windows.csv"))) << c.description;
    }
}

// A file that cannot be written whole (a disk that fills, here a file-size limit that stops the write
// part way) leaves the earlier measurement of the same name as it was and no half-written file beside
// it; a link put in the JSON's place is replaced by the file, and what it pointed to is left alone.
TEST_F(SaveMeasurement, AFailedWriteKeepsTheEarlierFilesAndALinkIsNeverWrittenThrough) {
    const std::string name = "mac-precision-on-1000hz";
    ASSERT_TRUE(save(someSamples()).saved);
    const auto earlierJSON = read(folder() / (name + ".json"));
    const auto earlierCSV = read(folder() / (name + "-windows.csv"));

    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit drops, to 64 bytes, less than either file needs. The hard limit stays,
    // as a process without privileges could not raise it again.
    const rlimit small{64, limit.rlim_max};
    const auto previous = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto second = someSamples();
    second.resize(6);
    const auto saved = save(second);
    // The limit holds for the whole process, so it is lifted before the checks can write anything.
    // It goes before the signal is restored, since a write over the limit would then end the
    // process.
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved.saved);
    EXPECT_EQ(read(folder() / (name + ".json")), earlierJSON);
    EXPECT_EQ(read(folder() / (name + "-windows.csv")), earlierCSV);
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
        EXPECT_TRUE(entry.path().filename() == name + ".json" ||
                    entry.path().filename() == name + "-windows.csv")
            << "left behind: " << entry.path();
    }

    // Beside the home folder and not in it, so the test deletes this file itself at the end.
    const auto outside = home_.path().parent_path() / (home_.path().filename().string() + "-outside.json");
    std::ofstream(outside) << "not the program's";
    std::filesystem::remove(folder() / (name + ".json"));
    std::filesystem::create_symlink(outside, folder() / (name + ".json"));
    EXPECT_TRUE(save(second).saved);
    EXPECT_EQ(read(outside), "not the program's");
    EXPECT_FALSE(std::filesystem::is_symlink(folder() / (name + ".json")));
    EXPECT_EQ(nlohmann::json::parse(read(folder() / (name + ".json")))["samples"], 6);
    std::filesystem::remove(outside);
}

TEST_F(SaveMeasurement, AMachineWithoutAScreenRecordsNone) {
    sim::MachineSettings settings;
    // Without a screen the display key keeps its shape, with "?" for the name and zeros for the
    // sizes.
    settings.hasScreen = false;
    launch(settings);
    save(someSamples());
    EXPECT_EQ(nlohmann::json::parse(read(folder() / "mac-precision-on-1000hz.json"))["display"],
              nlohmann::json::parse(R"({"name": "?", "points": [0.0, 0.0], "scale": 0.0})"));
}

TEST_F(SaveMeasurement, AnUnwritableDownloadsFolderRefusesTheMeasurementFolder) {
    sim::MachineSettings settings;
    settings.downloadsWritable = false;
    launch(settings);
    // Making the folder is the first step and the one refused, so the message names the folder and
    // not a JSON file.
    EXPECT_FALSE(save(someSamples()).saved);
    EXPECT_TRUE(
        logged("measurement not saved: You don’t have permission to save the file “mouse-curve-mac” in "
               "the folder “Downloads”."));
    EXPECT_FALSE(std::filesystem::exists(folder()));
}

} // namespace
