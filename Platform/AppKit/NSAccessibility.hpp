// The roles a view can play for assistive software. Constants; any thread.
#pragma once

#include <string>

using NSAccessibilityRole = std::string;

inline const NSAccessibilityRole NSAccessibilityCheckBoxRole = "AXCheckBox";
inline const NSAccessibilityRole NSAccessibilityButtonRole = "AXButton";
inline const NSAccessibilityRole NSAccessibilityStaticTextRole = "AXStaticText";
inline const NSAccessibilityRole NSAccessibilityGroupRole = "AXGroup";
inline const NSAccessibilityRole NSAccessibilityMenuRole = "AXMenu";
inline const NSAccessibilityRole NSAccessibilityMenuItemRole = "AXMenuItem";
