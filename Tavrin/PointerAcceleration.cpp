#include "Tavrin/PointerAcceleration.hpp"
