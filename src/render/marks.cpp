// Tyre-mark upload ranges, indices and uniform.
#include "render/marks.hpp"

#include <cassert>

namespace render {

// Works out which slots of the tyre-mark ring the GPU still lacks, and supplies the indices and
// the uniform to draw them. marks_upload compares the ring's running count with the count last
// uploaded, returns up to two ranges and records the new count at once, so the caller has to copy
// them before the next call. A changed capacity or clear count starts again from zero.
MarksUpload marks_upload(std::optional<MarksState>& state, const QuadRing& ring) {
    MarksUpload up;
    if (!state || state->cap != ring.cap) {
        state = MarksState{ring.cap, 0, std::nullopt, 0};
        up.recreate = true;
    }
    MarksState& s = *state;
    if (s.clears != ring.clears) {
        s.clears = ring.clears;
        s.uploaded = 0;
    }
    const uint64_t filled = ring.quads.size();
    if (s.uploaded < ring.written && s.cap > 0) {
        const uint64_t fresh = ring.written - s.uploaded;
        if (fresh < s.cap) {
            // With a cap of 10, 8 uploaded and 13 written, 5 are fresh from slot 8, which wraps
            // into 8 to 10 and 0 to 3.
            const uint64_t start = s.uploaded % s.cap;
            if (start + fresh <= s.cap) {
                up.ranges[up.count++] = {start, start + fresh};
            } else {
                up.ranges[up.count++] = {start, s.cap};
                up.ranges[up.count++] = {0, start + fresh - s.cap};
            }
        } else {
            // At least a whole ring was written, so no slot still holds what was uploaded.
            up.ranges[up.count++] = {0, filled};
        }
        s.uploaded = ring.written;
    }
    // note: every range lies within the filled slots, which the ring keeps
    // at min(written, cap).
    for (size_t i = 0; i < up.count; ++i) assert(up.ranges[i].end <= filled);
    s.index_count = uint32_t(6 * filled);
    return up;
}

std::vector<uint32_t> mark_indices(uint64_t cap) {
    // The highest vertex number is 4 * cap - 1, which has to fit in 32 bits.
    assert(cap < (uint64_t(1) << 30));
    std::vector<uint32_t> out;
    out.reserve(size_t(cap) * 6);
    for (uint32_t q = 0; q < uint32_t(cap); ++q) {
        const uint32_t b = 4 * q;
        // Quad 2 starts at vertex 8 and gives 8, 9, 10 and 8, 10, 11.
        out.insert(out.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
    return out;
}

MeshUniform mark_uniform() {
    MeshUniform u;
    u.color = {0.03f, 0.03f, 0.03f, 0.85f};
    u.params = {float(Mode::TyreMark), 0, 0, 0};
    u.mult = {1, 1, 1, 1};
    u.finish = {0, 0, 1, 1};
    return u;
}

}  // namespace render
