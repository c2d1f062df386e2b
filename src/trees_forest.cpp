// The forest of a document: placement on a jittered candidate grid, road
// bands, keep-outs and the cap; tile meshes with two levels of detail; trunk
// colliders; the tree-density brush.
#include "trees.hpp"

#include "assets.hpp"
#include "road.hpp"
#include "section.hpp"
#include "workers.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace trees {

namespace {

constexpr float kTau = 2.0f * num::kPi;
constexpr float kRoadMarginM = 5.0f;
constexpr float kPropMarginM = 2.0f;
constexpr float kWideBandM = 300.0f;
constexpr float kNearBandM = 120.0f;
constexpr float kFullDensity = 250.0f;  // trees per hectare of a full candidate grid
constexpr float kNearFarM = 250.0f;
constexpr float kPictureFarM = 3000.0f;
// Keep-outs wider than this are tested one by one rather than through the
// cell hash, so one huge circle cannot widen the search for every candidate.
constexpr float kWideKeepOutM = 100.0f;

constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

int32_t band_cell(float v) {
    return num::floor_to<int32_t>(v / kBandCellM);
}

// The centre of 25 m cell (cx, cz) lies within `dist` of p.
bool centre_within(int64_t cx, int64_t cz, Vec2 p, float dist) {
    const float dx = (float(cx) + 0.5f) * kBandCellM - p.x;
    const float dz = (float(cz) + 0.5f) * kBandCellM - p.z;
    return std::sqrt(dx * dx + dz * dz) <= dist;
}

// Sorted by row, then first cell; merges overlapping and touching runs.
std::vector<Band::Run> merged(std::vector<Band::Run> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Band::Run& a, const Band::Run& b) { return a.z != b.z ? a.z < b.z : a.x0 < b.x0; });
    std::vector<Band::Run> out;
    for (const Band::Run& r : runs) {
        if (!out.empty() && out.back().z == r.z && int64_t(r.x0) <= int64_t(out.back().x1) + 1)
            out.back().x1 = std::max(out.back().x1, r.x1);
        else
            out.push_back(r);
    }
    return out;
}

// The runs of one row of a band.
std::span<const Band::Run> row_runs(const Band& b, int64_t z) {
    auto lo = std::lower_bound(b.runs.begin(), b.runs.end(), z,
                               [](const Band::Run& r, int64_t zz) { return int64_t(r.z) < zz; });
    auto hi = std::upper_bound(lo, b.runs.end(), z,
                               [](int64_t zz, const Band::Run& r) { return zz < int64_t(r.z); });
    return {lo, hi};
}

uint64_t pack(int64_t x, int64_t z) {
    // note: flipping the sign bits makes the unsigned order that of (z, x) as signed values.
    return (uint64_t(uint32_t(int32_t(z)) ^ 0x80000000u) << 32) | (uint32_t(int32_t(x)) ^ 0x80000000u);
}

// The keep-out circles behind a 25 m cell hash.
struct KeepOuts {
    std::vector<Vec2> centre;
    std::vector<float> radius;
    std::vector<int32_t> kx, kz;  // cell of each circle's centre
    std::vector<uint64_t> keys;   // sorted distinct cells of the narrow circles
    std::vector<uint32_t> start;  // keys.size() + 1 offsets into `items`
    std::vector<uint32_t> items;  // narrow circles grouped by cell
    std::vector<uint32_t> wide;   // circles tested one by one
    int64_t reach = 0;            // cells searched around a candidate
    int64_t scan = 0;             // cells searched in the hash

    void add(Vec2 c, float r) {
        centre.push_back(c);
        radius.push_back(r);
    }

    void index() {
        float rmax = 0, rnarrow = 0;
        std::vector<std::pair<uint64_t, uint32_t>> cells;
        for (size_t i = 0; i < centre.size(); ++i) {
            kx.push_back(band_cell(centre[i].x));
            kz.push_back(band_cell(centre[i].z));
            const float r = radius[i];
            if (std::isnan(r)) continue;  // never holds a point
            rmax = std::fmax(rmax, r);
            if (r > kWideKeepOutM) {
                wide.push_back(uint32_t(i));
            } else {
                rnarrow = std::fmax(rnarrow, r);
                cells.emplace_back(pack(kx[i], kz[i]), uint32_t(i));
            }
        }
        reach = num::ceil_to<int64_t>(rmax / kBandCellM);
        const int64_t narrow = num::ceil_to<int64_t>(rnarrow / kBandCellM);
        // note: one cell more than the narrow circles need keeps a circle whose
        // centre rounds into the next cell within the search, as it is with
        // the full reach.
        scan = wide.empty() ? reach : std::min(narrow + 1, reach);
        std::sort(cells.begin(), cells.end());
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i == 0 || cells[i].first != cells[i - 1].first) {
                keys.push_back(cells[i].first);
                start.push_back(uint32_t(i));
            }
            items.push_back(cells[i].second);
        }
        start.push_back(uint32_t(items.size()));
    }

    bool holds(uint32_t i, float px, float pz) const {
        const float dx = centre[i].x - px, dz = centre[i].z - pz;
        return std::sqrt(dx * dx + dz * dz) <= radius[i];
    }

    // Some circle whose cell lies within `reach` cells of (cx, cz) holds the point.
    bool hit(float px, float pz, int32_t cx, int32_t cz) const {
        assert(scan <= num::ceil_to<int64_t>(kWideKeepOutM / kBandCellM) + 1);
        for (int64_t dz = -scan; dz <= scan; ++dz) {
            const int64_t row = int64_t(cz) + dz;
            if (row < kMin32 || row > kMax32) continue;
            const uint64_t lo = pack(std::max(int64_t(cx) - scan, kMin32), row);
            const uint64_t hi = pack(std::min(int64_t(cx) + scan, kMax32), row);
            for (auto it = std::lower_bound(keys.begin(), keys.end(), lo); it != keys.end() && *it <= hi;
                 ++it) {
                const size_t k = size_t(it - keys.begin());
                for (uint32_t j = start[k]; j < start[k + 1]; ++j)
                    if (holds(items[j], px, pz)) return true;
            }
        }
        for (uint32_t i : wide) {
            if (std::llabs(int64_t(kx[i]) - cx) > reach || std::llabs(int64_t(kz[i]) - cz) > reach) continue;
            if (holds(i, px, pz)) return true;
        }
        return false;
    }
};

// The painted density grid, read by its nearest cell; cells past its data read 0.
struct Painted {
    const grid::TreeDensity* g = nullptr;

    uint8_t max_byte() const {
        if (!g || g->data.empty()) return 0;
        return *std::max_element(g->data.begin(), g->data.end());
    }

    float at(float px, float pz) const {
        if (!g || g->nx == 0 || g->nz == 0) return 0;
        const uint64_t i = std::min(num::nint<uint64_t>((px - g->origin.x) / g->spacing), g->nx - 1);
        const uint64_t j = std::min(num::nint<uint64_t>((pz - g->origin.z) / g->spacing), g->nz - 1);
        // note: a grid made in memory need not hold nx * nz cells; test without overflow.
        const uint64_t n = g->data.size();
        if (i >= n || j > (n - 1 - i) / g->nx) return 0;
        return float(g->data[j * g->nx + i]) * kFullDensity / 255.0f;
    }
};

float draw(uint64_t cell_state, uint64_t k) {
    return SplitMix64::to_unit(SplitMix64::mix(cell_state + k * SplitMix64::kGamma));
}

// A candidate that passed thinning and the keep-outs.
struct Survivor {
    float px = 0, pz = 0;
    uint64_t state = 0;
    int32_t kx = 0, kz = 0;
};

struct Placement {
    const terrain::Heightfield& hf;
    const doc::Trees& settings;
    Painted painted;
    KeepOuts keep;
    Band wide, near;
    bool painted_any = false;

    // Calls f(survivor) for every surviving candidate in row-major order
    // until f returns false.
    template <class F>
    void visit(F&& f) const {
        const float ox = hf.origin.x, oz = hf.origin.z;
        const float xmax = ox + float(hf.nx - 1) * hf.spacing, zmax = oz + float(hf.nz - 1) * hf.spacing;
        // note: the last cell is ceil - 1, taken without wrapping at a saturated ceil.
        auto last = [](float v) { return std::max(num::ceil_to<int64_t>(v / kCandidateM), kMin64 + 1) - 1; };
        const int64_t ix0 = num::floor_to<int64_t>(ox / kCandidateM), ix1 = last(xmax);
        int64_t iz0 = num::floor_to<int64_t>(oz / kCandidateM), iz1 = last(zmax);
        const float per_ha = std::fmax(settings.per_ha, 0.0f);
        if (!painted_any) {
            // note: nothing grows outside the 300 m band then; rows and
            // columns far from it are skipped (padded by a cell, so no
            // candidate that could grow is missed).
            const double zb0 = double(wide.runs.front().z) * kBandCellM,
                         zb1 = (double(wide.runs.back().z) + 1) * kBandCellM;
            iz0 = std::max(iz0, num::floor_to<int64_t>(zb0 / kCandidateM) - 2);
            iz1 = std::min(iz1, num::ceil_to<int64_t>(zb1 / kCandidateM) + 2);
        }
        std::vector<std::pair<int64_t, int64_t>> spans;
        for (int64_t iz = iz0; iz <= iz1; ++iz) {
            const uint64_t row_state = uint64_t(iz) * 0xC2B2AE3D27D4EB4Full ^ settings.seed;
            spans.clear();
            if (painted_any) {
                spans.emplace_back(ix0, ix1);
            } else {
                const int64_t r0 = num::floor_to<int64_t>(double(iz) * kCandidateM / kBandCellM) - 1;
                const int64_t r1 = num::floor_to<int64_t>(double(iz + 1) * kCandidateM / kBandCellM) + 1;
                for (int64_t r = r0; r <= r1; ++r)
                    for (const Band::Run& run : row_runs(wide, r))
                        spans.emplace_back(
                            std::max(ix0,
                                     num::floor_to<int64_t>(double(run.x0) * kBandCellM / kCandidateM) - 1),
                            std::min(
                                ix1,
                                num::ceil_to<int64_t>((double(run.x1) + 1) * kBandCellM / kCandidateM) + 1));
                std::sort(spans.begin(), spans.end());
            }
            int64_t next = kMin64;  // first column not yet visited in this row
            for (auto [a, b] : spans) {
                for (int64_t ix = std::max(a, next); ix <= b; ++ix) {
                    const uint64_t s = uint64_t(ix) * SplitMix64::kGamma ^ row_state;
                    const float px = (float(ix) + draw(s, 1)) * kCandidateM;
                    const float pz = (float(iz) + draw(s, 2)) * kCandidateM;
                    if (!(px >= ox && px <= xmax && pz >= oz && pz <= zmax)) continue;
                    const int32_t kx = band_cell(px), kz = band_cell(pz);
                    const float base = per_ha > 0 && wide.contains(kx, kz) ? per_ha : 0.0f;
                    const float density = std::fmax(base, painted.at(px, pz));
                    if (!(kFullDensity * draw(s, 7) < density)) continue;
                    if (keep.hit(px, pz, kx, kz)) continue;
                    if (!f(Survivor{px, pz, s, kx, kz})) return;
                }
                next = std::max(next, b + 1);
            }
        }
    }

    TreeInst tree(const Survivor& c) const {
        const std::array<float, 3>& mix = settings.mix;
        const float total = std::fmax(mix[0] + mix[1] + mix[2], 1e-6f);
        const float t0 = mix[0] / total, t1 = t0 + mix[1] / total;
        const float d3 = draw(c.state, 3);
        TreeInst t;
        t.species = d3 < t0 ? Species::Pine : d3 < t1 ? Species::Broadleaf : Species::Bush;
        t.variant = num::floor_to<uint32_t>(4.0f * draw(c.state, 4)) & 3;
        t.pos = {c.px, hf.height_at(c.px, c.pz) - 0.1f, c.pz};
        t.yaw = kTau * draw(c.state, 5);
        t.scale = 0.8f + 0.45f * draw(c.state, 6);
        t.near = near.contains(c.kx, c.kz);
        return t;
    }
};

uint32_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Materials of the forest, by a small id: equal ids are equal materials.
struct Materials {
    std::vector<material::Mat> mats;
    static constexpr size_t kBarkPine = 0, kBarkBirch = 1, kFoliagePine = 2, kFoliageBroad = 3, kPicture = 4;

    Materials() {
        mats.push_back(material::Mat::asset("bark_pine"));
        mats.push_back(material::Mat::asset("bark_birch"));
        for (std::string_view key : {"foliage_pine", "foliage_broad"})
            mats.push_back(
                {material::Mat::Simple{{std::string(key), assets::color(key), true}, std::nullopt, true}});
        for (size_t k = 0; k < 12; ++k) {
            const Species s = Species(k / 4);
            const uint32_t v = uint32_t(k % 4);
            std::string name = "impostor_" + std::string(trees::name(s)) + "_" + std::to_string(v);
            mats.push_back(
                {material::Mat::Simple{{std::move(name), impostor(s, v), true}, std::nullopt, true}});
        }
    }
    static size_t bark(Species s) { return s == Species::Pine ? kBarkPine : kBarkBirch; }
    static size_t foliage(Species s) { return s == Species::Pine ? kFoliagePine : kFoliageBroad; }
    static size_t picture(const TreeInst& t) { return kPicture + size_t(t.species) * 4 + (t.variant & 3); }
};

struct Batch {
    size_t mat = 0;
    std::array<float, 2> lod{};
    mesh::Mesh mesh;
    size_t vertices = 0, indices = 0;  // what the batch will hold
};

Batch& batch(std::vector<Batch>& list, size_t mat, std::array<float, 2> lod) {
    for (Batch& b : list)
        if (b.mat == mat && b.lod == lod) return b;
    list.push_back({mat, lod, {}});
    return list.back();
}

// A tree's placement: the turn by its yaw about y, then scale and foot.
struct Place {
    float c, s, scale;
    Vec3 foot;
    explicit Place(const TreeInst& t) : c(std::cos(t.yaw)), s(std::sin(t.yaw)), scale(t.scale), foot(t.pos) {}
    Vec3 turn(Vec3 p) const { return {p.x * c + p.z * s, p.y, -p.x * s + p.z * c}; }
    mesh::Vertex operator()(const mesh::Vertex& v) const {
        return {turn(v.pos) * scale + foot, turn(v.normal), {v.uv[0], v.uv[1]}, turn(v.tangent)};
    }
};

// The model's mesh placed by the tree, appended to `out`.
void append_placed(mesh::Mesh& out, const mesh::Mesh& m, const TreeInst& t) {
    const Place place(t);
    const uint32_t base = uint32_t(out.vertices.size());
    for (const mesh::Vertex& v : m.vertices) out.vertices.push_back(place(v));
    for (uint32_t i : m.indices) out.indices.push_back(i + base);
}

}  // namespace

bool Band::contains(int32_t x, int32_t z) const {
    auto it = std::upper_bound(runs.begin(), runs.end(), std::pair{z, x},
                               [](std::pair<int32_t, int32_t> k, const Run& r) {
                                   return k.first != r.z ? k.first < r.z : k.second < r.x0;
                               });
    if (it == runs.begin()) return false;
    --it;
    return it->z == z && x <= it->x1;
}

Band band(std::span<const Vec2> points, float distance) {
    Band out;
    if (!(distance >= 0)) return out;
    assert(std::isfinite(distance));
    const int64_t reach = num::ceil_to<int64_t>(distance / kBandCellM);
    std::unordered_map<int64_t, std::vector<Band::Run>> rows;
    for (const Vec2 p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.z)) continue;
        const int64_t cx = band_cell(p.x), cz = band_cell(p.z);
        const int64_t lo_lim = cx - reach, hi_lim = cx + reach;
        // The column whose centre is nearest the point: within the band of
        // a row, the cells form one run around it.
        int64_t mid = cx;
        float best = std::fabs((float(cx) + 0.5f) * kBandCellM - p.x);
        for (int64_t c : {cx - 1, cx + 1}) {
            const float gap = std::fabs((float(c) + 0.5f) * kBandCellM - p.x);
            if (c >= lo_lim && c <= hi_lim && gap < best) mid = c, best = gap;
        }
        for (int64_t row = cz - reach; row <= cz + reach; ++row) {
            if (row < kMin32 || row > kMax32) continue;
            auto in = [&](int64_t c) { return centre_within(c, row, p, distance); };
            if (!in(mid)) continue;
            const float fz = (float(row) + 0.5f) * kBandCellM - p.z;
            const float half = std::sqrt(std::fmax(distance * distance - fz * fz, 0.0f));
            int64_t hi = num::clamp(num::floor_to<int64_t>((p.x + half) / kBandCellM - 0.5f), mid, hi_lim);
            while (hi > mid && !in(hi)) --hi;
            while (hi < hi_lim && in(hi + 1)) ++hi;
            int64_t lo = num::clamp(num::ceil_to<int64_t>((p.x - half) / kBandCellM - 0.5f), lo_lim, mid);
            while (lo < mid && !in(lo)) ++lo;
            while (lo > lo_lim && in(lo - 1)) --lo;
            lo = std::max(lo, kMin32);
            hi = std::min(hi, kMax32);
            if (lo > hi) continue;
            std::vector<Band::Run>& list = rows[row];
            const Band::Run run{int32_t(row), int32_t(lo), int32_t(hi)};
            // note: neighbouring points mostly repeat the last run of a row.
            if (!list.empty() && lo <= int64_t(list.back().x1) + 1 && int64_t(list.back().x0) <= hi + 1) {
                list.back().x0 = std::min(list.back().x0, run.x0);
                list.back().x1 = std::max(list.back().x1, run.x1);
            } else {
                list.push_back(run);
            }
        }
    }
    std::vector<Band::Run> all;
    for (auto& [row, list] : rows) all.insert(all.end(), list.begin(), list.end());
    out.runs = merged(std::move(all));
    return out;
}

std::vector<TreeInst> forest(const terrain::Heightfield& hf, const std::vector<doc::Road>& roads,
                             const doc::Trees& settings, const grid::TreeDensity* density,
                             std::span<const props::KeepOut> keep_outs) {
    return forest_capped(hf, roads, settings, density, keep_outs, kMaxTrees);
}

std::vector<TreeInst> forest_capped(const terrain::Heightfield& hf, const std::vector<doc::Road>& roads,
                                    const doc::Trees& settings, const grid::TreeDensity* density,
                                    std::span<const props::KeepOut> keep_outs, size_t max_trees) {
    if (hf.nx < 2 || hf.nz < 2 || hf.heights.size() != hf.nx * hf.nz) return {};
    const float xmax = hf.origin.x + float(hf.nx - 1) * hf.spacing;
    const float zmax = hf.origin.z + float(hf.nz - 1) * hf.spacing;
    if (!(hf.spacing > 0) || !std::isfinite(xmax) || !std::isfinite(zmax) || !std::isfinite(hf.origin.x) ||
        !std::isfinite(hf.origin.z))
        return {};

    Placement pl{hf, settings, Painted{density}, {}, {}, {}};
    const float painted_max = float(pl.painted.max_byte()) / 255.0f * kFullDensity;
    // note: a per_ha that is not a number counts as none.
    if (!(std::fmax(settings.per_ha, painted_max) > 0)) return {};
    pl.painted_any = painted_max > 0;

    std::vector<Vec2> points;
    for (const doc::Road& road : roads) {
        const std::vector<road::Sample> samples = road::sample(road, 1.0f);
        const std::vector<float> edges = section::outer_edges(road, samples);
        const size_t n = std::min(samples.size(), edges.size());
        for (size_t i = 0; i < n; ++i) {
            points.push_back(num::xz(samples[i].pos));
            pl.keep.add(points.back(), edges[i] + kRoadMarginM);
        }
    }
    for (const props::KeepOut& k : keep_outs) pl.keep.add(k.centre, k.radius + kPropMarginM);
    pl.keep.index();
    pl.wide = band(points, kWideBandM);
    pl.near = band(points, kNearBandM);
    if (!pl.painted_any && pl.wide.empty()) return {};

    // note: the cap needs the count of all placed trees, so a first pass
    // counts them and keeps trees only up to the cap; a forest over the cap
    // is chosen in a second pass. Memory stays within the cap however dense
    // or large the forest would be.
    std::vector<TreeInst> out;
    size_t n = 0;
    pl.visit([&](const Survivor& c) {
        if (++n <= max_trees) out.push_back(pl.tree(c));
        return true;
    });
    if (n <= max_trees) return out;
    out.clear();
    const float keep = float(max_trees) / float(n);
    pl.visit([&](const Survivor& c) {
        const uint64_t key = uint64_t(float_bits(c.px)) << 32 | float_bits(c.pz);
        if (SplitMix64::to_unit(SplitMix64::mix((key ^ settings.seed) + SplitMix64::kGamma)) < keep)
            out.push_back(pl.tree(c));
        return out.size() < max_trees;
    });
    return out;
}

mesh::Vertex placed(const mesh::Vertex& v, const TreeInst& t) {
    return Place(t)(v);
}

void impostor_quads(mesh::Mesh& m, const TreeInst& t, const TreeModel& model) {
    const float w = std::fmax(model.radius, 0.25f * model.height) * t.scale;
    const Vec3 rise{0, 4.0f * w, 0};
    for (float psi : {t.yaw, t.yaw + num::kPi / 2.0f}) {
        const Vec3 side{std::cos(psi), 0, std::sin(psi)};
        const Vec3 face{std::sin(psi), 0, -std::cos(psi)};
        const Vec3 c0 = t.pos - side * w, c1 = t.pos + side * w, c2 = c1 + rise, c3 = c0 + rise;
        const uint32_t a = uint32_t(m.vertices.size());
        for (Vec3 f : {face, -face}) {
            const Vec3 n = num::normalize_or_zero(f + Vec3{0, 0.8f, 0});
            m.vertices.push_back({c0, n, {0, 1}, side});
            m.vertices.push_back({c1, n, {1, 1}, side});
            m.vertices.push_back({c2, n, {1, 0}, side});
            m.vertices.push_back({c3, n, {0, 0}, side});
        }
        m.indices.insert(m.indices.end(), {a, a + 1, a + 2, a, a + 2, a + 3});
        m.indices.insert(m.indices.end(), {a + 4, a + 6, a + 5, a + 4, a + 7, a + 6});
    }
}

std::vector<TileMesh> tile_meshes(std::span<const TreeInst> trees) {
    std::vector<TileMesh> out;
    if (trees.empty()) return out;
    const Materials mats;
    struct Keyed {
        int32_t tx, tz;
        uint32_t i;
    };
    std::vector<Keyed> order;
    order.reserve(trees.size());
    for (size_t i = 0; i < trees.size(); ++i)
        order.push_back({num::floor_to<int32_t>(trees[i].pos.x / kTileM),
                         num::floor_to<int32_t>(trees[i].pos.z / kTileM), uint32_t(i)});
    std::stable_sort(order.begin(), order.end(),
                     [](const Keyed& a, const Keyed& b) { return a.tx != b.tx ? a.tx < b.tx : a.tz < b.tz; });

    // The tiles as ranges of `order`.
    std::vector<std::pair<size_t, size_t>> tiles;
    for (size_t first = 0; first < order.size();) {
        size_t last = first;
        while (last < order.size() && order[last].tx == order[first].tx && order[last].tz == order[first].tz)
            ++last;
        tiles.push_back({first, last});
        first = last;
    }
    // note: each tile's meshes depend on its own trees alone, so the tiles are
    // made side by side and joined in tile order.
    std::vector<std::vector<TileMesh>> made(tiles.size());
    workers::for_each(tiles.size(), workers::count(tiles.size()), [&](size_t tile, size_t) {
        const size_t first = tiles[tile].first, last = tiles[tile].second;
        std::vector<Batch> batches;
        // note: a first walk sizes every batch, so each mesh is allocated
        // once (near geometry runs to a hundred megabytes per forest).
        for (int fill = 0; fill < 2; ++fill) {
            for (size_t k = first; k < last; ++k) {
                const TreeInst& t = trees[order[k].i];
                const std::shared_ptr<const TreeModel> model = tree_model(t.species, t.variant);
                auto add = [&](size_t mat, std::array<float, 2> lod, const mesh::Mesh* part) {
                    Batch& b = batch(batches, mat, lod);
                    if (fill == 0) {
                        b.vertices += part ? part->vertices.size() : 16;
                        b.indices += part ? part->indices.size() : 24;
                    } else if (part) {
                        append_placed(b.mesh, *part, t);
                    } else {
                        impostor_quads(b.mesh, t, *model);
                    }
                };
                if (t.near) {
                    add(Materials::bark(t.species), {0, kNearFarM}, &model->bark);
                    add(Materials::foliage(t.species), {0, kNearFarM}, &model->foliage);
                    add(Materials::picture(t), {kNearFarM, kPictureFarM}, nullptr);
                } else {
                    add(Materials::picture(t), {0, kPictureFarM}, nullptr);
                }
            }
            if (fill == 0)
                for (Batch& b : batches) {
                    b.mesh.vertices.reserve(b.vertices);
                    b.mesh.indices.reserve(b.indices);
                }
        }
        for (Batch& b : batches)
            if (!b.mesh.indices.empty()) made[tile].push_back({std::move(b.mesh), mats.mats[b.mat], b.lod});
    });
    for (std::vector<TileMesh>& tile : made)
        for (TileMesh& t : tile) out.push_back(std::move(t));
    return out;
}

std::vector<Trunk> trunks(std::span<const TreeInst> trees) {
    std::vector<Trunk> out;
    for (const TreeInst& t : trees) {
        if (t.species == Species::Bush) continue;
        const float r = (t.species == Species::Pine ? 0.28f : 0.3f) * t.scale;
        out.push_back({num::xz(t.pos), r});
    }
    return out;
}

mesh::Mesh trunk_colliders(std::span<const TreeInst> trees) {
    mesh::Mesh m;
    for (const TreeInst& t : trees) {
        if (t.species == Species::Bush) continue;
        const float r = (t.species == Species::Pine ? 0.28f : 0.3f) * t.scale;
        tube(m, {t.pos.x, t.pos.y - 0.5f, t.pos.z}, {t.pos.x, t.pos.y + 3.0f, t.pos.z}, 8, r, r, 0);
    }
    return m;
}

void forest_dab(grid::TreeDensity& g, uint8_t target, Vec2 centre, float radius, float strength, float dt) {
    // note: a grid made in memory may claim more cells than it holds; the
    // search would walk every claimed cell, so such a grid is left alone.
    if (g.nx == 0 || g.nz == 0 || g.nx > g.data.size() / g.nz) return;
    for (auto [index, d] : g.within(centre.x, centre.z, radius)) {
        if (index >= g.data.size()) continue;
        const float t = 1.0f - d / radius;
        float w = (3.0f - 2.0f * t) * t * t * strength * dt;
        // note: a zero radius gives 0/0 at the centre; such a weight changes nothing.
        w = w > 0 ? (w < 1 ? w : 1.0f) : 0.0f;
        const float cur = float(g.data[index]);
        g.data[index] =
            num::sat<uint8_t>(num::clamp(num::round(cur + (float(target) - cur) * w), 0.0f, 255.0f));
    }
}

}  // namespace trees
