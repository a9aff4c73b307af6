#include "support/MachineTest.hpp"

#include <cstdlib>
#include <string>

namespace test {

void MachineTest::boot(sim::MachineSettings settings) {
    scope_.reset();
    if (settings.userHome.empty()) {
        settings.userHome = home_.path();
    }
    // TAVRIN_TURN_ORDER_SEED runs every machine of the tests with the turns drawn from that seed, so
    // that the suite shows what depends on the order in which ready threads run.
    if (const char* seed = std::getenv("TAVRIN_TURN_ORDER_SEED");
        seed != nullptr && !settings.turnOrderSeed) {
        settings.turnOrderSeed = std::stoull(seed);
    }
    if (settings.record.lines == 0 && settings.record.deliveries == 0 &&
        settings.record.propertyWrites == 0) {
        settings.record = testRecord;
    }
    scope_.emplace(std::move(settings));
    scope_->machine().startMainThread();
}

void MachineTest::SetUp() {
    boot();
}

void MachineTest::TearDown() {
    scope_.reset();
}

} // namespace test
