// Points in the global display space. Plain values; any thread.
#pragma once

using CGFloat = double;

// A position in global points, from the top left of the main display.
struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
};
