// Tyre-mark streaming without a GPU: the upload ranges of each frame, the
// index list and a simulated GPU copy kept equal to the ring.
#include "drive/marks.hpp"
#include "render/marks.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using render::MarksState;
using render::MarksUpload;
using render::QuadRange;
using render::QuadRing;

// A quad told apart by its number.
render::Quad numbered(uint64_t n) {
    render::Quad q{};
    q[0].pos.x = float(n);
    q[2].uv[1] = 1;
    return q;
}

void write_n(QuadRing& ring, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        drive::marks::write(ring, numbered(ring.written + ring.clears * 1000003));
}

void clear(QuadRing& ring) {
    ring.quads.clear();
    ring.written = 0;
    ++ring.clears;
}

QuadRing ring_of(uint64_t cap) {
    QuadRing r;
    r.cap = cap;
    return r;
}

std::vector<QuadRange> ranges(const MarksUpload& up) {
    return {up.ranges.begin(), up.ranges.begin() + ptrdiff_t(up.count)};
}

TEST(MarksUpload, CopiesOnlyWhatWasWrittenSinceTheLastFrame) {
    std::optional<MarksState> state;
    QuadRing ring = ring_of(16384);

    // The first frame makes the buffers; an empty ring draws nothing.
    MarksUpload up = render::marks_upload(state, ring);
    EXPECT_TRUE(up.recreate);
    EXPECT_EQ(up.count, 0u);
    EXPECT_EQ(state->index_count, 0u);
    EXPECT_EQ(state->clears, std::optional<uint64_t>(0));

    write_n(ring, 10);
    up = render::marks_upload(state, ring);
    EXPECT_FALSE(up.recreate);
    EXPECT_EQ(ranges(up), (std::vector<QuadRange>{{0, 10}}));
    EXPECT_EQ(state->index_count, 60u);
    // Nothing new: nothing copied, the same count drawn.
    up = render::marks_upload(state, ring);
    EXPECT_EQ(up.count, 0u);
    EXPECT_EQ(state->index_count, 60u);

    // Five quads from slot 16382 wrap into two ranges.
    write_n(ring, 16382 - 10);
    render::marks_upload(state, ring);
    write_n(ring, 5);
    up = render::marks_upload(state, ring);
    EXPECT_EQ(ranges(up), (std::vector<QuadRange>{{16382, 16384}, {0, 3}}));
    EXPECT_EQ(state->index_count, 6u * 16384);

    // More than a ring between two frames: every filled slot once.
    write_n(ring, 16384 + 7);
    up = render::marks_upload(state, ring);
    EXPECT_EQ(ranges(up), (std::vector<QuadRange>{{0, 16384}}));

    // A clear draws nothing until new quads come, which start at slot 0.
    clear(ring);
    up = render::marks_upload(state, ring);
    EXPECT_EQ(up.count, 0u);
    EXPECT_EQ(state->index_count, 0u);
    write_n(ring, 3);
    up = render::marks_upload(state, ring);
    EXPECT_EQ(ranges(up), (std::vector<QuadRange>{{0, 3}}));
    EXPECT_EQ(state->index_count, 18u);

    // A clear and new quads within one frame: copied from slot 0.
    clear(ring);
    write_n(ring, 2);
    up = render::marks_upload(state, ring);
    EXPECT_EQ(ranges(up), (std::vector<QuadRange>{{0, 2}}));

    // A new capacity: new buffers, copied from the start.
    QuadRing bigger = ring_of(32);
    write_n(bigger, 4);
    up = render::marks_upload(state, bigger);
    EXPECT_TRUE(up.recreate);
    EXPECT_EQ(state->cap, 32u);
    EXPECT_EQ(ranges(up), (std::vector<QuadRange>{{0, 4}}));
}

TEST(MarksUpload, RandomWritesAndClearsKeepTheGpuCopyEqualToTheRing) {
    std::mt19937 rng(7);
    for (uint64_t cap : {1u, 5u, 64u}) {
        SCOPED_TRACE(cap);
        QuadRing ring = ring_of(cap);
        std::optional<MarksState> state;
        std::vector<render::Quad> gpu;  // the simulated vertex buffer
        for (int frame = 0; frame < 400; ++frame) {
            const uint32_t what = rng() % 10;
            if (what == 0) clear(ring);
            if (what < 8) write_n(ring, rng() % (what < 6 ? 4 : 3 * cap));
            const MarksUpload up = render::marks_upload(state, ring);
            if (up.recreate) gpu.assign(size_t(cap), render::Quad{});
            for (size_t i = 0; i < up.count; ++i) {
                const QuadRange r = up.ranges[i];
                ASSERT_LE(r.begin, r.end);
                ASSERT_LE(r.end, ring.quads.size());
                std::copy(ring.quads.begin() + ptrdiff_t(r.begin), ring.quads.begin() + ptrdiff_t(r.end),
                          gpu.begin() + ptrdiff_t(r.begin));
            }
            ASSERT_EQ(state->index_count, 6 * ring.quads.size());
            ASSERT_TRUE(std::equal(ring.quads.begin(), ring.quads.end(), gpu.begin())) << "frame " << frame;
        }
    }
}

TEST(MarksUpload, IndicesAndUniform) {
    EXPECT_EQ(render::mark_indices(2), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(render::mark_indices(16384).size(), 98304u);
    const render::MeshUniform u = render::mark_uniform();
    EXPECT_EQ(u.model, render::Mat4{});
    EXPECT_EQ(u.color, (render::Float4{0.03f, 0.03f, 0.03f, 0.85f}));
    EXPECT_EQ(u.params, (render::Float4{3, 0, 0, 0}));
    EXPECT_EQ(u.finish, (render::Float4{0, 0, 1, 1}));
}

}  // namespace
