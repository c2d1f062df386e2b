#pragma once
// The ring of tyre-mark quads the test drive writes and the renderer streams
// to the GPU: it grows to its capacity, then overwrites its oldest slots.
#include "mesh.hpp"

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace render {

// Four corners, drawn as the triangles (0, 1, 2) and (0, 2, 3).
using Quad = std::array<mesh::Vertex, 4>;

struct QuadRing {
    std::vector<Quad> quads;  // grows to `cap` quads, then slots are overwritten in ring order
    uint64_t cap = 0;         // capacity in quads, > 0
    uint64_t written = 0;     // quads written since the last clear; the next goes to slot written % cap
    uint64_t clears = 0;      // clears since creation; a change restarts the renderer's upload
    bool operator==(const QuadRing&) const = default;
};

// The ring behind the lock that the drive (writer) and the renderer (reader)
// share by reference count. Hold `mutex` for every access to `ring`.
struct SharedQuadRing {
    std::mutex mutex;
    QuadRing ring;
};

}  // namespace render
