#pragma once
// The brush sliders the Terrain and Scenery tabs share.
#include "sculpt.hpp"

namespace app {

// "Radius  [ ]" (3 to 300 m, logarithmic) and "Strength" (0.1 to `cap`,
// the strength lowered to `cap` first). Editor settings: no undo step.
void brush_sliders(sculpt::Brush& brush, float cap);

}  // namespace app
