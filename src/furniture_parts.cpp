// The furniture of a layout: the road tables it reads, the start gantry,
// braking boards and corner signs, marshal posts and pit signs.
#include "furniture.hpp"

#include "dressing.hpp"
#include "props.hpp"
#include "structures.hpp"
#include "workers.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace furniture {

// ---------------------------------------------------------------- tables

std::vector<std::vector<float>> clear_of_roads(const std::vector<doc::Road>& roads,
                                               const std::vector<std::vector<road::Sample>>& samples) {
    std::vector<std::vector<float>> out;
    const size_t n = std::min(roads.size(), samples.size());
    out.reserve(n);
    for (size_t r = 0; r < n; ++r) out.push_back(section::outer_edges(roads[r], samples[r]));
    return out;
}

Roads roads_of(const doc::Doc& doc, std::vector<std::vector<road::Sample>> samples) {
    Roads out;
    out.samples = std::move(samples);
    const size_t n = std::min(doc.roads.size(), out.samples.size());
    out.sides.reserve(n);
    out.edges.reserve(n);
    out.corners.reserve(n);
    for (size_t r = 0; r < n; ++r) {
        const doc::Road& road = doc.roads[r];
        out.corners.push_back(section::corners(out.samples[r], road.closed));
        out.closed.push_back(road.closed);
        out.sides.push_back(section::sides_along(
            road, out.samples[r], section::styles_along(road, out.samples[r]), out.corners.back()));
        out.edges.push_back(section::outer_edges(road, out.samples[r], out.sides.back()));
    }
    return out;
}

LapTables lap_tables(const Roads& roads, const lap::Lap& lap) {
    LapTables t;
    const size_t n = lap.samples.size();
    // note: the index of the lap's samples needs nothing else, so it is
    // made beside the rest.
    workers::for_each(3, n >= 4096 ? 3 : 1, [&](size_t job, size_t) {
        if (job == 1) {
            t.index = road::SampleIndex(lap.samples);
            return;
        }
        if (job == 2) {
            // note: a lap that is its main road's samples unchanged (most
            // layouts) has that road's corners.
            const uint64_t r = lap.source.empty() ? ~uint64_t(0) : lap.source[0].road;
            if (r < roads.corners.size() && r < roads.closed.size() && r < roads.samples.size() &&
                roads.closed[r] == lap.closed && roads.samples[r] == lap.samples)
                t.corners = roads.corners[r];
            else
                t.corners = section::corners(lap.samples, lap.closed);
            return;
        }
        t.first.resize(roads.samples.size());
        for (size_t r = 0; r < roads.samples.size(); ++r)
            t.first[r].assign(roads.samples[r].size(), LapTables::kNone);
        t.then.assign(n, LapTables::kNone);
        t.sides.reserve(n);
        t.edges.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const lap::Source src = i < lap.source.size() ? lap.source[i] : lap::Source{~uint64_t(0), 0};
            const bool known = src.road < roads.sides.size() && src.sample < roads.sides[src.road].size() &&
                               src.road < roads.edges.size() && src.sample < roads.edges[src.road].size();
            // note: a lap built from these tables always names a known sample.
            assert(known);
            t.sides.push_back(known ? roads.sides[src.road][src.sample] : section::Sides{});
            t.edges.push_back(known ? roads.edges[src.road][src.sample] : lap.samples[i].width / 2.0f);
            if (!known) continue;
            // note: a lap runs along one road for long stretches.
            if (t.roads.empty() || t.roads.back() != src.road) t.roads.push_back(src.road);
        }
        // Occurrences, chained backwards so that `first` ends up the earliest.
        for (size_t i = n; i-- > 0;) {
            if (i >= lap.source.size()) continue;
            const lap::Source src = lap.source[i];
            if (src.road >= t.first.size() || src.sample >= t.first[src.road].size()) continue;
            t.then[i] = t.first[src.road][src.sample];
            t.first[src.road][src.sample] = i;
        }
        std::sort(t.roads.begin(), t.roads.end());
        t.roads.erase(std::unique(t.roads.begin(), t.roads.end()), t.roads.end());
    });
    return t;
}

namespace {

// ---------------------------------------------------------------- helpers

// The unit ground-plane direction of (x, z), or `none` when it has none.
Vec3 flat_or(float x, float z, Vec3 none) {
    const Vec3 f = num::normalize_or_zero(Vec3{x, 0, z});
    return f == Vec3{} ? none : f;
}

// The index of the lap sample nearest to p (3-D), the first of equally near.
size_t nearest(const std::vector<road::Sample>& samples, Vec3 p) {
    size_t best = 0;
    float best_d = num::distance(samples[0].pos, p);
    for (size_t i = 1; i < samples.size(); ++i) {
        const float d = num::distance(samples[i].pos, p);
        if (num::nearer(d, best_d)) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

// The number's decimal text.
std::string decimal(uint64_t v) {
    return std::to_string(v);
}

// The font scale for `chars` characters over `room` pixels: room / (6 chars -
// 1), at least 1 and at most `cap`.
int32_t font_scale(int64_t chars, int64_t room, int64_t cap) {
    const int64_t scale = chars > 0 ? room / (6 * chars - 1) : 1;
    return int32_t(num::clamp<int64_t>(scale, 1, cap));
}

material::TexRef fixed_tex(std::string name, material::Image img) {
    return {std::move(name), std::make_shared<const material::Image>(std::move(img)), true};
}

// The board for `distance` metres before a corner: dark figures on white.
material::TexRef board_tex(uint64_t distance) {
    const std::string text = decimal(distance);
    material::Image img = bordered(192, 144, 8, {20, 20, 20}, {245, 245, 240});
    draw_text(img, text, 96, 72, font_scale(int64_t(text.size()), 153, 12), {15, 15, 15});
    return fixed_tex("sign_board_" + text, std::move(img));
}

// The number of corner k: white figures on blue.
material::TexRef corner_tex(uint64_t k) {
    const std::string text = decimal(k);
    material::Image img = bordered(128, 128, 6, {245, 245, 245}, {25, 60, 150});
    draw_text(img, text, 64, 64, font_scale(int64_t(text.size()), 102, 10), {250, 250, 250});
    return fixed_tex("sign_corner_" + text, std::move(img));
}

// The pit-lane speed limit: the number on a white disc in a red ring.
material::TexRef speed_tex(uint64_t limit) {
    material::Image img;
    img.width = img.height = 128;
    img.px.resize(128 * 128 * 4);
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 128; ++x) {
            const float dx = float(x) - 63.5f, dy = float(y) - 63.5f;
            const float r = std::sqrt(dx * dx + dy * dy);
            const Rgb c = r <= 46 ? Rgb{250, 250, 250} : r <= 60 ? Rgb{210, 30, 30} : Rgb{240, 240, 240};
            uint8_t* p = img.px.data() + (size_t(y) * 128 + x) * 4;
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 255;
        }
    const std::string text = decimal(limit);
    draw_text(img, text, 64, 64, 7, {15, 15, 15});
    return fixed_tex("sign_speed_" + text, std::move(img));
}

// Everything one call reads.
struct Ctx {
    const doc::Doc& doc;
    const Roads& roads;
    const lap::Lap& lap;
    const LapTables& t;
    const std::vector<road::Sample>& ls;  // lap samples
    size_t n;                             // distinct lap samples
    float length;                         // s of lap sample n - 1
    Kit kit;
};

// Sample index `i` wrapped onto the distinct lap samples.
size_t wrap(const Ctx& c, int64_t i) {
    return size_t(num::rem_euclid<int64_t>(i, int64_t(c.n)));
}

// ---------------------------------------------------------------- start gantry

void start_gantry(Ctx& c, const std::vector<export_::kn5::Dummy>& markers) {
    std::optional<std::pair<Vec3, Vec3>> g = gate(markers, "AC_TIME_0");
    if (!g) g = gate(markers, "AC_AB_START");
    if (!g) return;
    // note: plain copies, not a structured binding: clang (the fuzz build)
    // cannot capture a binding in the lambda below.
    const Vec3 centre = g->first, d = g->second;
    const float hw = c.ls[nearest(c.ls, centre)].width / 2.0f;
    const Vec3 p{d.z, 0, -d.x};  // to the left of travel

    // Posts move out from the road in 0.5 m steps while another road's
    // samples lie within their half width + 3 m, up to hw + 40.
    auto clear_offset = [&](float sign) {
        float off = hw + 2.5f;
        // note: the step count is bounded so that a road too wide for 0.5 m
        // steps to change the offset cannot loop for ever.
        for (int step = 0; step < 80; ++step) {
            const Vec3 at = centre + p * (sign * off);
            bool hit = false;
            for (size_t r = 0; r < c.roads.samples.size() && !hit; ++r) {
                if (std::binary_search(c.t.roads.begin(), c.t.roads.end(), uint64_t(r))) continue;
                for (const road::Sample& s : c.roads.samples[r])
                    if (num::length(num::xz(s.pos) - num::xz(at)) <= s.width / 2.0f + 3.0f) {
                        hit = true;
                        break;
                    }
            }
            if (!hit || !(off < hw + 40.0f)) break;
            off += 0.5f;
        }
        return off;
    };
    const float a = clear_offset(1.0f), b = clear_offset(-1.0f);

    for (const Vec3 foot : {centre + p * a, centre - p * b}) {
        mesh::Mesh m;
        dressing::post(m, foot, d, p, {0.5f, 0.5f, 7.0f});
        c.kit.add("WALL", "gantry", material::Mat::asset("metal"), std::move(m));
    }
    mesh::Mesh beam;
    dressing::post(beam, centre + p * ((a - b) / 2.0f) + Vec3{0, 5.8f, 0}, d, p, {0.7f, a + b + 0.6f, 1.2f});
    c.kit.add(std::nullopt, "gantry", material::Mat::asset("paint_white"), std::move(beam));
    mesh::Mesh housing;
    dressing::post(housing, centre + Vec3{0, 4.7f, 0}, d, p, {0.35f, 3.2f, 1.1f});
    c.kit.add(std::nullopt, "gantry", material::Mat::asset("metal"), std::move(housing));
    c.kit.face("gantry", fixed_tex("start_lights", lights_tex(320, 80)),
               centre + Vec3{0, 5.25f, 0} - d * 0.18f, -d, 3.0f, 0.75f);
}

// ---------------------------------------------------------------- corners

// The outside of a bend: -1 (to the right) for a left-hand corner, else +1.
float outside(const section::Corner& k) {
    return k.left ? -1.0f : 1.0f;
}
const doc::Side& outside_side(const section::Sides& s, const section::Corner& k) {
    return k.left ? s.right : s.left;
}

void corner_furniture(Ctx& c) {
    std::vector<section::Corner> corners = c.t.corners;
    std::stable_sort(corners.begin(), corners.end(), [&](const section::Corner& x, const section::Corner& y) {
        return x.start % c.n < y.start % c.n;
    });
    const doc::Furniture& f = c.doc.furniture;
    std::optional<material::TexRef> boards[3];
    constexpr uint64_t kDistances[3] = {150, 100, 50};
    for (size_t i = 0; i < corners.size(); ++i) {
        const section::Corner& k = corners[i];
        const float sigma = outside(k);
        if (f.braking_boards && hard_braking(c.ls, c.lap.closed, corners, i)) {
            for (size_t b = 0; b < 3; ++b) {
                const size_t at = wrap(c, int64_t(k.start) - int64_t(kDistances[b]));
                const road::Sample& s = c.ls[at];
                // note: fmin/fmax, so a NaN verge stands the board at 1.5 m.
                const float verge = std::fmin(std::fmax(outside_side(c.t.sides[at], k).verge_m, 1.5f), 3.0f);
                const Vec3 foot = s.pos + s.side * (sigma * (s.width / 2.0f + verge));
                if (!boards[b]) boards[b] = board_tex(kDistances[b]);
                c.kit.sign("boards", *boards[b], foot, 2, -s.tangent.x, -s.tangent.z, 1.0f, 0.75f, 0.25f);
            }
        }
        if (f.corner_signs) {
            const size_t at = wrap(c, int64_t(k.apex));
            const road::Sample& s = c.ls[at];
            const float off = s.width / 2.0f + outside_side(c.t.sides[at], k).verge_m + 1.5f;
            const Vec3 foot = s.pos + s.side * (sigma * off);
            const Vec3 facing = -(s.tangent * 0.8f + s.side * (0.6f * sigma));
            c.kit.sign("signs", corner_tex(i + 1), foot, 1, facing.x, facing.z, 0.8f, 0.8f, 1.6f);
        }
    }
}

// ---------------------------------------------------------------- marshal posts

// A block of consecutive samples of one road: the bounds of their (x, z) and
// the largest half width + 8 m among them (NaNs left out of both).
struct Block {
    size_t road, begin, end;
    float x0, x1, z0, z1, reach;
};

constexpr size_t kBlockSamples = 64;

std::vector<Block> blocks_of(const std::vector<std::vector<road::Sample>>& roads) {
    std::vector<Block> out;
    for (size_t r = 0; r < roads.size(); ++r)
        for (size_t b = 0; b < roads[r].size(); b += kBlockSamples) {
            const size_t e = std::min(roads[r].size(), b + kBlockSamples);
            constexpr float kInf = std::numeric_limits<float>::infinity();
            Block k{r, b, e, kInf, -kInf, kInf, -kInf, -kInf};
            // note: as std::fmin and std::fmax give them (a NaN gives way;
            // the bounds start at infinities, so they never are one), without
            // their library calls; a zero bound's sign may differ, which
            // `beyond` squares away.
            for (size_t j = b; j < e; ++j) {
                const road::Sample& s = roads[r][j];
                const float reach = s.width / 2.0f + 8.0f;
                k.x0 = s.pos.x < k.x0 ? s.pos.x : k.x0;
                k.x1 = s.pos.x > k.x1 ? s.pos.x : k.x1;
                k.z0 = s.pos.z < k.z0 ? s.pos.z : k.z0;
                k.z1 = s.pos.z > k.z1 ? s.pos.z : k.z1;
                k.reach = reach > k.reach ? reach : k.reach;
            }
            out.push_back(k);
        }
    return out;
}

// Whether no sample of the block can lie within its half width + 8 m of p in
// the ground plane: the block's bounds lie farther than its reach (+ 1 m
// against rounding). Never for a NaN p or reach.
bool beyond(const Block& k, Vec3 p) {
    const float dx = std::fmax(std::fmax(k.x0 - p.x, p.x - k.x1), 0.0f);
    const float dz = std::fmax(std::fmax(k.z0 - p.z, p.z - k.z1), 0.0f);
    return std::sqrt(dx * dx + dz * dz) > k.reach + 1.0f;
}

void marshal_posts(Ctx& c) {
    const std::vector<section::Corner>& corners = c.t.corners;
    const std::vector<props::Part> model = structures::marshal_post();
    const uint64_t count = std::min<uint64_t>(num::floor_to<uint64_t>(c.length / 300.0f), c.n);
    std::vector<Vec3> placed_at;
    // note: the samples in blocks, so that a post looks only at those that
    // may come near it.
    const std::vector<Block> blocks = count > 0 ? blocks_of(c.roads.samples) : std::vector<Block>{};
    for (uint64_t slot = 0; slot < count; ++slot) {
        const int64_t target = int64_t(slot) * 300 + 150;
        const section::Corner* snap = nullptr;
        int64_t best = 0;
        for (const section::Corner& k : corners) {
            const int64_t d = std::abs(int64_t(k.apex % c.n) - target);
            if (d <= 99 && (!snap || d < best)) {
                snap = &k;
                best = d;
            }
        }
        const size_t at = snap ? wrap(c, int64_t(snap->apex) + 25) : wrap(c, target);
        const float sigma = snap ? outside(*snap) : (slot % 2 == 0 ? 1.0f : -1.0f);
        const road::Sample& s = c.ls[at];
        const Vec3 post = s.pos + s.side * (sigma * (c.t.edges[at] + 3.0f));

        // Too close to a road: any sample but the lap's own within 60 m of the post along it.
        auto near_on_lap = [&](uint64_t r, uint64_t j) {
            if (r >= c.t.first.size() || j >= c.t.first[r].size()) return false;
            for (uint64_t i = c.t.first[r][j]; i != LapTables::kNone; i = c.t.then[i]) {
                float d = std::fabs(c.ls[i].s - s.s);
                if (c.lap.closed) d = std::fmin(d, c.length - d);
                if (d < 60.0f) return true;
            }
            return false;
        };
        bool rejected = false;
        for (size_t b = 0; b < blocks.size() && !rejected; ++b) {
            const Block& k = blocks[b];
            if (beyond(k, post)) continue;
            const auto& list = c.roads.samples[k.road];
            for (size_t j = k.begin; j < k.end; ++j) {
                if (!(num::length(num::xz(list[j].pos) - num::xz(post)) <= list[j].width / 2.0f + 8.0f))
                    continue;
                if (near_on_lap(k.road, j)) continue;
                rejected = true;
                break;
            }
        }
        if (rejected) continue;
        if (std::any_of(placed_at.begin(), placed_at.end(),
                        [&](Vec3 q) { return num::distance(q, post) < 50.0f; }))
            continue;
        placed_at.push_back(post);

        const Vec3 facing = flat_or(s.pos.x - post.x, s.pos.z - post.z, {0, 0, 1});
        // note: rotation_from_z gives the half turn about y for a facing of
        // exactly -z, which the shortest arc leaves undefined.
        doc::Prop pose;
        pose.pos = {post.x, post.y - 0.2f, post.z};
        pose.rot = num::rotation_from_z(facing);
        for (const props::Part& part : model)
            c.kit.add("WALL", "marshal", part.mat, props::placed(part.mesh, pose));
    }
}

// ---------------------------------------------------------------- pit road

// The first Pit road of two control points or more, or none.
const std::vector<road::Sample>* pit_road(const Ctx& c) {
    for (size_t r = 0; r < c.doc.roads.size() && r < c.roads.samples.size(); ++r) {
        if (c.doc.roads[r].kind != doc::RoadKind::Pit || c.doc.roads[r].points.size() < 2) continue;
        return c.roads.samples[r].size() >= 2 ? &c.roads.samples[r] : nullptr;
    }
    return nullptr;
}

void pit_signs(Ctx& c, const std::vector<road::Sample>& pit) {
    const auto [sa, sb] = road::full_width_span(pit);
    auto at = [&](float x) -> const road::Sample& {
        for (const road::Sample& s : pit)
            if (s.s >= x) return s;
        return pit.back();
    };
    struct Sign {
        float x;
        material::TexRef tex;
        uint32_t posts;
        float width;
    };
    const Sign signs[] = {
        {std::fmin(sa + 10.0f, sb), text_tex("PIT IN"), 2, 1.6f},
        {std::fmin(sa + 30.0f, sb), speed_tex(60), 1, 0.8f},
        {std::fmax(sb - 15.0f, sa), text_tex("PIT OUT"), 2, 1.6f},
    };
    for (const Sign& sign : signs) {
        const road::Sample& p = at(sign.x);
        const road::Sample& q = c.ls[nearest(c.ls, p.pos)];
        const float tau = num::dot(q.pos - p.pos, p.side) > 0 ? -1.0f : 1.0f;  // away from the main road
        const Vec3 foot = p.pos + p.side * (tau * (p.width / 2.0f + 1.2f));
        c.kit.sign("signs", sign.tex, foot, sign.posts, -p.tangent.x, -p.tangent.z, sign.width, 0.8f, 1.4f);
    }
}

}  // namespace

// ---------------------------------------------------------------- entry points

std::optional<std::pair<Vec3, Vec3>> gate(const std::vector<export_::kn5::Dummy>& markers,
                                          std::string_view name) {
    const std::string left = std::string(name) + "_L", right = std::string(name) + "_R";
    auto find = [&](const std::string& n) {
        return std::find_if(markers.begin(), markers.end(),
                            [&](const export_::kn5::Dummy& d) { return d.name == n; });
    };
    const auto l = find(left);
    if (l == markers.end()) return std::nullopt;
    const auto r = find(right);
    if (r == markers.end()) return std::nullopt;
    const auto& L = l->matrix[3];
    const auto& R = r->matrix[3];
    const Vec3 centre{(L[0] + R[0]) / 2.0f, (L[1] + R[1]) / 2.0f - 0.5f, (L[2] + R[2]) / 2.0f};
    const auto& a = l->matrix[2];
    return std::pair{centre, flat_or(a[0], a[2], {0, 0, 1})};
}

bool hard_braking(const std::vector<road::Sample>& lap, bool closed,
                  const std::vector<section::Corner>& corners, size_t i) {
    assert(i < corners.size());
    if (i >= corners.size() || lap.empty()) return false;
    const uint64_t n = closed && lap.size() > 1 ? lap.size() - 1 : lap.size();
    const float total = lap[n - 1].s + (closed ? 1.0f : 0.0f);
    const float modulus = std::fmax(total, 1.0f);
    auto corner_speed = [](float r) { return std::fmin(std::sqrt(11.772f * r), 85.0f); };
    float prev_speed = 0, prev_end = 0;
    if (i > 0 || closed) {
        const section::Corner& prev = corners[i > 0 ? i - 1 : corners.size() - 1];
        prev_speed = corner_speed(prev.min_radius);
        prev_end = lap[prev.end % n].s;
    }
    float d = std::fmod(lap[corners[i].start % n].s - prev_end, modulus);
    if (d < 0) d += modulus;
    const float entry = std::fmin(std::sqrt(14.0f * d + prev_speed * prev_speed), 85.0f);
    return d > 160.0f && entry > 1.33f * corner_speed(corners[i].min_radius);
}

std::vector<section::Part> parts(const doc::Doc& doc, const std::vector<std::vector<road::Sample>>& samples,
                                 const lap::Lap& lap, bool pit_lane,
                                 const std::vector<export_::kn5::Dummy>& markers) {
    if (lap.samples.size() <= 2) return {};
    const Roads roads = roads_of(doc, samples);
    return parts(doc, roads, lap, lap_tables(roads, lap), pit_lane, markers);
}

std::vector<section::Part> parts(const doc::Doc& doc, const Roads& roads, const lap::Lap& lap,
                                 const LapTables& tables, bool pit_lane,
                                 const std::vector<export_::kn5::Dummy>& markers) {
    if (lap.samples.size() <= 2) return {};
    assert(tables.sides.size() == lap.samples.size() && tables.edges.size() == lap.samples.size());
    if (tables.sides.size() != lap.samples.size() || tables.edges.size() != lap.samples.size()) return {};
    const size_t n = lap.closed ? lap.samples.size() - 1 : lap.samples.size();
    const doc::Furniture& f = doc.furniture;
    // note: each kind of furniture is made into a kit of its own, the kinds
    // side by side; the kits merged in the order of the kinds hold the same
    // pieces as one kit that every kind added to in turn.
    constexpr size_t kKinds = 5;
    std::array<Kit, kKinds> kits;
    workers::for_each(kKinds, workers::count(kKinds), [&](size_t kind, size_t) {
        Ctx c{doc, roads, lap, tables, lap.samples, n, lap.samples[n - 1].s, {}};
        const std::vector<road::Sample>* pit = pit_road(c);
        switch (kind) {
            case 0:
                if (f.start_gantry) start_gantry(c, markers);
                break;
            case 1:
                if (f.braking_boards || f.corner_signs) corner_furniture(c);
                break;
            case 2:
                if (f.marshal_posts) marshal_posts(c);
                break;
            case 3:
                if (pit && f.pit_wall) pit_wall(c.kit, *pit, tables.index);
                break;
            default:
                if (pit && f.pit_signs && pit_lane) pit_signs(c, *pit);
                break;
        }
        kits[kind] = std::move(c.kit);
    });
    Kit out = std::move(kits[0]);
    for (size_t k = 1; k < kKinds; ++k)
        for (section::Part& p : kits[k].pieces)
            out.add(p.surface, p.name, std::move(p.mat), std::move(p.mesh));
    return std::move(out.pieces);
}

}  // namespace furniture
