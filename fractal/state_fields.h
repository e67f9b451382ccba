// The state's numbers by their member names, for the tools that take
// NAME=VALUE settings on their command lines.
#pragma once

#include <string>

#include "fractal/fractal_state.h"

// Sets the real or integer member called name from value (strtod / strtol,
// as typed); false for a name that is not one of them.
bool set_state_field(FractalState& s, const std::string& name, const char* value);
