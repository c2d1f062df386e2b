#pragma once
// Terrain sculpting: the hashed lattice value noise shared by the Noise brush
// and the procedural textures.
#include <cstdint>

namespace sculpt {

// Lattice value noise at (x, z), a value in 0..1. With period > 0 the lattice
// wraps every `period` units along both axes; 0 or less means no wrapping.
// Pure: safe from any thread.
float value_noise(int32_t period, float x, float z);

}  // namespace sculpt
