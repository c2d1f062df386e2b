#pragma once
// The tyre-mark stream's decisions, apart from the GPU: which quads of the
// shared ring to copy each frame (only those written since the last copy,
// in at most two ranges round the wrap), when to make new buffers, how many
// indices to draw, and the marks' index list and uniform.
#include "render/quad_ring.hpp"
#include "render/uniforms.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace render {

inline constexpr size_t kQuadBytes = sizeof(Quad);  // four 44-byte vertices
static_assert(kQuadBytes == 176);

// What the renderer knows of its GPU copy of a ring.
struct MarksState {
    uint64_t cap = 0;                // the capacity the buffers were made for
    uint64_t uploaded = 0;           // the ring's `written` already copied
    std::optional<uint64_t> clears;  // the ring's `clears` last seen; none after creation
    uint32_t index_count = 0;        // indices to draw
    bool operator==(const MarksState&) const = default;
};

// Quads [begin, end) of the ring, copied to the same slots on the GPU.
struct QuadRange {
    uint64_t begin = 0, end = 0;
    bool operator==(const QuadRange&) const = default;
};

// One frame's copy: new buffers first when `recreate`, then the ranges.
struct MarksUpload {
    bool recreate = false;
    std::array<QuadRange, 2> ranges{};
    size_t count = 0;  // ranges used, 0..2
    bool operator==(const MarksUpload&) const = default;
};

// Updates `state` for one frame of `ring` (read under its lock): new buffers
// when there are none (`state` null) or the capacity differs; a changed
// clear count restarts the copy at quad 0; the quads written since the last
// copy in one or two ranges, or all filled slots once more than a ring's
// worth arrived; the index count of every filled slot.
MarksUpload marks_upload(std::optional<MarksState>& state, const QuadRing& ring);

// The six indices 4q, 4q + 1, 4q + 2, 4q, 4q + 2, 4q + 3 of every quad q
// below `cap` (cap < 2^30).
std::vector<uint32_t> mark_indices(uint64_t cap);

// The marks' uniform: identity model, colour (0.03, 0.03, 0.03, 0.85), the
// tyre-mark mode, no gloss, opacity 1, blended.
MeshUniform mark_uniform();

}  // namespace render
