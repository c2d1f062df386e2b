/*
 * Checks the bytes that the AI exporter writes for driving lines, fast lanes and pit lanes. Most
 * tests pass an encoded result through `read_ok`, which decodes it with a reader of its own into
 * an `AiFile`; the test then compares records, extra values and the nearest-point grid with
 * numbers worked out by hand or by brute force. Two encoding tests instead compare whole files
 * byte for byte with expected data. The lane tests first build road samples from plain points,
 * arcs and straights, so that positions, widths and distances are known beforehand. The last test
 * runs the same path over the reference tracks, one layout at a time.
 */
#include "export/ai.hpp"

#include "export/track.hpp"
#include "lap.hpp"
#include "racing.hpp"
#include "reference_tracks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using export_::ai::AiPoint;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- an independent reader

// The AI spline file as its format table describes it, all little-endian.
struct AiFile {
    // Twenty bytes in the file: four floats and the id. `read_ai` uses that size to bound the
    // point count.
    struct Record {
        float x, y, z, length;
        int32_t id;
    };
    int32_t version = 0, count = 0, zero_a = -1, zero_b = -1;
    std::vector<Record> records;
    // The tests address these by index: 0 speed, 1 gas, 2 brake, 3 lateral g, 4 radius, 5 and 6
    // distance to the left and right edge, 7 camber, 8 turn, 9 to 11 normal, 12 distance to the
    // next point, 13 to 15 forward direction, 16 zero, 17 grade.
    std::vector<std::array<float, 18>> extra;
    int32_t grid_tag = 0;
    // The high corner comes first in the file, and both are x, y, z with y kept at 0.
    float hi[3]{}, lo[3]{};
    int32_t cell_i = 0;
    float cell_f = 0;
    // columns along x, cells along z, ids nearest first
    std::vector<std::vector<std::vector<int32_t>>> grid;
};

// A cursor over the bytes whose failure sticks: once a read runs short, it and the later ones give
// 0 and `ok()` stays false. A caller can therefore read several fields in a row and check once at
// the end.
class In {
public:
    // Holds a reference, so the bytes must outlive the reader.
    explicit In(const Bytes& b) : b_(b) {}
    bool ok() const { return ok_; }
    bool at_end() const { return at_ == b_.size(); }
    uint32_t u32() {
        // The subtraction cannot wrap, because `at_` moves only after four bytes were found to be
        // there.
        if (!ok_ || b_.size() - at_ < 4) {
            ok_ = false;
            return 0;
        }
        // Built from single bytes, so the result does not depend on the machine's byte order: 00
        // 00 20 41 becomes 0x41200000, which is 10.0 as a float.
        const uint32_t v = uint32_t(b_[at_]) | uint32_t(b_[at_ + 1]) << 8 | uint32_t(b_[at_ + 2]) << 16 |
                           uint32_t(b_[at_ + 3]) << 24;
        at_ += 4;
        return v;
    }
    int32_t i32() { return int32_t(u32()); }
    float f32() {
        const uint32_t v = u32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }

private:
    const Bytes& b_;
    size_t at_ = 0;
    bool ok_ = true;
};

// The file, or the first thing wrong with it.
std::optional<AiFile> read_ai(const Bytes& bytes, std::string* why) {
    auto fail = [&](const char* w) {
        *why = w;
        return std::optional<AiFile>{};
    };
    In in(bytes);
    AiFile f;
    f.version = in.i32();
    f.count = in.i32();
    f.zero_a = in.i32();
    f.zero_b = in.i32();
    if (!in.ok() || f.version != 7 || f.count < 0 || f.zero_a != 0 || f.zero_b != 0) return fail("header");
    // Checked before the loops, so that a damaged count cannot make them append records for bytes
    // that do not exist. With 20 bytes a record, a 60-byte file passes with a count of 3 at most.
    if (size_t(f.count) > bytes.size() / 20) return fail("count");
    for (int32_t i = 0; i < f.count; ++i) {
        // Braces evaluate their values from left to right, which is what makes these reads follow
        // the file's order; arguments of an ordinary function call carry no such promise.
        AiFile::Record r{in.f32(), in.f32(), in.f32(), in.f32(), in.i32()};
        // Ids must equal the position in the file. Past the end the id reads as 0, so a short file
        // fails here for i > 0; a short record 0 gets through and fails at the extra count, which
        // then reads 0 instead of 1.
        if (r.id != i) return fail("record id");
        f.records.push_back(r);
    }
    if (in.i32() != f.count) return fail("extra count");
    // No check for running short inside: the loop is bounded by the count, and the `ok()` test
    // after the grid header catches it.
    for (int32_t i = 0; i < f.count; ++i) {
        std::array<float, 18> e;
        for (float& v : e) v = in.f32();
        f.extra.push_back(e);
    }
    f.grid_tag = in.i32();
    for (float& v : f.hi) v = in.f32();
    for (float& v : f.lo) v = in.f32();
    f.cell_i = in.i32();
    f.cell_f = in.f32();
    const int32_t nx = in.i32();
    if (!in.ok() || f.grid_tag != 1 || f.cell_i != 10 || f.cell_f != 10.0f || nx < 0)
        return fail("grid header");
    if (f.hi[1] != 0 || f.lo[1] != 0) return fail("grid heights");
    // `nx` has no upper bound of its own; the `ok()` condition ends the loop when the bytes run
    // out.
    for (int32_t i = 0; i < nx && in.ok(); ++i) {
        const int32_t nz = in.i32();
        // Each cell takes at least the four bytes of its own count, which bounds the cells a
        // column can have.
        if (nz < 0 || size_t(nz) > bytes.size() / 4) return fail("column size");
        auto& column = f.grid.emplace_back();
        for (int32_t j = 0; j < nz && in.ok(); ++j) {
            const int32_t k = in.i32();
            if (k < 0 || k > f.count) return fail("cell size");
            auto& cell = column.emplace_back();
            // Past the end this reads id 0, which is in range, so a cut-off cell is filled with
            // zeros up to `k` and then reported as truncated below.
            for (int32_t t = 0; t < k; ++t) {
                const int32_t id = in.i32();
                if (id < 0 || id >= f.count) return fail("cell id");
                cell.push_back(id);
            }
        }
    }
    if (!in.ok()) return fail("truncated");
    if (!in.at_end()) return fail("trailing bytes");
    return f;
}

// Height is left out: the grid ranks points by their distance on the ground plane alone.
float ground_distance(const AiFile::Record& r, float x, float z) {
    const float dx = r.x - x, dz = r.z - z;
    return std::sqrt(dx * dx + dz * dz);
}

// Checks the grid against the points by brute force, every `stride`-th
// column and cell (1: all of them): corners, cell counts, min(n, 10)
// distinct ids per cell, nearest first and as near as the true nearest.
void expect_grid(const AiFile& f, size_t stride) {
    // The ASSERT macros below return from this function only; the calling test records the failure
    // and goes on.
    const size_t n = f.records.size();
    if (n == 0) {
        EXPECT_TRUE(f.grid.empty());
        return;
    }
    float min_x = INFINITY, max_x = -INFINITY, min_z = INFINITY, max_z = -INFINITY;
    for (const auto& r : f.records) {
        min_x = std::fmin(min_x, r.x);
        max_x = std::fmax(max_x, r.x);
        min_z = std::fmin(min_z, r.z);
        max_z = std::fmax(max_z, r.z);
    }
    // The grid reaches 350 m past the outermost points. These are exact float comparisons, so the
    // encoder has to arrive at the very same rounded values.
    ASSERT_EQ(f.hi[0], max_x + 350);
    ASSERT_EQ(f.hi[2], max_z + 350);
    ASSERT_EQ(f.lo[0], min_x - 350);
    ASSERT_EQ(f.lo[2], min_z - 350);
    // Rounded down, so a remainder of less than one 10 m cell on the high side gets no cell: a 705
    // m span has 70 columns.
    const size_t nx = size_t(std::floor((f.hi[0] - f.lo[0]) / 10));
    const size_t nz = size_t(std::floor((f.hi[2] - f.lo[2]) / 10));
    ASSERT_EQ(f.grid.size(), nx);
    const size_t k = std::min<size_t>(n, 10);
    std::vector<float> all(n);
    for (size_t i = 0; i < nx; ++i) {
        ASSERT_EQ(f.grid[i].size(), nz) << i;
        // The last column is looked at whatever the stride, since an error that builds up along
        // the grid shows most there. The column's size was already checked above, even when its
        // cells are skipped.
        if (i % stride != 0 && i + 1 != nx) continue;
        // Cells are judged from their centres: with a low corner at -350, column 0 is measured
        // from x = -345.
        const float cx = f.lo[0] + (float(i) + 0.5f) * 10;
        for (size_t j = 0; j < nz; ++j) {
            if (j % stride != 0 && j + 1 != nz) continue;
            const float cz = f.lo[2] + (float(j) + 0.5f) * 10;
            const auto& cell = f.grid[i][j];
            ASSERT_EQ(cell.size(), k) << i << "," << j;
            for (size_t p = 0; p < n; ++p) all[p] = ground_distance(f.records[p], cx, cz);
            // Puts the k-th smallest distance at index k - 1 without sorting the rest. `k` is at
            // least 1 here because the empty file returned earlier.
            std::nth_element(all.begin(), all.begin() + long(k - 1), all.end());
            const float kth = all[k - 1];
            std::vector<int32_t> seen;
            float prev = 0;
            for (int32_t id : cell) {
                ASSERT_EQ(std::count(seen.begin(), seen.end(), id), 0) << "repeated id " << id;
                seen.push_back(id);
                const float d = ground_distance(f.records[size_t(id)], cx, cz);
                // Distances are compared rather than ids, so among equally distant points any
                // choice passes. Together with the size and the repeat check, k different ids no
                // farther than the k-th distance must be a set of nearest points, to within 1 mm.
                ASSERT_LE(d, kth + 1e-3f) << i << "," << j << " id " << id;
                ASSERT_GE(d, prev - 1e-3f) << i << "," << j << " not nearest first";
                prev = d;
            }
        }
    }
}

// Failures are recorded with EXPECT, because a function that returns a value cannot use ASSERT.
// What comes back then is a file with a count of 0 and no records, so assert the count before
// indexing into it.
AiFile read_ok(const Result<Bytes>& bytes) {
    EXPECT_TRUE(bytes) << bytes.error();
    if (!bytes) return {};
    std::string why;
    const auto f = read_ai(*bytes, &why);
    EXPECT_TRUE(f) << why;
    return f ? *f : AiFile{};
}

// A test-side little-endian writer for golden files.
struct Golden {
    Bytes b;
    void i32(int32_t v) {
        // Lowest byte first; 350 (0x15E) is written as 5E 01 00 00.
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    }
    void f32(float v) {
        int32_t i;
        std::memcpy(&i, &v, 4);
        i32(i);
    }
};

// Left and right differ (3 and 4), so that swapping them in the file would show. A radius of 0
// stands for no lateral g.
AiPoint point_at(Vec3 pos, float speed = 20, float radius = 0) {
    AiPoint p;
    p.left = 3;
    p.right = 4;
    p.pos = pos;
    p.speed = speed;
    p.radius = radius;
    p.normal = {0, 1, 0};
    p.camber = 0;
    return p;
}

// ---------------------------------------------------------------- encoding

TEST(AiEncode, EmptyFileIsSixtyBytes) {
    // The 60 bytes are 16 of header, 4 of extra count, 4 of grid tag, 24 of corners, 8 for the two
    // cell values and 4 for the column count. With no points the corners keep the reversed
    // extremes, high below low, and the 350 m margin does not show.
    const uint8_t expected[60] = {
        7,    0,    0,    0,    0, 0, 0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,                                               // header: 7, n = 0, 0, 0
        0,    0,    0,    0,                                               // extra count
        1,    0,    0,    0,                                               // grid
        0xff, 0xff, 0x7f, 0xff, 0, 0, 0,    0,    0xff, 0xff, 0x7f, 0xff,  // high corner: -max, 0, -max
        0xff, 0xff, 0x7f, 0x7f, 0, 0, 0,    0,    0xff, 0xff, 0x7f, 0x7f,  // low corner: max, 0, max
        10,   0,    0,    0,    0, 0, 0x20, 0x41,                          // 10, 10.0
        0,    0,    0,    0,                                               // nx
    };
    for (bool closed : {false, true}) {
        const auto out = export_::ai::encode({}, closed);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(*out, Bytes(std::begin(expected), std::end(expected)));
    }
}

TEST(AiEncode, OnePointAtTheOrigin) {
    AiPoint p = point_at({0, 0, 0});
    p.camber = 0.1f;
    Golden g;
    for (int32_t v : {7, 1, 0, 0}) g.i32(v);
    for (float v : {0.f, 0.f, 0.f, 0.f}) g.f32(v);
    g.i32(0);
    g.i32(1);
    // speed, gas, brake, lateral, radius, left, right, camber, turn, normal,
    // distance, forward, 0, grade
    for (float v :
         {20.f, 0.35f, 0.f, 0.f, 0.f, 3.f, 4.f, 0.1f, 1.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f})
        g.f32(v);
    g.i32(1);
    for (float v : {350.f, 0.f, 350.f, -350.f, 0.f, -350.f}) g.f32(v);
    g.i32(10);
    g.f32(10);
    g.i32(70);
    // One point at the origin gives corners at 350 and -350, so 700 / 10 = 70 cells each way, each
    // listing one id, the 0 of the only point.
    for (int i = 0; i < 70; ++i) {
        g.i32(70);
        for (int j = 0; j < 70; ++j) {
            g.i32(1);
            g.i32(0);
        }
    }
    for (bool closed : {false, true}) {
        const auto out = export_::ai::encode(std::vector<AiPoint>{p}, closed);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(*out, g.b) << (closed ? "closed" : "open");
    }
}

TEST(AiEncode, OpenAndClosedThreePointLines) {
    // 0 --10 m east--> 1 --10 m south--> 2, at 10, 20 and 15 m/s.
    const std::vector<AiPoint> pts = {point_at({0, 0, 0}, 10), point_at({10, 0, 0}, 20, 50),
                                      point_at({10, 0, 10}, 15)};
    // The closing leg runs from (10, 10) back to (0, 0), so both parts of its unit direction are
    // -0.7071.
    const float r2 = 1 / std::sqrt(2.0f);
    struct Want {
        float gas, brake, turn, d, fx, fz;
    };
    struct Case {
        bool closed;
        Want w[3];
    };
    // Brake is the deceleration to the next point's speed over 10 m/s²: from 20 to 15 m/s in 10 m
    // it is (400 - 225) / 20 = 8.75, hence 0.875. Speeding up gives gas 1, and having no next
    // point gives gas 0.35. Turn is -1 where the next two legs bend to the right, and 1 otherwise
    // in these cases.
    const Case kCases[] = {
        {false,
         {{1, 0, -1, 10, 1, 0},
          {0, 0.875f, 1, 10, 0, 1},  // the point after the next is the last point again
          {0.35f, 0, 1, 0, 0, 1}}},  // open end: no next point
        {true,
         {{1, 0, -1, 10, 1, 0},
          {0, 0.875f, -1, 10, 0, 1},
          {0, (225 - 100) / (2 * std::sqrt(200.0f)) / 10, -1, std::sqrt(200.0f), -r2, -r2}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.closed ? "closed" : "open");
        const AiFile f = read_ok(export_::ai::encode(pts, c.closed));
        ASSERT_EQ(f.count, 3);
        EXPECT_EQ(f.records[0].length, 0.0f);
        EXPECT_EQ(f.records[1].length, 10.0f);
        // The running length stops at the last point; the closing leg of a closed line appears
        // only in that point's distance, not here.
        EXPECT_EQ(f.records[2].length, 20.0f);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const auto& e = f.extra[size_t(i)];
            const Want& w = c.w[i];
            EXPECT_EQ(e[0], pts[size_t(i)].speed);
            EXPECT_EQ(e[1], w.gas);
            EXPECT_NEAR(e[2], w.brake, 1e-6f);
            EXPECT_EQ(e[8], w.turn);
            EXPECT_NEAR(e[12], w.d, 1e-5f);
            EXPECT_NEAR(e[13], w.fx, 1e-6f);
            EXPECT_EQ(e[14], 0.0f);
            EXPECT_NEAR(e[15], w.fz, 1e-6f);
            EXPECT_EQ(e[16], 0.0f);
            EXPECT_EQ(e[17], e[14]);
        }
        // Speed squared over radius: 400 / 50 = 8 m/s², about 0.82 g.
        EXPECT_FLOAT_EQ(f.extra[1][3], 400.0f / 50 / 9.81f);  // lateral g on the 50 m radius
        EXPECT_EQ(f.extra[0][3], 0.0f);                       // radius 0: none
        expect_grid(f, 1);
    }
}

TEST(AiEncode, GradeBrakeAtOnePlaceAndCamberPassThrough) {
    // Two points in the same place dropping from 20 to 10 m/s: full brake.
    const std::vector<AiPoint> same = {point_at({5, 1, 5}, 20), point_at({5, 1, 5}, 10)};
    // With a distance of 0 the deceleration formula would divide by zero, so the slowdown has to
    // be settled as brake 1 without it.
    const AiFile f = read_ok(export_::ai::encode(same, false));
    ASSERT_EQ(f.count, 2);
    EXPECT_EQ(f.extra[0][1], 0.0f);
    EXPECT_EQ(f.extra[0][2], 1.0f);
    EXPECT_EQ(f.extra[0][12], 0.0f);

    // Climbing 3 in 4: the grade is written twice.
    AiPoint a = point_at({0, 0, 0}), b = point_at({4, 3, 0});
    // Deliberately not of unit length, so the checks below would notice if the normal were
    // rescaled on its way into the file.
    a.normal = {0.1f, 0.9f, 0.2f};
    a.camber = -0.05f;
    const AiFile up = read_ok(export_::ai::encode(std::vector<AiPoint>{a, b}, false));
    // The grade is the rise over the sloping length, 3 / 5 = 0.6, not over the 4 m of ground. The
    // length in `records[1]` is that same 5 m.
    EXPECT_FLOAT_EQ(up.extra[0][14], 0.6f);
    EXPECT_FLOAT_EQ(up.extra[0][17], 0.6f);
    EXPECT_EQ(up.extra[0][5], 3.0f);
    EXPECT_EQ(up.extra[0][6], 4.0f);
    EXPECT_EQ(up.extra[0][7], -0.05f);
    EXPECT_EQ(up.extra[0][9], 0.1f);
    EXPECT_EQ(up.extra[0][10], 0.9f);
    EXPECT_EQ(up.extra[0][11], 0.2f);
    EXPECT_EQ(up.records[1].length, 5.0f);
}

TEST(AiEncode, GridMatchesBruteForceNearestPoints) {
    // A fixed seed, so that repeated runs use the same points. The counts of 2, 10 and 11 below
    // sit on both sides of the ten ids a cell can hold.
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> coord(-200, 200);
    struct Case {
        const char* name;
        std::vector<AiPoint> pts;
    };
    auto scattered = [&](size_t count) {
        std::vector<AiPoint> v;
        // Heights vary by up to 20 m either way, which must make no difference to the grid.
        for (size_t i = 0; i < count; ++i) v.push_back(point_at({coord(rng), coord(rng) * 0.1f, coord(rng)}));
        return v;
    };
    std::vector<AiPoint> stacked;  // many equal distances
    // The remainders by 4 and 3 repeat after 12 points, so 40 points share 12 places, three or
    // four in each, and the limit of ten ids can cut through a group of equals.
    for (int i = 0; i < 40; ++i) stacked.push_back(point_at({float(i % 4) * 30, 0, float(i % 3) * 30}));
    std::vector<AiPoint> ring;  // every cell near the centre is nearly equidistant from all
    for (int i = 0; i < 500; ++i) {
        const float a = 2 * num::kPi * float(i) / 500;
        ring.push_back(point_at({300 * std::cos(a), 0, 300 * std::sin(a)}));
    }
    // Sparse but wide: (2500 + 700) / 10 = 320 columns of (1800 + 700) / 10 = 250 cells for two
    // points.
    std::vector<AiPoint> far_pair = {point_at({0, 0, 0}), point_at({2500, 0, -1800})};
    const Case kCases[] = {
        {"2 points", scattered(2)},     {"10 points", scattered(10)}, {"11 points", scattered(11)},
        {"300 points", scattered(300)}, {"stacked", stacked},         {"ring", ring},
        {"far pair", far_pair},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (bool closed : {false, true}) {
            const AiFile f = read_ok(export_::ai::encode(c.pts, closed));
            ASSERT_EQ(size_t(f.count), c.pts.size());
            expect_grid(f, c.pts.size() > 100 ? 3 : 1);
        }
    }
}

TEST(AiEncode, RefusesNonFinitePositionsAndHugeAreas) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();
    struct Case {
        const char* name;
        Vec3 stray;
        const char* error;  // null: accepted
    };
    const char* const kNotFinite = "The AI line has a point without a finite position.";
    const char* const kTooLarge =
        "The track spans too large an area for its AI files; move stray road points back.";
    // What is limited is the area, not the length. The 30 km diagonal needs 3070 × 3070 cells,
    // over nine million, and is refused; the 40 km strip needs only 4070 × 70 = 284,900 and the 5
    // km case 570 × 570 = 324,900, and both pass.
    const Case kCases[] = {
        {"NaN x", {nan, 0, 0}, kNotFinite},
        {"NaN height", {0, nan, 0}, kNotFinite},
        {"infinite z", {0, 0, -inf}, kNotFinite},
        {"1000 km away", {1e6f, 0, 1e6f}, kTooLarge},
        {"beyond the float range apart", {big, 0, 0}, kTooLarge},
        {"30 km away diagonally", {30000, 0, 30000}, kTooLarge},
        {"40 km along a thin strip", {40000, 0, 0}, nullptr},
        {"5 km away", {5000, 0, -5000}, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<AiPoint> pts = {point_at({0, 0, 0}), point_at({10, 0, 0}), point_at(c.stray)};
        // Both ends are finite here, but their difference overflows to infinity, so this must be
        // refused for its size and not as a position that is not finite.
        if (c.name == std::string("beyond the float range apart")) pts[0].pos.x = -big;
        const auto out = export_::ai::encode(pts, true);
        if (c.error) {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), c.error);
        } else {
            const AiFile f = read_ok(out);
            expect_grid(f, 97);
        }
    }
}

// ---------------------------------------------------------------- lines

// Level samples through `pts`, `width` wide, side to the left of travel,
// stations `step` apart.
std::vector<road::Sample> samples_of(const std::vector<Vec3>& pts, const std::vector<float>& widths,
                                     bool closed, float step) {
    // `widths` needs one entry for each point.
    const size_t n = pts.size();
    std::vector<road::Sample> out(n);
    for (size_t i = 0; i < n; ++i) {
        // The tangent runs from the previous to the next point. A closed line wraps round for its
        // neighbours; an open one uses the end point itself, which leaves a one-sided direction
        // there.
        const size_t a = closed ? (i + n - 1) % n : (i == 0 ? 0 : i - 1);
        const size_t b = closed ? (i + 1) % n : (i + 1 == n ? i : i + 1);
        road::Sample& s = out[i];
        s.pos = pts[i];
        s.tangent = num::normalize_or_zero(pts[b] - pts[a]);
        // Travelling east, tangent (1, 0, 0), gives side (0, 0, -1), which is north because z
        // grows to the south. The cross product below then points straight up.
        s.side = num::normalize_or_zero(Vec3{s.tangent.z, 0, -s.tangent.x});
        s.up = num::cross(s.tangent, s.side);
        s.width = widths[i];
        // A nominal station, not a measured one: `step` has to match the real spacing of the
        // points.
        s.s = float(i) * step;
    }
    return out;
}

std::vector<Vec3> arc(float r, float from, float to, size_t count) {
    std::vector<Vec3> pts;
    for (size_t i = 0; i < count; ++i) {
        // Both ends are included, so `count` must be at least 2. A full circle therefore passes
        // 2π(n - 1)/n as its end, or the last point would repeat the first. Angles grow from east
        // towards south.
        const float a = from + (to - from) * float(i) / float(count - 1);
        pts.push_back({r * std::cos(a), 0, r * std::sin(a)});
    }
    return pts;
}

TEST(AiFastLane, EdgesFollowTheOffsetAndSpeedsComeFromTheLine) {
    const size_t n = 400;
    const auto pts = arc(60, 0, 2 * num::kPi * float(n - 1) / float(n), n);
    // The circumference is 377 m, so 400 samples lie 0.94 m apart.
    const auto s = samples_of(pts, std::vector<float>(n, 12), true, 0.94f);
    const racing::Line line = racing::line(s, true);
    const auto fast = export_::ai::fast_lane(s, line, true);
    ASSERT_EQ(fast.size(), n);
    for (size_t i = 0; i < n; ++i) {
        // Offsets count positive to the left of travel: on this 12 m road an offset of -4 leaves
        // 10 m on the left and 2 m on the right.
        EXPECT_EQ(fast[i].left, 6 - line.offsets[i]);
        EXPECT_EQ(fast[i].right, 6 + line.offsets[i]);
        EXPECT_EQ(fast[i].pos, line.points[i]);
        EXPECT_EQ(fast[i].speed, line.speeds[i]);
        EXPECT_EQ(fast[i].radius, line.radii[i]);
        EXPECT_EQ(fast[i].normal, s[i].up);
        EXPECT_EQ(fast[i].camber, 0.0f);
    }
    // The loop turns clockwise on the map, so the line keeps to the right
    // (negative offsets) and nearer the right edge.
    EXPECT_LT(line.offsets[0], -4.0f);
    EXPECT_GT(fast[0].left, fast[0].right);
}

// A closed 200 m circle lap, 2 m wide so the racing line is the centreline,
// clockwise on the map (east towards south); a pit road 15 m outside it from 0.5 to 1.5
// rad, 216 samples, 8 m wide with 30-sample tapers from 3 m to 7 m at each end.
struct PitFixture {
    std::vector<road::Sample> lap, pit;
    PitFixture() {
        // 1257 samples on a circumference of 1256.6 m put neighbours about 1 m apart, so the tests
        // can use sample indices as metres.
        const size_t n = 1257;
        const float step = 2 * num::kPi * 200 / float(n);
        lap = samples_of(arc(200, 0, 2 * num::kPi * float(n - 1) / float(n), n), std::vector<float>(n, 2),
                         true, step);
        std::vector<float> widths(216, 8);
        // Filled from both ends at once, which makes the widths symmetric: samples 0 and 215 are 3
        // m wide, 29 and 186 are 7 m, and 30 to 185 keep 8 m.
        for (size_t i = 0; i < 30; ++i) widths[i] = widths[215 - i] = 3 + 4 * float(i) / 29;
        pit = samples_of(arc(215, 0.5f, 1.5f, 216), widths, false, 215.0f / 215);
    }
    // The pit road drawn the other way round.
    std::vector<road::Sample> reversed() const {
        std::vector<road::Sample> r(pit.rbegin(), pit.rend());
        // Tangent and side both change sign, so their cross product, the up vector, stays right as
        // it is. Stations are counted anew from the new start.
        for (auto& s : r) {
            s.tangent = -s.tangent;
            s.side = -s.side;
            s.s = pit.back().s - s.s;
        }
        return r;
    }
};

size_t nearest_lap_index(const std::vector<road::Sample>& lap, Vec3 p) {
    size_t best = 0;
    for (size_t i = 1; i < lap.size(); ++i) {
        if (num::distance(num::xz(lap[i].pos), num::xz(p)) <
            num::distance(num::xz(lap[best].pos), num::xz(p)))
            best = i;
    }
    return best;
}

TEST(AiPitLane, RunsRoundTheLapDownThePitRoadAndBack) {
    const PitFixture fx;
    const AiFile f = read_ok(export_::ai::pit_lane(fx.lap, true, fx.pit));
    const size_t n = fx.lap.size();
    const size_t entry = nearest_lap_index(fx.lap, fx.pit.front().pos);
    const size_t exit = nearest_lap_index(fx.lap, fx.pit.back().pos);
    ASSERT_LT(entry, exit);
    const size_t start = exit + 40;     // 40 m at ~1 m per sample
    // Left unwrapped so that the loop below can count upwards: the entry is near sample 100 and
    // the exit near 300, so the lap part runs from 340 to 1317, which is sample 60 of the next
    // round.
    const size_t end = entry + n - 40;  // wraps past the start line
    auto pos = [&](size_t i) { return Vec3{f.records[i].x, f.records[i].y, f.records[i].z}; };

    // The lap part, from 40 m after the exit round to 40 m before the entry.
    size_t at = 0;
    for (size_t i = start; i <= end; ++i, ++at) ASSERT_EQ(pos(at), fx.lap[i % n].pos) << i;
    // The connector onto the pit road, then the pit road itself.
    const size_t in = size_t(std::ceil(num::distance(fx.lap[end % n].pos, fx.pit.front().pos))) - 1;
    // The connector's own points exclude both ends and lie at most 1 m apart, hence the length
    // rounded up, less one. `at` carries on from the lap part and keeps walking through the file
    // in the sections below.
    for (size_t i = 0; i < in; ++i, ++at) {
        EXPECT_LT(num::distance(pos(at), fx.pit.front().pos), num::distance(pos(at - 1), fx.pit.front().pos));
        EXPECT_EQ(f.extra[at][5], 1.5f);  // half the pit road's first width
    }
    const auto [first, last] = road::full_width_span(fx.pit);
    for (size_t i = 0; i < fx.pit.size(); ++i, ++at) {
        ASSERT_EQ(pos(at), fx.pit[i].pos) << i;
        EXPECT_EQ(f.extra[at][5], fx.pit[i].width / 2);
        EXPECT_EQ(f.extra[at][6], fx.pit[i].width / 2);
        if (first <= fx.pit[i].s && fx.pit[i].s <= last) {
            EXPECT_EQ(f.extra[at][0], 16.666668f) << i;
        } else if (i >= 27 && i <= 188) {
            // Only the three taper samples next to the full-width stretch on each side are
            // checked, 27 to 29 and 186 to 188.
            EXPECT_GT(f.extra[at][0], 16.67f) << i;  // the tapers run faster
        }
    }
    // The 60 km/h stretch ends where the width falls below 95 percent.
    EXPECT_EQ(fx.pit[30].width, 8.0f);
    EXPECT_LT(fx.pit[29].width, 7.6f);
    EXPECT_EQ(first, fx.pit[30].s);
    // The connector back and the rejoin point at the lap part's start.
    const size_t back = size_t(std::ceil(num::distance(fx.pit.back().pos, fx.lap[start].pos))) - 1;
    at += back;
    ASSERT_EQ(size_t(f.count), at + 1);
    EXPECT_EQ(pos(at), fx.lap[start].pos);
    // Speeds and radii are the line's own, open at both ends.
    EXPECT_EQ(f.extra[0][4], 10000.0f);
    // Speed may rise by at most 6 m/s² (12d is 2 · 6 · d) and fall by at most 10 m/s², so from
    // 16.67 m/s the next point 1 m on can reach about 17.02. The small factor allows for float
    // rounding.
    for (size_t i = 0; i + 1 < size_t(f.count); ++i) {
        const float d = f.extra[i][12], v = f.extra[i][0], u = f.extra[i + 1][0];
        EXPECT_LE(u, std::sqrt(v * v + 12 * d) * 1.00001f) << i;
        EXPECT_LE(v, std::sqrt(u * u + 20 * d) * 1.00001f) << i;
        EXPECT_LE(v, 80.0f);
    }
    expect_grid(f, 7);
}

TEST(AiPitLane, PitRoadDrawnBackwardsIsTurnedRound) {
    const PitFixture fx;
    const auto forward = export_::ai::pit_lane(fx.lap, true, fx.pit);
    const auto backward = export_::ai::pit_lane(fx.lap, true, fx.reversed());
    ASSERT_TRUE(forward && backward);
    // Equality to the byte is possible because the widths are symmetric and the stations are whole
    // metres, so reversing twice restores the samples exactly.
    EXPECT_EQ(*forward, *backward);
}

TEST(AiPitLane, ShortLapsGiveTheEmptyFileAndStrayPitRoadsAreRefused) {
    const PitFixture fx;
    const auto empty = export_::ai::encode({}, false);
    // Below three samples there is no lap to follow, and the result is the plain empty file, not
    // an error.
    for (size_t count : {0, 1, 2}) {
        const std::vector<road::Sample> lap(fx.lap.begin(), fx.lap.begin() + long(count));
        const auto out = export_::ai::pit_lane(lap, true, fx.pit);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, *empty);
    }
    auto stray = fx.pit;
    stray.back().pos = {5e6f, 0, 5e6f};
    const auto refused = export_::ai::pit_lane(fx.lap, true, stray);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "The track spans too large an area for its AI files; move stray road points back.");
    stray.back().pos.x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(export_::ai::pit_lane(fx.lap, true, stray));
    // Far above the lap: the ground rectangle is small, the connector is not.
    stray.back().pos = fx.pit.back().pos + Vec3{0, 1e30f, 0};
    // At about 1 m per point a connector 1e30 m long could not be built, so its length has to be
    // refused before any points are made; the grid's area alone would not show it.
    const auto lifted = export_::ai::pit_lane(fx.lap, true, stray);
    ASSERT_FALSE(lifted);
    EXPECT_EQ(lifted.error(), refused.error());
}

TEST(AiPitLane, OpenLapClampsToItsEnds) {
    // An open 600 m straight lap with a pit road beside its middle.
    std::vector<Vec3> line, beside;
    for (int i = 0; i < 600; ++i) line.push_back({float(i), 0, 0});
    for (int i = 200; i <= 400; ++i) beside.push_back({float(i), 0, -20});
    const auto lap = samples_of(line, std::vector<float>(line.size(), 10), false, 1);
    const auto pit = samples_of(beside, std::vector<float>(beside.size(), 6), false, 1);
    const AiFile f = read_ok(export_::ai::pit_lane(lap, false, pit));
    // From 40 m after the exit the lap part is one point (the entry lies behind).
    EXPECT_EQ(f.records[0].x, 440.0f);
    EXPECT_EQ(f.records[0].z, 0.0f);
    // The exit is at x = 400, so the lap part starts at 440, while 40 m before the entry is 160.
    // An open lap cannot wrap round to it, so the lap part stays at its start, and the rejoin
    // point lands on the same place.
    EXPECT_EQ(f.records.back().x, 440.0f);
    expect_grid(f, 5);
}

// ---------------------------------------------------------------- reference tracks

TEST(AiReferenceTracks, EveryLayoutGetsFilesTheReaderAccepts) {
    for (const auto& t : reference::kTracks) {
        SCOPED_TRACE(t.file);
        const auto loaded = doc::load(std::filesystem::path(VORBELL_TEST_DATA) / t.file);
        ASSERT_TRUE(loaded) << loaded.error();
        const doc::Doc& d = *loaded;
        const auto samples = export_::track::sample_roads(d.roads);
        // Points into `samples`, which runs parallel to `d.roads`, so `samples` must stay
        // unchanged while it is used. The first pit road with at least two points serves all
        // layouts.
        const std::vector<road::Sample>* pit = nullptr;
        for (size_t r = 0; r < d.roads.size(); ++r) {
            if (d.roads[r].kind == doc::RoadKind::Pit && d.roads[r].points.size() >= 2) {
                pit = &samples[r];
                break;
            }
        }
        // A document without layouts is still tried once, through `d.layout(0)`.
        const size_t layouts = std::max<size_t>(1, d.layouts.size());
        for (size_t li = 0; li < layouts; ++li) {
            const doc::Layout layout = d.layout(li);
            SCOPED_TRACE(layout.name);
            const auto l = lap::lap(d, samples, layout);
            ASSERT_TRUE(l) << l.error();
            // The last sample of a closed lap is left out, as the closed line wraps from its end
            // to its start by itself; keeping it would add a point to the loop.
            const std::span<const road::Sample> s(l->samples.data(), l->samples.size() - (l->closed ? 1 : 0));
            const racing::Line line = racing::line(s, l->closed);
            ASSERT_EQ(line.points.size(), s.size());
            const auto fast = export_::ai::fast_lane(s, line, l->closed);
            const AiFile f = read_ok(export_::ai::encode(fast, l->closed));
            ASSERT_EQ(size_t(f.count), s.size());
            for (size_t i = 0; i < s.size(); ++i) {
                ASSERT_EQ(f.records[i].x, line.points[i].x);
                ASSERT_EQ(f.records[i].z, line.points[i].z);
                ASSERT_NEAR(f.extra[i][5] + f.extra[i][6], s[i].width, 1e-4f);
                ASSERT_GE(std::fmin(f.extra[i][5], f.extra[i][6]), 1.0f - 1e-4f);  // 1 m inside each edge
                ASSERT_GT(f.extra[i][0], 5.0f);
                ASSERT_LE(f.extra[i][0], 80.0f);
                if (i > 0) {
                    // Running lengths may stand still but must not go backwards.
                    ASSERT_GE(f.records[i].length, f.records[i - 1].length);
                }
            }
            expect_grid(f, 9);

            if (!layout.pit_lane || !pit || pit->size() < 2) continue;
            const AiFile p = read_ok(export_::ai::pit_lane(s, l->closed, *pit));
            // The file holds the whole pit road plus at least part of the lap, so it must have
            // more points than the pit road alone.
            ASSERT_GT(p.count, int32_t(pit->size()));
            size_t slow = 0;
            // Adds 1 for each point at exactly the 60 km/h float. More than half the pit road must
            // hold that speed, which leaves room for tapers at its ends.
            for (const auto& e : p.extra) slow += e[0] == 16.666668f;
            EXPECT_GT(slow, pit->size() / 2);
            expect_grid(p, 9);
        }
    }
}

}  // namespace
