#include "Tavrin/MouseTap.hpp"
