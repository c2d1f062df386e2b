/*
 * Checks the grid types on grids small enough to work out by hand: sampling, radius queries,
 * matching a heightfield, validity, equality and the text form. Several tests start from one 3 x 3
 * grid whose cell values spell their place as 10 * row + column. Table cases run under
 * SCOPED_TRACE, so a failure names its row. The text tests send a grid through write_text and
 * read_text, then compare it using the equality that an earlier test pins down.
 */
#include "grid.hpp"
#include "terrain.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

//   z\x   0    1    2        origin (10, 20), spacing 2
//   0     0    1    2
//   1    10   11   12
//   2    20   21   22
grid::Sculpt sample_grid() {
    grid::Sculpt g;
    g.origin = {10, 20};
    g.spacing = 2;
    g.nx = 3;
    g.nz = 3;
    // Cells are stored row by row with x running fastest, so cell (ix, iz) is at iz * 3 + ix:
    // world point (12, 22) is ix 1, iz 1, index 4, value 11.
    g.data = {0, 1, 2, 10, 11, 12, 20, 21, 22};
    return g;
}

TEST(Grid, SampleIsBilinearAndClampedToTheGrid) {
    const grid::Sculpt g = sample_grid();
    struct Case { const char* name; float x, z, want; };
    // A point outside is moved to the nearest edge on each axis separately: (-100, 22) becomes
    // column 0 of row 1, giving 10. At (11, 21) both fractions are one half, so the result is (0 +
    // 1 + 10 + 11) / 4 = 5.5.
    const Case kCases[] = {
        {"origin", 10, 20, 0},
        {"last cell as a full step", 14, 24, 22},
        {"midpoint of four cells", 11, 21, 5.5f},
        {"west of the grid", -100, 22, 10},
        {"south-east beyond both edges", 100, 100, 22},
        {"north of the grid", 12, -5, 1},
        {"on the last column", 14, 22, 12},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(g.sample(c.x, c.z), c.want);
    }
    // A NaN coordinate has to come out as NaN, not as the value of some border cell.
    EXPECT_TRUE(std::isnan(g.sample(kNaN, 20)));
    EXPECT_TRUE(std::isnan(g.sample(10, kNaN)));
}

TEST(Grid, WithinListsCellsRowByRowInsideTheRadius) {
    const grid::Sculpt g = sample_grid();
    using Hits = std::vector<std::pair<uint64_t, float>>;
    EXPECT_EQ(g.within(12, 22, 0), (Hits{{4, 0.f}}));
    // The radius is inclusive and in world units: the four neighbours at exactly 2 count, the
    // diagonals at sqrt(8), about 2.83, do not. Radius 2.9 below is just enough to take in a
    // diagonal.
    EXPECT_EQ(g.within(12, 22, 2), (Hits{{1, 2.f}, {3, 2.f}, {4, 0.f}, {5, 2.f}, {7, 2.f}}));
    EXPECT_EQ(g.within(10, 20, 2.9f), (Hits{{0, 0.f}, {1, 2.f}, {3, 2.f}, {4, std::sqrt(8.f)}}));

    struct Case { const char* name; float cx, cz, r; };
    const Case kEmpty[] = {
        {"far outside", 100, 100, 5}, {"negative radius", 12, 22, -1}, {"NaN radius", 12, 22, kNaN},
        {"NaN centre x", kNaN, 22, 5}, {"NaN centre z", 12, kNaN, 5},
    };
    for (const auto& c : kEmpty) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(g.within(c.cx, c.cz, c.r).empty());
    }
    // An infinite radius covers the grid and stays in bounds.
    auto all = g.within(12, 22, kInf);
    ASSERT_EQ(all.size(), 9u);
    for (size_t k = 0; k < all.size(); ++k) EXPECT_EQ(all[k].first, k);
}

TEST(Grid, MatchingAndSameCellsFollowTheHeightfield) {
    terrain::Heightfield hf;
    hf.origin = {-1000, -1000};
    hf.nx = 4;
    hf.nz = 3;
    hf.spacing = 3.90625f;
    hf.heights.assign(12, 0.f);
    auto g = grid::Sculpt::matching(hf, 0.5f);
    EXPECT_EQ(g.data, std::vector<float>(12, 0.5f));
    EXPECT_TRUE(g.valid());
    EXPECT_TRUE(g.same_cells(hf));

    auto off = g;
    // The match is exact: one float step in the spacing already makes the cells different.
    off.spacing = std::nextafter(off.spacing, 10.f);
    EXPECT_FALSE(off.same_cells(hf));
    auto nan = g;
    nan.spacing = kNaN;
    // NaN compares unequal to itself, so the two grids do not match even with NaN spacing on both
    // sides.
    hf.spacing = kNaN;
    EXPECT_FALSE(nan.same_cells(hf));
}

TEST(Grid, ValidityRule) {
    struct Case { const char* name; void (*edit)(grid::TreeDensity&); bool valid; };
    // Each edit changes a valid 2 x 2 grid, so a failure points at that one change. With nx 1 the
    // data is cut to fit, which leaves the minimum size as the reason to fail. In the last two
    // rows nx * nz is 2^64, which wraps to 0 in 64 bits and would agree with the empty data if
    // overflow went unnoticed.
    const Case kCases[] = {
        {"2 x 2", [](grid::TreeDensity&) {}, true},
        {"nx 1", [](grid::TreeDensity& g) { g.nx = 1; g.data.resize(2); }, false},
        {"subnormal spacing", [](grid::TreeDensity& g) { g.spacing = 1e-40f; }, true},
        {"spacing 0", [](grid::TreeDensity& g) { g.spacing = 0; }, false},
        {"spacing -0.0", [](grid::TreeDensity& g) { g.spacing = -0.0f; }, false},
        {"negative spacing", [](grid::TreeDensity& g) { g.spacing = -1; }, false},
        {"infinite spacing", [](grid::TreeDensity& g) { g.spacing = kInf; }, false},
        {"NaN spacing", [](grid::TreeDensity& g) { g.spacing = kNaN; }, false},
        {"origin x -0.0", [](grid::TreeDensity& g) { g.origin.x = -0.0f; }, true},
        {"infinite origin z", [](grid::TreeDensity& g) { g.origin.z = kInf; }, false},
        {"NaN origin x", [](grid::TreeDensity& g) { g.origin.x = kNaN; }, false},
        {"one cell short", [](grid::TreeDensity& g) { g.data.pop_back(); }, false},
        {"2^32 x 2^32 with no cells", [](grid::TreeDensity& g) { g.nx = g.nz = 4294967296u; g.data.clear(); }, false},
        {"2^63 x 2 with no cells", [](grid::TreeDensity& g) { g.nx = uint64_t(1) << 63; g.data.clear(); }, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        grid::TreeDensity g;
        g.spacing = 1;
        g.nx = g.nz = 2;
        g.data = {1, 2, 3, 4};
        c.edit(g);
        EXPECT_EQ(g.valid(), c.valid);
    }
}

TEST(Grid, EqualityIsByContent) {
    grid::Sculpt a = sample_grid(), b = sample_grid();
    EXPECT_EQ(a, b);
    b.data[8] = 23;
    EXPECT_NE(a, b);
    b = a;
    b.origin.z = 21;
    EXPECT_NE(a, b);
    // A NaN cell with the same bits equals itself, so unchanged documents stay equal.
    a.data[4] = kNaN;
    b = a;
    EXPECT_EQ(a, b);
    b.data[4] = 0;
    EXPECT_NE(a, b);
    // Neither float == nor a comparison of bits gives this rule alone: == fails the NaN case
    // above, and bits would tell -0.0 from 0.
    a.data[4] = -0.0f;
    EXPECT_EQ(a, b);

    grid::GroundPaint p, q;
    p.data = {{255, 0, 0, 0}};
    q.data = {{255, 0, 0, 1}};
    EXPECT_NE(p, q);
}

template <class G>
G round_trip(const G& g) {
    auto text = notation::write_text(g);
    EXPECT_TRUE(text.ok());
    G back;
    Status st = notation::read_text(*text, [&](notation::Reader& r) { get(r, back); });
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
    return back;
}

TEST(Grid, FileFormRoundTripsEveryCellType) {
    grid::Sculpt s = sample_grid();
    s.data[3] = -0.0f;
    EXPECT_EQ(round_trip(s), s);
    grid::GroundPaint p;
    p.origin = {-1, 2.5f};
    p.spacing = 0.5f;
    p.nx = 2;
    p.nz = 1;
    p.data = {{255, 0, 0, 0}, {1, 2, 3, 249}};
    EXPECT_EQ(round_trip(p), p);
    // Byte cells take a faster path; the bytes must match the generic list writer.
    std::vector<std::array<uint8_t, 4>> cells = {{255, 0, 10, 99}, {1, 100, 3, 249}, {0, 0, 0, 0}};
    notation::Writer generic;
    generic.begin_record();
    generic.begin_field("data");
    notation::put(generic, cells);
    generic.end_field();
    generic.end_record();
    p.data = cells;
    p.nx = 3;
    auto fast = notation::write_text(p);
    ASSERT_TRUE(fast.ok());
    std::string want = *std::move(generic).finish();
    // The generic record holds data alone. Cutting two characters at each end removes its brackets
    // and their newlines, and the rest must appear inside the full text of p.
    EXPECT_NE(fast->find(want.substr(2, want.size() - 4)), std::string::npos) << *fast;
    grid::TreeDensity d;
    d.spacing = 3;
    d.nx = d.nz = 2;
    d.data = {0, 255, 7, 8};
    EXPECT_EQ(round_trip(d), d);

    auto text = notation::write_text(d);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              "(\n    origin: (0.0, 0.0),\n    spacing: 3.0,\n    nx: 2,\n    nz: 2,\n    data: [\n        0,\n"
              "        255,\n        7,\n        8,\n    ],\n)");
}

TEST(Grid, FileFormRequiresEveryField) {
    struct Case { const char* text; const char* message; };
    // The third text also lacks nz and data, but the repeated nx is what gets reported.
    const Case kCases[] = {
        {"(spacing: 1.0, nx: 2, nz: 2, data: [])", "Unexpected missing field named `origin` in `Grid`"},
        {"(origin: (0.0, 0.0), spacing: 1.0, nx: 2, nz: 2)", "Unexpected missing field named `data` in `Grid`"},
        {"(origin: (0.0, 0.0), nx: 1, nx: 2)", "Unexpected duplicate field named `nx` in `Grid`"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        grid::Sculpt g;
        Status st = notation::read_text(c.text, [&](notation::Reader& r) { get(r, g); });
        ASSERT_FALSE(st.ok());
        EXPECT_THAT(st.error(), testing::HasSubstr(c.message));
    }
}

}  // namespace
