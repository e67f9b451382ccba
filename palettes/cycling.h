// One tick of each colour-cycling method, on a palette array. The explorer
// runs the ticks in its timed loops and sets the hardware palette after each.
#pragma once

#include "palettes/palettes.h"

// One start value's walk: up to 255 and back down to 0, turning at the
// ends. `forward` is a flag (nonzero: moving up) that the walk turns.
void walk_start_value(int& start, int& forward);

// A tick of the mix cycling: each start value walks one step in its own
// direction, then the whole mix palette is regenerated from them.
void rotatepal_tick(MixParams& mix, int& redFwd, int& grnFwd, int& bluFwd, Palette& pal);

// A tick of the rotation: entries 1 to 254 move down one place, entry 1
// going round to 254. Entries 0 and 255 stay.
void rotatepal_01_tick(Palette& pal);

// After a rotation the mix start values are entry 254's components.
void start_values_from_entry_254(const Palette& pal, MixParams& mix);
