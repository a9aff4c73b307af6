/*
 * Runs the whole application on a simulated machine and gives tests ways to act on it and read
 * back its effects. launch boots the machine and starts the application on its main thread; it
 * must come before the other helpers, since SetUp boots nothing. Changes to preferences are made
 * as another process would make them, and the results are read from the transcript, the
 * preferences store and the HID services.
 */
#include "support/ProgramTest.hpp"

#include "Platform/AppKit/NSApplication.hpp"

#include <algorithm>

namespace test {

void ProgramTest::SetUp() {
    // Every test launches the program itself, with the settings it needs.
}

void ProgramTest::TearDown() {
    // The application object holds the delegate too: it goes with the machine, which is still there.
    delegate_.reset();
    MachineTest::TearDown();
}

void ProgramTest::launch(sim::MachineSettings settings) {
    // A delegate from an earlier launch is released before boot tears down the machine it belonged
    // to.
    delegate_.reset();
    boot(std::move(settings));
    // The entry point's four steps, on the main thread as the entry point runs; the application's main
    // loop then runs inside the block.
    onMain([this] { delegate_ = std::make_shared<AppDelegate>(); });
    // The capture copies delegate_ only now, after the block above has run and filled it; taken
    // any earlier it would be null.
    onMain([delegate = delegate_] {
        NSApplication& application = NSApplication::sharedApplication();
        application.setDelegate(delegate);
        application.setActivationPolicy(NSApplicationActivationPolicyAccessory);
        application.run();
    });
}

void ProgramTest::quit() {
    onMain([] { NSApplication::sharedApplication().terminate(nullptr); });
}

void ProgramTest::onProgram(const std::function<void(AppDelegate&)>& work) {
    // Capturing `work` by reference works because onMain returns only after the block has run.
    onMain([this, &work] { work(*delegate_); });
}

std::vector<std::string> ProgramTest::logLines() const {
    // machine() is not a const member, so the cast is needed to read the transcript from a const
    // method.
    auto& self = const_cast<ProgramTest&>(*this);
    return self.machine().transcript().texts(sim::LineKind::info);
}

std::vector<std::string> ProgramTest::logLinesSince(std::size_t since) const {
    auto lines = logLines();
    // `since` is a count of lines to skip: with five logged, 2 leaves the last three. A count
    // beyond the end is capped and leaves none.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(since, lines.size())));
    return lines;
}

std::vector<std::string> ProgramTest::systemLines() const {
    auto& self = const_cast<ProgramTest&>(*this);
    return self.machine().transcript().texts(sim::LineKind::system);
}

bool ProgramTest::logged(const std::string& text) const {
    const auto lines = logLines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

std::size_t ProgramTest::countLogged(const std::string& prefix) const {
    const auto lines = logLines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

void ProgramTest::writeDefault(const std::string& key, const CFPropertyList& value) {
    machine().part<sim::PreferencesStore>().setValueAsOtherProcess(domain(), key, value);
    // Settling lets the machine act on the change before the test looks at its effects.
    machine().settle();
}

void ProgramTest::removeDefault(const std::string& key) {
    // Passing no value is what removes the key.
    machine().part<sim::PreferencesStore>().setValueAsOtherProcess(domain(), key, std::nullopt);
    machine().settle();
}

std::optional<CFPropertyList> ProgramTest::readDefault(const std::string& key) {
    return machine().part<sim::PreferencesStore>().value(domain(), key);
}

void ProgramTest::writeGlobal(const std::string& key, const CFPropertyList& value) {
    machine().part<sim::PreferencesStore>().setValueAsOtherProcess(sim::globalDomain, key, value);
    machine().settle();
}

std::optional<CFPropertyList> ProgramTest::serviceProperty(const std::string& product,
                                                           const std::string& key) {
    auto& hid = machine().part<sim::HIDEventSystem>();
    const auto id = hid.serviceNamed(product);
    // An unknown product name gives nullopt, so a caller cannot tell it from a service that lacks
    // the property.
    if (!id) {
        return std::nullopt;
    }
    return hid.serviceProperty(*id, key);
}

std::string ProgramTest::curvesOn(const std::string& product) {
    const auto curves = serviceProperty(product, "UserPointerAccelCurvesKey");
    // A missing property, one that is not an array and an empty array all read as "(none)".
    if (!curves || curves->array() == nullptr || curves->array()->empty()) {
        return "(none)";
    }
    // Windows acceleration curves carry the parabolic gain; constant-speed curves only a linear one.
    const auto& first = curves->array()->front();
    // Only the first curve is examined, and it speaks for the whole set. Anything without the
    // parabolic gain reads as "constant", including a first element that is no dictionary.
    const auto* dictionary = first.dictionary();
    if (dictionary != nullptr && dictionary->contains("HIDAccelGainParabolic")) {
        return "precision";
    }
    return "constant";
}

} // namespace test
