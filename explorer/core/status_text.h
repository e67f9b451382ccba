// Texts of the status display and of the progress line under the picture.
#pragma once

#include <array>
#include <string>

#include "fractal/fractal_state.h"

// The five status lines, from the display copies.
std::array<std::string, 5> status_texts(const FractalState& s);

// The progress line (complete = false) or the closing line; the two are
// equally long, so each overwrites the other. Past doubles both name the
// render's route (fractal/route.h).
std::string progress_text(const FractalState& s, bool complete);
