#include "Tavrin/PointerMeasurement.hpp"
