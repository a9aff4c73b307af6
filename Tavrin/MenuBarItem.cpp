#include "Tavrin/MenuBarItem.hpp"
