#include "Tavrin/PointerMeasurement.hpp"

void PointerMeasurement::start(const std::string& newMode) {
    mode = newMode;
}
