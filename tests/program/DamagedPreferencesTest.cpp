// The program over damaged preferences files: at launch and while it runs, a damaged file of its own
// domain or of the global domain is reported once and read as empty, and the program goes on.
#include "support/DamagedPlists.hpp"
#include "support/ProgramTest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

class DamagedPreferences : public test::ProgramTest {
protected:
    std::filesystem::path fileOf(const std::string& domain) {
        return sim::preferencesFolder(home_.path()) / (domain + ".plist");
    }
    // Writes the file whole as another process would: a new file renamed over the old one.
    void replaceFile(const std::filesystem::path& path, const std::string& bytes) {
        std::filesystem::create_directories(path.parent_path());
        const auto temporary = path.string() + ".new";
        std::ofstream(temporary, std::ios::binary) << bytes;
        std::filesystem::rename(temporary, path);
    }
    std::size_t damageReports() const {
        const auto lines = systemLines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("is damaged") != std::string::npos &&
                       line.find("reads as empty") != std::string::npos;
            }));
    }
};

TEST_F(DamagedPreferences, ADamagedDomainAtLaunchIsReportedOnceAndReadsAsEmpty) {
    for (const std::string domain : {"org.tavrin.Tavrin", ".GlobalPreferences"}) {
        replaceFile(fileOf(domain), test::binaryPlistWithNulKey());
        sim::MachineSettings settings;
        // The machine would otherwise write its global preferences over the file at boot.
        settings.naturalScrolling.reset();
        settings.trackingSpeed.reset();
        launch(settings);
        EXPECT_EQ(damageReports(), 1u) << domain;
        EXPECT_TRUE(logged("switches: Precision on, Scroll Wheel on, Buttons on")) << domain;
        EXPECT_EQ(curvesOn("mouse"), "precision") << domain;
        quit();
        EXPECT_TRUE(logged("quit: macOS' own pointer settings back=true")) << domain;
        std::filesystem::remove(fileOf(domain));
    }
}

TEST_F(DamagedPreferences, ADomainFileReplacedByGarbageWhileRunningReadsAsEmptyAndQuitStillRestores) {
    launch();
    const auto normal = serviceProperty("mouse", "UserPointerAccelCurvesKey");
    writeDefault("PointerSpeed", 2.0);
    ASSERT_NE(serviceProperty("mouse", "UserPointerAccelCurvesKey"), normal);

    replaceFile(fileOf(domain()), test::binaryPlistWithNulKey());
    machine().part<sim::PreferencesStore>().takeNotice();
    machine().settle();
    EXPECT_EQ(damageReports(), 1u);
    // "PointerSpeed" is gone with the rest of the file: the program is back on its own curves.
    EXPECT_EQ(serviceProperty("mouse", "UserPointerAccelCurvesKey"), normal);

    // The next write replaces the damaged file, and the program follows it.
    writeDefault("PointerSpeed", 2.0);
    EXPECT_NE(serviceProperty("mouse", "UserPointerAccelCurvesKey"), normal);
    EXPECT_EQ(damageReports(), 1u);
    quit();
    EXPECT_TRUE(logged("quit: macOS' own pointer settings back=true"));
    EXPECT_EQ(curvesOn("mouse"), "(none)");
}

} // namespace
