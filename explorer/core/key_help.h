// The key help screen (F1): one line for every key and mouse action.
#pragma once

#include <array>
#include <string_view>

inline constexpr std::array<std::string_view, 33> kKeyHelpLines = {
    "Keys and mouse (any key returns to the picture)",
    "",
    "Left drag      zoom box centred on the click",
    "Right button   accept the zoom box and render it",
    "Return         draw: the zoom box, or the view again",
    "Wheel          zoom in / out by 2 about the pointer",
    "Middle held    fly toward the pointer (Shift: away)",
    "Z / X held     fly in / out toward the centre",
    "U              undo: back to the view before, and further back",
    "Y              redo: forward again after U",
    "R              reset: the full set at magnification 1, centre 0",
    "J              Julia set of the last box centre / back to the plane",
    "I              invert the plane (p becomes 1/p)",
    "V              verified counts on perturbed views, on / off",
    "B              past doubles every pixel in MPFR (slow: a check), on / off",
    "F              fit the bitmap and frame to the screen",
    "1 / 2 / 3      bitmap 320x240 / 1920x1440 / 2400x1800",
    "Up / Down      iteration limit +10 / -10 (right click or Return: draw)",
    "PgUp / PgDn    limit doubled / halved, at least 2 (then draw)",
    "C              cycle the palette until any key",
    "K              clear the screen",
    "S              save the picture and its parameters",
    "O              open a picture and its parameters",
    "M              save a movie script: NAME.prx and NAME.movie.sh",
    "D or H         the parameter dialog",
    "F1             this help",
    "Esc            quit: asks first, Esc or Return again quits",
    "",
    "During a render:",
    "Space or Esc   stop it",
    "Left button    stop it and start a zoom box",
    "Wheel          stop it and zoom about the pointer",
    "Middle, Z, X   stop it and fly",
};
