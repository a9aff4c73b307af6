// An archive that objects are loaded from. The simulated Mac keeps no archives: a coder holds nothing,
// and the classes that can be loaded from one start from their initial state. Any thread.
#pragma once

class NSCoder {
public:
    NSCoder() = default;
};
