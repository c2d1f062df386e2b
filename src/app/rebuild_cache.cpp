// The scene rebuild's memory: content keys of document records, road tables.
#include "app/rebuild_cache.hpp"

#include "app/rebuild_pieces.hpp"
#include "hash.hpp"
#include "workers.hpp"

#include <bit>
#include <cmath>
#include <span>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace app {

// ---------------------------------------------------------------- keys

Key::Key(std::string_view kind) {
    bytes_.reserve(256);
    add(*this, kind);
}

void Key::raw(const void* bytes, size_t size) {
    bytes_.append(static_cast<const char*>(bytes), size);
}

uint64_t Key::done() const {
    return hash::siphash(1, 3, 0x76627265, 0x6275696c64,
                         std::span(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size()));
}

void add(Key& k, float v) {
    add(k, std::bit_cast<uint32_t>(v));
}
void add(Key& k, double v) {
    add(k, std::bit_cast<uint64_t>(v));
}

void add(Key& k, std::string_view s) {
    add(k, uint64_t(s.size()));
    k.raw(s.data(), s.size());
}

void add(Key& k, Vec2 v) {
    add(k, v.x);
    add(k, v.z);
}

void add(Key& k, Vec3 v) {
    add(k, v.x);
    add(k, v.y);
    add(k, v.z);
}

void add(Key& k, Quat v) {
    add(k, v.x);
    add(k, v.y);
    add(k, v.z);
    add(k, v.w);
}

// note: each record is taken apart field by field with a structured binding,
// so a field added to a record stops this file compiling until it joins the key.

void add(Key& k, const doc::Side& s) {
    const auto& [verge, verge_m, barrier, asphalt_m] = s;
    add(k, verge);
    add(k, verge_m);
    add(k, barrier);
    add(k, asphalt_m);
}

void add(Key& k, const doc::Paint& p) {
    const auto& [edge_lines, start_line, grid_boxes] = p;
    add(k, edge_lines);
    add(k, start_line);
    add(k, grid_boxes);
}

void add(Key& k, const doc::Runoff& r) {
    const auto& [surface, scale, asphalt_m] = r;
    add(k, surface);
    add(k, scale);
    add(k, asphalt_m);
}

void add(Key& k, const bridge::Lift& l) {
    const auto& [at, height, half_len, ramp, base] = l;
    add(k, at);
    add(k, height);
    add(k, half_len);
    add(k, ramp);
    add(k, base);
}

void add(Key& k, const doc::Profile& p) {
    const auto& [kerbs, verge_m, wall, style, asphalt, paint, runoff, join_track, lifts] = p;
    add(k, kerbs);
    add(k, verge_m);
    add(k, wall);
    add(k, style);
    add(k, std::string_view(asphalt));
    add(k, paint);
    add(k, runoff);
    add(k, join_track);
    add(k, lifts);
}

void add(Key& k, const doc::CtrlPt& p) {
    const auto& [pos, width, bank_deg, style] = p;
    add(k, pos);
    add(k, width);
    add(k, bank_deg);
    add(k, style);
}

void add(Key& k, const doc::Style& s) {
    const auto& [left, right, kerb, kerb_raised, kerb_shape] = s;
    add(k, left);
    add(k, right);
    add(k, kerb);
    add(k, kerb_raised);
    add(k, kerb_shape);
}

void add(Key& k, const doc::Road& r) {
    const auto& [kind, closed, points, profile] = r;
    add(k, kind);
    add(k, closed);
    add(k, points);
    add(k, profile);
}

void add(Key& k, const doc::Prop& p) {
    const auto& [model, pos, rot, scale, solid, image] = p;
    add(k, std::string_view(model));
    add(k, pos);
    add(k, rot);
    add(k, scale);
    add(k, solid);
    add(k, image);
}

void add(Key& k, const doc::Layout& l) {
    const auto& [name, shortcuts, start_m, pits, pit_lane] = l;
    add(k, std::string_view(name));
    add(k, shortcuts);
    add(k, start_m);
    add(k, pits);
    add(k, pit_lane);
}

void add(Key& k, const doc::Bridge& b) {
    const auto& [at, over, clearance_m] = b;
    add(k, at);
    add(k, over);
    add(k, clearance_m);
}

void add(Key& k, const doc::Furniture& f) {
    const auto& [start_gantry, braking_boards, corner_signs, marshal_posts, pit_wall, pit_signs] = f;
    add(k, start_gantry);
    add(k, braking_boards);
    add(k, corner_signs);
    add(k, marshal_posts);
    add(k, pit_wall);
    add(k, pit_signs);
}

void add(Key& k, const doc::Night& n) {
    const auto& [every_m] = n;
    add(k, every_m);
}

void add(Key& k, const doc::PackedImage& i) {
    const auto& [id, name, data] = i;
    add(k, std::string_view(id));
    add(k, std::string_view(name));
    add(k, reinterpret_cast<uintptr_t>(data.get()));
    add(k, uint64_t(data ? data->size() : 0));
}

uint64_t sample_key(const doc::Road& road) {
    return key_of(ShapeIn{road});
}

uint64_t road_key(const doc::Road& road) {
    Key k("road");
    add(k, road);
    return k.done();
}

// ---------------------------------------------------------------- pieces

Bounds bounds_of(const std::vector<road::Sample>& samples) {
    Bounds b;
    b.bounded = !samples.empty();
    if (b.bounded) b.lo = b.hi = num::xz(samples[0].pos);
    for (const road::Sample& s : samples) {
        if (!std::isfinite(s.pos.x) || !std::isfinite(s.pos.z)) {
            b.bounded = false;
            break;
        }
        // note: the bounds are only compared, so the sign of a zero bound
        // (which fmin and min may pick differently) does not matter.
        b.lo = {std::min(b.lo.x, s.pos.x), std::min(b.lo.z, s.pos.z)};
        b.hi = {std::max(b.hi.x, s.pos.x), std::max(b.hi.z, s.pos.z)};
    }
    return b;
}

RoadTable road_table(const doc::Road& road, const std::vector<road::Sample>& samples) {
    RoadTable t;
    // note: worked out once for every reader of the road's corners and
    // sides: its cross-section's plan, the crossings, the checks and the
    // furniture of a lap that drives it unchanged. The bounds are found
    // beside the plan.
    workers::for_each(2, samples.size() >= 4096 ? 2 : 1, [&](size_t job, size_t) {
        if (job == 0)
            t.along = section::plan_along(road, samples);
        else
            t.bounds = bounds_of(samples);
    });
    t.edges = section::outer_edges(road, samples, t.along.sides);
    return t;
}

bool may_reach(const Bounds& a, const Bounds& b, float reach) {
    if (!a.bounded || !b.bounded) return true;
    return !(b.lo.x > a.hi.x + reach || b.hi.x < a.lo.x - reach || b.lo.z > a.hi.z + reach ||
             b.hi.z < a.lo.z - reach);
}

// ---------------------------------------------------------------- the memory

#if defined(__GLIBC__)
void keep_memory_warm() {
    // note: blocks up to 32 MiB (the most the allocator allows) come from its
    // heaps rather than mappings of their own, and up to 512 MiB free at the
    // top of a heap stay there, far more than a rebuild of a dressed 10 km
    // circuit frees and takes again; beyond that memory goes back. Without
    // this the grand prix rebuilt after an empty document faulted up to some
    // 300 pages in again, depending on what the heap held before.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}
#else
void keep_memory_warm() {}
#endif

RebuildCache::RebuildCache() {
    keep_memory_warm();
}

std::shared_ptr<const std::vector<road::Sample>> RebuildCache::samples_of(const doc::Road& road) {
    return piece(samples, ShapeIn{road}).value;
}

void RebuildCache::sweep() {
    samples.sweep();
    tables.sweep();
    follow.sweep();
    built.sweep();
    laps.sweep();
    markers.sweep();
    meshes.sweep();
    crossings.sweep();
    issues.sweep();
    lines.sweep();
}

}  // namespace app
