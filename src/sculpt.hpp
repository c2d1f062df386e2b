#pragma once
// Terrain sculpting: brush steps on the sculpt grid, and the hashed lattice
// value noise shared by the Noise brush and the procedural textures.
#include "grid.hpp"
#include "terrain.hpp"

#include <cstdint>

namespace sculpt {

// Lattice value noise at (x, z), a value in 0..1. With period > 0 the lattice
// wraps every `period` units along both axes; 0 or less means no wrapping.
// Pure: safe from any thread.
float value_noise(int32_t period, float x, float z);

// What one brush step does; the words are also the brush labels.
enum class BrushKind : uint8_t { Raise, Lower, Smooth, Flatten, Noise };

// The sculpt brush (held by the application, not the document).
struct Brush {
    float radius = 30;    // metres
    float strength = 3;   // at the centre
    float target = 0;     // height Flatten pulls towards, metres
    BrushKind kind = BrushKind::Raise;
    bool operator==(const Brush&) const = default;
};

// One brush step at (x, z) on the sculpt offsets: every node within the
// radius moves by a smoothstep falloff * strength * amount (seconds of the
// frame). Requires `sculpt` and `base` to share one layout (same nx, nz and a
// cell per node); heights are base + offset.
void apply(grid::Sculpt& sculpt, const terrain::Heightfield& base, const Brush& brush, float x, float z,
           float amount);

}  // namespace sculpt
