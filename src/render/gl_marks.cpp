// The tyre marks on the GPU: their buffers and the per-frame copy of the
// quads written since the last frame.
#include "render/renderer.hpp"

namespace render {

void Resources::marks_gpu(uint64_t cap) {
    MarksGpu g;
    // note: the vertex buffer starts zeroed; only filled slots are drawn.
    const std::vector<std::byte> zeros(size_t(cap) * kQuadBytes);
    g.vertices = gpu::create_buffer(device, "tyre marks", gpu::kVertex | gpu::kCopyDst, zeros);
    const std::vector<uint32_t> idx = mark_indices(cap);
    g.indices = gpu::create_buffer(device, "tyre mark indices", gpu::kIndex, std::as_bytes(std::span(idx)));
    auto [buf, group] = bind(mark_uniform(), {});
    g.uniform_buffer = std::move(buf);
    g.bind_group = std::move(group);
    g.state.cap = cap;
    marks = std::move(g);
}

void stream_marks(Resources& res, SharedQuadRing& shared) {
    // note: a std::mutex cannot be left poisoned by a failed writer, so the
    // lock is always taken.
    std::lock_guard lock(shared.mutex);
    const QuadRing& ring = shared.ring;
    std::optional<MarksState> state;
    if (res.marks) state = res.marks->state;
    const MarksUpload up = marks_upload(state, ring);
    if (up.recreate) res.marks_gpu(ring.cap);
    MarksGpu& g = *res.marks;
    g.state = *state;
    for (size_t i = 0; i < up.count; ++i) {
        const QuadRange r = up.ranges[i];
        const auto bytes =
            std::as_bytes(std::span(ring.quads).subspan(size_t(r.begin), size_t(r.end - r.begin)));
        gpu::write_buffer(g.vertices, size_t(r.begin) * kQuadBytes, bytes);
    }
}

}  // namespace render
