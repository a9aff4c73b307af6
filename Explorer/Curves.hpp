// The explorer's own model of the curves a mouse must hold while the program shapes the pointer: the
// ten slider positions with their Windows speeds, the Windows multipliers, the polynomial of Windows'
// pointer precision or a constant gain, each value in 16.16 fixed point. Written apart from the
// program, so that the two can be checked against each other. Any thread.
#pragma once

#include "Support/PropertyList.hpp"

#include <optional>

namespace explore {

// A tuning key ("PointerSpeed", "SpeedScale") as the program takes it: a positive finite number clamped
// to 0.1 ... 10, anything else 1. None when the stored value is of a type whose reading the model does
// not decide (a text, a date).
std::optional<double> tuning(const std::optional<::PropertyList>& stored);

// The curve set for Windows acceleration (`precision`) or constant speed, with these tuning values.
::PropertyList expectedCurves(bool precision, double speedScale, double pointerSpeed);

} // namespace explore
