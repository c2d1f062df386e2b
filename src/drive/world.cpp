// Collision world: pieces into ground triangles and walls, cell lists, and
// the ground query.
#include "drive/world.hpp"

#include "ground.hpp"
#include "props.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <optional>

namespace drive::world {

namespace {

// The code of a piece's key; none for "WALL" and for keys that add nothing.
std::optional<uint8_t> ground_code(std::string_view key) {
    if (key == "ROAD") return kRoad;
    if (key == "KERB") return kKerb;
    if (key == "GRASS") return kGrass;
    if (key == "SAND") return kSand;
    return std::nullopt;
}

}  // namespace

Cell cell_of(float x, float z) {
    // Rounds down instead of towards zero, so the cells on both sides of the axis stay apart: a
    // point just below 0 falls in cell -1.
    return {num::floor_to<int32_t>(x / kCellM), num::floor_to<int32_t>(z / kCellM)};
}

Cell coarse_cell_of(float x, float z) {
    return {num::floor_to<int32_t>(x / kCoarseCellM), num::floor_to<int32_t>(z / kCoarseCellM)};
}

namespace {

// Returns a view into the map's own list, valid only while the map is unchanged. A cell without an
// entry gives an empty span.
std::span<const uint32_t> find(const CellMap& grid, Cell c) {
    const auto it = grid.find(c);
    if (it == grid.end()) return {};
    return it->second;
}

// Refuses items with a bound that is not finite or with a side over kMaxItemM, which would
// otherwise fill a huge number of cells. A refused item is left out of the world altogether.
bool listable(float min_x, float min_z, float max_x, float max_z) {
    if (!std::isfinite(min_x) || !std::isfinite(min_z) || !std::isfinite(max_x) || !std::isfinite(max_z))
        return false;
    return !(max_x - min_x > kMaxItemM || max_z - min_z > kMaxItemM);
}

// Appends `index` to the cells lo..hi, x outer and z inner.
void list(CellMap& grid, uint32_t index, Cell lo, Cell hi) {
    // note: 64-bit counters, since a cell may saturate at the 32-bit limit.
    for (int64_t ix = lo.x; ix <= hi.x; ++ix)
        for (int64_t iz = lo.z; iz <= hi.z; ++iz) grid[Cell{int32_t(ix), int32_t(iz)}].push_back(index);
}

}  // namespace

std::span<const uint32_t> at(const CellMap& grid, float x, float z) {
    return find(grid, cell_of(x, z));
}

AtPoint at(const CellGrid& grid, float x, float z) {
    AtPoint out{at(grid.fine, x, z), {}};
    if (!grid.coarse.empty()) out.coarse = find(grid.coarse, coarse_cell_of(x, z));
    return out;
}

// Gathers each item once, in rising index order, from all cells that the box lo..hi touches in
// both grids. out is cleared first, so a buffer can be reused between calls.
void near(const CellGrid& grid, Vec2 lo, Vec2 hi, std::vector<uint32_t>& out) {
    out.clear();
    const Cell c0 = cell_of(lo.x, lo.z), c1 = cell_of(hi.x, hi.z);
    // A box spanning more than 17 fine cells along an axis yields an empty result. The difference
    // is taken in 64 bits, as the cell numbers may sit at opposite 32-bit limits.
    if (int64_t(c1.x) - c0.x > 16 || int64_t(c1.z) - c0.z > 16) return;
    for (int64_t ix = c0.x; ix <= c1.x; ++ix)
        for (int64_t iz = c0.z; iz <= c1.z; ++iz) {
            const auto cell = find(grid.fine, Cell{int32_t(ix), int32_t(iz)});
            out.insert(out.end(), cell.begin(), cell.end());
        }
    if (!grid.coarse.empty()) {
        const Cell k0 = coarse_cell_of(lo.x, lo.z), k1 = coarse_cell_of(hi.x, hi.z);
        for (int64_t ix = k0.x; ix <= k1.x; ++ix)
            for (int64_t iz = k0.z; iz <= k1.z; ++iz) {
                const auto cell = find(grid.coarse, Cell{int32_t(ix), int32_t(iz)});
                out.insert(out.end(), cell.begin(), cell.end());
            }
    }
    // An item is listed in every cell that its bounds touch, so it can turn up many times; unique
    // removes only neighbours and needs the sort.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool insert(CellMap& grid, uint32_t index, float min_x, float min_z, float max_x, float max_z) {
    if (!listable(min_x, min_z, max_x, max_z)) return false;
    list(grid, index, cell_of(min_x, min_z), cell_of(max_x, max_z));
    return true;
}

bool insert(CellGrid& grid, uint32_t index, float min_x, float min_z, float max_x, float max_z) {
    if (!listable(min_x, min_z, max_x, max_z)) return false;
    const Cell lo = cell_of(min_x, min_z), hi = cell_of(max_x, max_z);
    // Both ends count, so a box over cells 2..4 by 7..11 covers 3 * 5 = 15. The sums are 64-bit
    // because the range of int32 cells does not fit in 32.
    const uint64_t cells = uint64_t(int64_t(hi.x) - lo.x + 1) * uint64_t(int64_t(hi.z) - lo.z + 1);
    // An item goes into exactly one of the two grids, so a lookup has to read both to be complete.
    if (cells <= kMaxFineCells)
        list(grid.fine, index, lo, hi);
    else
        list(grid.coarse, index, coarse_cell_of(min_x, min_z), coarse_cell_of(max_x, max_z));
    return true;
}

// Takes over the meshes of the parts that have a surface. A part named "sausage" counts as kerb
// whatever its surface says, and everything is lifted by 0.02 m, so the heights that ground
// reports lie that much above the mesh.
std::vector<Piece> track_pieces(std::vector<section::Part> parts) {
    std::vector<Piece> out;
    for (section::Part& p : parts) {
        if (!p.surface) continue;
        Piece piece{std::move(p.mesh), p.name == "sausage" ? std::string("KERB") : std::move(*p.surface)};
        for (mesh::Vertex& v : piece.mesh.vertices) v.pos.y += 0.02f;
        out.push_back(std::move(piece));
    }
    return out;
}

// Only solid meshes collide, and then only as walls: their flat tops give no ground to drive on.
std::vector<Piece> scenery_pieces(std::vector<props::SceneryMesh> meshes) {
    std::vector<Piece> out;
    for (props::SceneryMesh& m : meshes)
        if (m.solid) out.push_back({std::move(m.mesh), "WALL"});
    return out;
}

// Any other key becomes grass, unlike in ground_code, because a painted layer must always have a
// surface.
uint8_t layer_surface(std::string_view surface_key) {
    if (surface_key == "ROAD") return kRoad;
    if (surface_key == "KERB") return kKerb;
    if (surface_key == "SAND") return kSand;
    return kGrass;
}

std::array<uint8_t, 4> layer_surfaces(const std::array<std::string, 4>& ground) {
    std::array<uint8_t, 4> out{};
    for (size_t k = 0; k < 4; ++k) out[k] = layer_surface(ground::surface_key(ground[k]));
    return out;
}

// Turns upward-facing triangles of the ground pieces into tris and steep triangles of "WALL"
// pieces into upright walls seen from above. Items that are too flat, too steep, too short or not
// listable are dropped without notice.
DriveWorld DriveWorld::from_pieces(std::span<const Piece> pieces, std::span<const Circle> circles,
                                   terrain::Heightfield terrain, grid::GroundPaint weights,
                                   std::array<uint8_t, 4> layer_surfaces) {
    assert(terrain.nx >= 2 && terrain.nz >= 2 && terrain.heights.size() == terrain.nx * terrain.nz);
    DriveWorld w;
    w.terrain = std::move(terrain);
    w.weights = std::move(weights);
    w.layer_surfaces = layer_surfaces;

    for (const Piece& piece : pieces) {
        const std::optional<uint8_t> code = ground_code(piece.key);
        const bool wall = piece.key == "WALL";
        if (!code && !wall) continue;
        const std::vector<mesh::Vertex>& v = piece.mesh.vertices;
        const std::vector<uint32_t>& idx = piece.mesh.indices;
        // One or two indices left over at the end are ignored.
        for (size_t i = 0; i + 2 < idx.size(); i += 3) {
            assert(idx[i] < v.size() && idx[i + 1] < v.size() && idx[i + 2] < v.size());
            const Vec3 a = v[idx[i]].pos, b = v[idx[i + 1]].pos, c = v[idx[i + 2]].pos;
            // The winding decides the normal's side. A triangle without area gets a zero normal
            // and fails the tests below.
            const Vec3 n = num::normalize_or_zero(num::cross(b - a, c - a));
            const float x0 = std::min({a.x, b.x, c.x}), x1 = std::max({a.x, b.x, c.x});
            const float z0 = std::min({a.z, b.z, c.z}), z1 = std::max({a.z, b.z, c.z});
            if (code) {
                // Keeps slopes up to about 78 degrees and drops undersides, whose normal points
                // down.
                if (!(n.y > 0.2f)) continue;
                // The index is listed before the triangle is stored, and the triangle is stored
                // only if it was listed, so grid indices and positions in tris stay in step.
                if (insert(w.tri_grid, uint32_t(w.tris.size()), x0, z0, x1, z1))
                    w.tris.push_back({a, b, c, *code});
                continue;
            }
            const float h = std::sqrt(n.x * n.x + n.z * n.z);
            // Keeps faces at least about 45 degrees steep. A unit normal that passes the first
            // test has h of at least 0.71, so the second one catches zero normals before the
            // division by h.
            if (!(std::fabs(n.y) <= 0.7f) || !(h >= 0.3f)) continue;
            const Vec2 normal{n.x / h, n.z / h};
            // The normal turned by a quarter turn, which runs along the wall in plan.
            const Vec2 dir{-normal.z, normal.x};
            // The ends: the vertices lowest and highest along the wall.
            const Vec3 corners[3] = {a, b, c};
            size_t lo = 0, hi = 0;
            for (size_t k = 1; k < 3; ++k) {
                const float t = num::dot(num::xz(corners[k]), dir);
                if (t < num::dot(num::xz(corners[lo]), dir)) lo = k;
                if (t > num::dot(num::xz(corners[hi]), dir)) hi = k;
            }
            const Vec2 ea = num::xz(corners[lo]), eb = num::xz(corners[hi]);
            // Walls shorter than 1 cm in plan are dropped.
            if (!(num::distance(ea, eb) >= 0.01f)) continue;
            const Wall wl{ea, eb, normal, std::max({a.y, b.y, c.y}), std::min({a.y, b.y, c.y})};
            // The bounds grow by 1 m on each side, so looking up just the cell of a point still
            // finds every wall within 1 m of it.
            if (insert(w.wall_grid, uint32_t(w.walls.size()), x0 - 1, z0 - 1, x1 + 1, z1 + 1))
                w.walls.push_back(wl);
        }
    }
    for (const Circle& c : circles) {
        const float r = c.radius + 1;
        if (insert(w.circle_grid, uint32_t(w.circles.size()), c.x - r, c.z - r, c.x + r, c.z + r))
            w.circles.push_back(c);
    }
    return w;
}

// Takes the highest triangle over or under p that is at most 1 m above it, unless the terrain
// buries it, and otherwise the terrain. With neither, the height is minus infinity, which callers
// must expect.
Ground DriveWorld::ground(Vec3 p) const {
    const Tri* best = nullptr;
    float best_h = 0;
    const auto consider = [&](uint32_t i) {
        const Tri& t = tris[i];
        const float bx = t.b.x - t.a.x, bz = t.b.z - t.a.z, cx = t.c.x - t.a.x, cz = t.c.z - t.a.z;
        const float det = bx * cz - cx * bz;
        // det is twice the triangle's area in plan; near zero it stands on edge and has no single
        // height here.
        if (std::fabs(det) < 1e-9f) return;
        const float px = p.x - t.a.x, pz = p.z - t.a.z;
        // Barycentric weights in plan. The small negative tolerance below lets a point on a shared
        // edge hit at least one neighbour instead of falling through the seam.
        const float wb = (px * cz - cx * pz) / det, wc = (bx * pz - px * bz) / det, wa = 1 - wb - wc;
        if (wa < -1e-4f || wb < -1e-4f || wc < -1e-4f) return;
        const float h = wa * t.a.y + wb * t.b.y + wc * t.c.y;
        // Ignores what is overhead: from p.y = 0, a bridge deck at 5 m is skipped and the road
        // beneath it is found.
        if (!(h <= p.y + 1)) return;
        // note: on a tie the lower index wins, as the first found in one
        // cell's list; a coarse cell's triangles come after the fine ones.
        if (!best || h > best_h || (h == best_h && &t < best)) best = &t, best_h = h;
    };
    const AtPoint cells = at(tri_grid, p.x, p.z);
    for (const uint32_t i : cells.fine) consider(i);
    for (const uint32_t i : cells.coarse) consider(i);
    // note: off the heightfield there is no terrain, so it buries no road
    // there, and where no piece lies either there is no ground at all.
    const bool on_terrain = terrain.contains(p.x, p.z);
    const float th = on_terrain ? terrain.height_at(p.x, p.z) : -std::numeric_limits<float>::infinity();
    // Terrain may stand up to 0.5 m over a piece before it hides it. A road at 3.0 wins under
    // terrain at 3.4 but loses at 3.6.
    if (best && best_h >= th - 0.5f)
        return {best_h, num::normalize_or_zero(num::cross(best->b - best->a, best->c - best->a)),
                best->surface};
    if (!on_terrain) return {-std::numeric_limits<float>::infinity(), {0, 1, 0}, kGrass};

    // The normal comes from the height differences over one grid spacing along x and z; flat
    // terrain gives (0, 2d, 0), which normalises to straight up.
    const float d = terrain.spacing * 0.5f;
    const Vec3 n =
        num::normalize_or_zero({terrain.height_at(p.x - d, p.z) - terrain.height_at(p.x + d, p.z), 2 * d,
                                terrain.height_at(p.x, p.z - d) - terrain.height_at(p.x, p.z + d)});
    uint8_t surface = kGrass;
    if (weights.nx > 0 && weights.nz > 0 && weights.data.size() >= weights.nx * weights.nz) {
        // The nearest paint sample, held to the edge samples for points outside the painted area.
        const int64_t i = num::clamp<int64_t>(num::nint<int64_t>((p.x - weights.origin.x) / weights.spacing),
                                              0, int64_t(weights.nx) - 1);
        const int64_t j = num::clamp<int64_t>(num::nint<int64_t>((p.z - weights.origin.z) / weights.spacing),
                                              0, int64_t(weights.nz) - 1);
        const std::array<uint8_t, 4>& wt = weights.data[uint64_t(j) * weights.nx + uint64_t(i)];
        // On equal weights the later layer wins, as the test is >=: weights 128, 0, 128, 0 give
        // layer 2.
        size_t heaviest = 0;
        for (size_t k = 1; k < 4; ++k)
            if (wt[k] >= wt[heaviest]) heaviest = k;
        surface = layer_surfaces[heaviest];
    }
    return {th, n, surface};
}

// Finds where the ground first known to be low at from rises above limit on the way to to, and
// which way that step faces. There is no face when to is not high, or when from is high already.
// The height y sets what ground can see, which is surfaces up to y + 1.
std::optional<DriveWorld::Face> DriveWorld::step_face(Vec2 from, Vec2 to, float y, float limit) const {
    const auto high = [&](Vec2 p) { return ground({p.x, y, p.z}).height > limit; };
    if (!high(to) || high(from)) return std::nullopt;
    // The edge along the way, by halving.
    Vec2 lo = from, hi = to;
    const float way = num::distance(from, to);
    // lo stays low and hi stays high throughout, so the edge is always between them. A way of 1 m
    // takes 14 halvings.
    for (float span = way; span > 1e-4f; span *= 0.5f) {
        const Vec2 mid = (lo + hi) * 0.5f;
        (high(mid) ? hi : lo) = mid;
    }
    // The low side of the edge, so the returned point is not itself on the step.
    const Vec2 at = lo;
    const Vec2 back = num::normalize_or_zero(from - to);

    // The face's normal: the middle of the low arc of a small circle round
    // the edge point, its two ends found by halving.
    constexpr int kProbes = 16;
    constexpr float kRadius = 0.05f;
    const auto on_circle = [&](float a) { return at + Vec2{std::cos(a), std::sin(a)} * kRadius; };
    const auto angle = [&](int k) { return 2 * num::kPi * float(k) / kProbes; };
    std::array<bool, kProbes> up{};
    int highs = 0;
    for (int k = 0; k < kProbes; ++k) highs += up[size_t(k)] = high(on_circle(angle(k)));
    // With all probes alike there is no arc to measure, so the face is taken to look back along
    // the way.
    if (highs == 0 || highs == kProbes) return Face{at, back};
    // The longest run of low probes, from `first`, `count` long.
    int first = 0, count = 0;
    for (int k = 0; k < kProbes; ++k) {
        // A run starts only at a low probe that follows a high one, so a run across the wrap is
        // counted once and whole: lows at 14, 15, 0 and 1 give first = 14 and count = 4.
        if (up[size_t(k)] || !up[size_t((k + kProbes - 1) % kProbes)]) continue;
        int n = 0;
        while (n < kProbes && !up[size_t((k + n) % kProbes)]) ++n;
        if (n > count) first = k, count = n;
    }
    // Between a high angle and a low one, the boundary by halving.
    const auto boundary = [&](float high_at, float low_at) {
        // Six halvings narrow the 22.5 degrees between two probes to about 0.35.
        for (int i = 0; i < 6; ++i) {
            const float mid = 0.5f * (high_at + low_at);
            (high(on_circle(mid)) ? high_at : low_at) = mid;
        }
        return 0.5f * (high_at + low_at);
    };
    // The angles may pass below 0 or above a full turn on purpose. Wrapping them would put the
    // mean of start and end on the wrong side of the circle.
    const float start = boundary(angle(first - 1), angle(first));
    const float end = boundary(angle(first + count), angle(first + count - 1));
    // On a straight edge the low arc is about half the circle, so its middle points squarely away
    // from the step.
    const float middle = 0.5f * (start + end);
    const Vec2 normal = num::normalize_or_zero(Vec2{std::cos(middle), std::sin(middle)});
    return Face{at, normal == Vec2{} ? back : normal};
}

}  // namespace drive::world
