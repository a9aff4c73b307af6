// A fixture that launches Tavrin on a fresh simulated Mac as its entry point does, under virtual time.
// The test is the controller: it acts on the machine, lets time pass and reads what happened.
#pragma once

#include "support/MachineTest.hpp"

#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/Preferences/Preferences.hpp"
#include "Tavrin/AppDelegate.hpp"

#include <memory>
#include <string>
#include <vector>

namespace test {

class ProgramTest : public MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Boots the machine (again) with these settings and launches the program on it. The simulated
    // user's home stays the same from one launch to the next, as on a Mac.
    void launch(sim::MachineSettings settings = {});
    // The program's quit path (the Quit command of the menu).
    void quit();

    AppDelegate& app() { return *delegate_; }
    // Runs `work` on the main thread, where the application delegate lives.
    void onProgram(const std::function<void(AppDelegate&)>& work);

    // The program's log lines (info level), in order; `since` drops the ones logged before it.
    std::vector<std::string> logLines() const;
    std::size_t logCount() const { return logLines().size(); }
    std::vector<std::string> logLinesSince(std::size_t since) const;
    // What the system did (`system` lines).
    std::vector<std::string> systemLines() const;
    bool logged(const std::string& text) const;
    // How many log lines begin with `prefix`.
    std::size_t countLogged(const std::string& prefix) const;

    // The program's user defaults as another process writes them (the `defaults` command).
    void writeDefault(const std::string& key, const CFPropertyList& value);
    void removeDefault(const std::string& key);
    std::optional<CFPropertyList> readDefault(const std::string& key);
    // A global preference as System Settings writes it (without posting anything).
    void writeGlobal(const std::string& key, const CFPropertyList& value);

    // The property of the service whose "Product" is `product`, on the simulated HID event system.
    std::optional<CFPropertyList> serviceProperty(const std::string& product, const std::string& key);
    // The curve set on a mouse: "(none)" when there is none or it is empty, "precision" or "constant".
    std::string curvesOn(const std::string& product);

    std::string domain() const { return "org.tavrin.Tavrin"; }

private:
    std::shared_ptr<AppDelegate> delegate_;
};

} // namespace test
