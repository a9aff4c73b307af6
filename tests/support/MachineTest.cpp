#include "support/MachineTest.hpp"

namespace test {

void MachineTest::boot(sim::MachineSettings settings) {
    scope_.reset();
    if (settings.userHome.empty()) {
        settings.userHome = home_.path();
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
