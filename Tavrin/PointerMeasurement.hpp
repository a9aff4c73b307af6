// The guided pointer measurement. Main thread.
#pragma once

#include <string>

// Runs one measurement at a time when the user asks for one by writing the "Measure" key. The
// measurement itself (the collector, its panel and its files) is not part of the program yet: a start
// is taken note of and nothing more happens.
class PointerMeasurement {
public:
    // Begins a measurement under the pointer mode `mode` names ("Precision on", "Precision off",
    // "Motion off").
    void start(const std::string& mode);

    std::string mode; // the mode text given to the last start
};
