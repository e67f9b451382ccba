#include "explorer/ui/explorer.h"

void set_pallete_type() {
  if (generate_palette(state.pallete_type, state.pallete, state.mix())) set_palette(fractal_palette());
}
