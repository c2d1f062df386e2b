// Car generator: builds the built-in test-drive car "CarConcept" as a binary
// glTF 2.0 (GLB) file and writes it as a byte array into one C++ source,
// which the build compiles into the core library. The car stands on y = 0
// facing +z with +x to its left; its wheels are the nodes "WheelFrontL",
// "WheelFrontR", "WheelRearL" and "WheelRearR" (tyre, rim and brake disc
// spin; the "...BrakePad" caliper does not), its steering wheel the node
// "SteeringWheel". Every primitive has positions, normals, the first UV set
// and 32-bit indices, with a solid-coloured material; the windows use
// KHR_materials_transmission.
//
// Usage: gen_car OUT.cpp [OUT.glb]
#include "num.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Who made the car and under which terms; also written into the file.
constexpr const char* kCopyright = "CarConcept by the vorbell developers, CC0 1.0";

// ---------------------------------------------------------------- geometry

// A closed surface: positions and triangles, oriented outward when emitted.
struct Piece {
    std::vector<Vec3> pos;
    std::vector<uint32_t> tri;
    bool smooth = false;
};

// One primitive's vertices.
struct Geo {
    std::vector<Vec3> pos, nrm;
    std::vector<float> uv;  // two per vertex
    std::vector<uint32_t> idx;
};

// Adds a closed piece: turned outward by the sign of its enclosed volume,
// then shaded smooth (shared vertices, area-weighted normals) or flat (own
// vertices per triangle). UVs are a planar projection in metres.
void emit(Geo& g, Piece p) {
    double volume = 0;
    for (size_t i = 0; i + 2 < p.tri.size(); i += 3) {
        const Vec3 a = p.pos[p.tri[i]], b = p.pos[p.tri[i + 1]], c = p.pos[p.tri[i + 2]];
        volume += double(num::dot(a, num::cross(b, c)));
    }
    if (volume < 0)
        for (size_t i = 0; i + 2 < p.tri.size(); i += 3) std::swap(p.tri[i + 1], p.tri[i + 2]);
    auto uv = [&](Vec3 q) {
        g.uv.push_back(q.x + q.z);
        g.uv.push_back(-q.y);
    };
    if (p.smooth) {
        std::vector<Vec3> n(p.pos.size());
        for (size_t i = 0; i + 2 < p.tri.size(); i += 3) {
            const uint32_t a = p.tri[i], b = p.tri[i + 1], c = p.tri[i + 2];
            const Vec3 f = num::cross(p.pos[b] - p.pos[a], p.pos[c] - p.pos[a]);
            n[a] += f, n[b] += f, n[c] += f;
        }
        const uint32_t base = uint32_t(g.pos.size());
        for (size_t i = 0; i < p.pos.size(); ++i) {
            const Vec3 u = num::normalize_or_zero(n[i]);
            g.pos.push_back(p.pos[i]);
            g.nrm.push_back(u == Vec3{} ? Vec3{0, 1, 0} : u);
            uv(p.pos[i]);
        }
        for (uint32_t t : p.tri) g.idx.push_back(base + t);
    } else {
        for (size_t i = 0; i + 2 < p.tri.size(); i += 3) {
            const Vec3 a = p.pos[p.tri[i]], b = p.pos[p.tri[i + 1]], c = p.pos[p.tri[i + 2]];
            const Vec3 f = num::normalize_or_zero(num::cross(b - a, c - a));
            if (f == Vec3{}) continue;  // degenerate: nothing to draw
            for (Vec3 q : {a, b, c}) {
                g.idx.push_back(uint32_t(g.pos.size()));
                g.pos.push_back(q);
                g.nrm.push_back(f);
                uv(q);
            }
        }
    }
}

// A surface through rings of equally many points; each ring is closed. With
// `caps` the first and last rings are closed by fans from their centroids.
Piece loft(const std::vector<std::vector<Vec3>>& rings, bool caps, bool smooth) {
    Piece p;
    p.smooth = smooth;
    const size_t n = rings[0].size();
    for (const auto& r : rings) p.pos.insert(p.pos.end(), r.begin(), r.end());
    for (size_t i = 0; i + 1 < rings.size(); ++i)
        for (size_t j = 0; j < n; ++j) {
            const uint32_t a = uint32_t(i * n + j), b = uint32_t((i + 1) * n + j),
                           c = uint32_t((i + 1) * n + (j + 1) % n), d = uint32_t(i * n + (j + 1) % n);
            p.tri.insert(p.tri.end(), {a, b, c, a, c, d});
        }
    if (caps)
        for (size_t r : {size_t(0), rings.size() - 1}) {
            Vec3 c{};
            for (const Vec3& q : rings[r]) c += q / float(n);
            const uint32_t mid = uint32_t(p.pos.size());
            p.pos.push_back(c);
            // The two caps wind opposite ways, like the sides between them.
            for (size_t j = 0; j < n; ++j) {
                const uint32_t a = uint32_t(r * n + j), b = uint32_t(r * n + (j + 1) % n);
                if (r == 0)
                    p.tri.insert(p.tri.end(), {mid, a, b});
                else
                    p.tri.insert(p.tri.end(), {mid, b, a});
            }
        }
    return p;
}

// A closed profile of (x, radius) points turned about the x axis.
Piece revolve(const std::vector<std::array<float, 2>>& profile, int segments) {
    std::vector<std::vector<Vec3>> rings;
    for (int s = 0; s <= segments; ++s) {
        const float a = 2 * num::kPi * float(s % segments) / float(segments);
        std::vector<Vec3> ring;
        for (auto [x, r] : profile) ring.push_back({x, r * std::cos(a), r * std::sin(a)});
        rings.push_back(ring);
    }
    Piece p = loft(rings, false, true);
    // The last ring repeats the first: weld it so the seam shades smoothly.
    const size_t n = profile.size(), last = size_t(segments) * n;
    for (uint32_t& t : p.tri)
        if (t >= last) t -= uint32_t(last);
    p.pos.resize(last);
    return p;
}

Piece box(Vec3 lo, Vec3 hi) {
    std::vector<std::vector<Vec3>> rings;
    for (float z : {lo.z, hi.z})
        rings.push_back({{lo.x, lo.y, z}, {hi.x, lo.y, z}, {hi.x, hi.y, z}, {lo.x, hi.y, z}});
    return loft(rings, true, false);
}

// A cylinder along z from z0 to z1 with `sides` flat sides.
Piece tube_z(Vec3 at, float r, float z0, float z1, int sides) {
    std::vector<std::vector<Vec3>> rings(2);
    for (int i = 0; i < sides; ++i) {
        const float a = 2 * num::kPi * float(i) / float(sides);
        for (int k = 0; k < 2; ++k)
            rings[size_t(k)].push_back(at + Vec3{r * std::cos(a), r * std::sin(a), k ? z1 : z0});
    }
    return loft(rings, true, false);
}

Piece moved(Piece p, const std::function<Vec3(Vec3)>& f) {
    for (Vec3& q : p.pos) q = f(q);
    return p;
}

Vec3 turn_x(Vec3 v, float a) {
    const float c = std::cos(a), s = std::sin(a);
    return {v.x, c * v.y - s * v.z, s * v.y + c * v.z};
}

// The piece mirrored across x = 0 (emit turns it outward again).
Piece mirrored(Piece p) {
    return moved(std::move(p), [](Vec3 q) { return Vec3{-q.x, q.y, q.z}; });
}

// ---------------------------------------------------------------- the car

constexpr float kTrack = 0.80f;   // half the distance between the wheel centres across
constexpr float kFrontZ = 1.38f;  // axle positions
constexpr float kRearZ = -1.32f;
constexpr float kTyreR = 0.33f;

// One cross-section of the body shell, counter-clockwise seen from the front.
struct Station {
    float z, w, y0, yt;
    bool arch = false;  // a wheel arch: the lower sides pulled in under the fender
};

std::vector<Vec3> body_ring(const Station& s) {
    const float h = s.yt - s.y0;
    std::vector<std::array<float, 2>> half;  // (x, y), x >= 0, bottom to top
    if (s.arch) {
        const float wi = 0.64f, yb = 0.69f;
        half = {{0, s.y0},
                {0.5f * wi, s.y0},
                {0.95f * wi, s.y0 + 0.02f},
                {wi, s.y0 + 0.1f},
                {wi, yb},
                {s.w, yb + 0.01f},
                {s.w, yb + 0.7f * (s.yt - yb)},
                {0.93f * s.w, s.yt - 0.03f},
                {0.6f * s.w, s.yt},
                {0, s.yt}};
    } else {
        half = {{0, s.y0},
                {0.5f * s.w, s.y0},
                {0.92f * s.w, s.y0 + 0.03f},
                {s.w, s.y0 + 0.25f * h},
                {s.w, s.y0 + 0.45f * h},
                {s.w, s.y0 + 0.5f * h},
                {s.w, s.y0 + 0.8f * h},
                {0.93f * s.w, s.yt - 0.03f},
                {0.6f * s.w, s.yt},
                {0, s.yt}};
    }
    // Counter-clockwise seen from +z (x to the right): up the +x side, then
    // down the -x side.
    std::vector<Vec3> ring;
    for (auto [x, y] : half) ring.push_back({x, y, s.z});
    for (size_t i = half.size() - 2; i >= 1; --i) ring.push_back({-half[i][0], half[i][1], s.z});
    return ring;
}

Piece body_shell() {
    const float af = kFrontZ, ar = kRearZ, k = 0.42f;
    const std::vector<Station> st = {
        {2.27f, 0.50f, 0.25f, 0.45f},          {2.15f, 0.74f, 0.20f, 0.56f},
        {1.95f, 0.84f, 0.17f, 0.66f},          {af + k + 0.05f, 0.87f, 0.16f, 0.72f},
        {af + k, 0.88f, 0.16f, 0.76f, true},   {af, 0.90f, 0.16f, 0.80f, true},
        {af - k, 0.90f, 0.16f, 0.82f, true},   {af - k - 0.05f, 0.90f, 0.16f, 0.82f},
        {0.40f, 0.88f, 0.16f, 0.83f},          {-0.30f, 0.88f, 0.16f, 0.85f},
        {ar + k + 0.05f, 0.90f, 0.16f, 0.87f}, {ar + k, 0.90f, 0.16f, 0.87f, true},
        {ar, 0.92f, 0.17f, 0.90f, true},       {ar - k, 0.90f, 0.18f, 0.92f, true},
        {ar - k - 0.05f, 0.89f, 0.18f, 0.92f}, {-2.05f, 0.84f, 0.22f, 0.93f},
        {-2.20f, 0.74f, 0.28f, 0.90f},         {-2.27f, 0.55f, 0.34f, 0.84f},
    };
    std::vector<std::vector<Vec3>> rings;
    for (const Station& s : st) rings.push_back(body_ring(s));
    return loft(rings, true, false);
}

// The glasshouse: (z, bottom, top, bottom half-width, top half-width).
Piece cabin() {
    const float st[][5] = {
        {0.85f, 0.80f, 0.83f, 0.80f, 0.70f},  {0.45f, 0.80f, 1.02f, 0.80f, 0.64f},
        {0.05f, 0.82f, 1.20f, 0.80f, 0.60f},  {-0.35f, 0.83f, 1.24f, 0.80f, 0.60f},
        {-0.75f, 0.84f, 1.22f, 0.80f, 0.60f}, {-1.10f, 0.85f, 1.08f, 0.80f, 0.62f},
        {-1.40f, 0.87f, 0.92f, 0.80f, 0.66f},
    };
    std::vector<std::vector<Vec3>> rings;
    for (const auto& s : st) {
        const float z = s[0], yb = s[1], yt = s[2], wb = s[3], wt = s[4];
        const std::vector<std::array<float, 2>> half = {
            {0, yb},          {wb, yb},         {0.5f * (wb + wt) + 0.02f, 0.5f * (yb + yt)},
            {wt, yt - 0.04f}, {0.75f * wt, yt}, {0, yt}};
        std::vector<Vec3> ring;
        for (auto [x, y] : half) ring.push_back({x, y, z});
        for (size_t i = half.size() - 2; i >= 1; --i) ring.push_back({-half[i][0], half[i][1], z});
        rings.push_back(ring);
    }
    return loft(rings, true, false);
}

// A slab over the cabin's top from z0 to z1.
Piece roof() {
    std::vector<std::vector<Vec3>> rings;
    const float st[][3] = {{0.10f, 1.185f, 0.50f}, {-0.35f, 1.245f, 0.56f}, {-0.80f, 1.225f, 0.55f}};
    for (const auto& s : st) {
        const float z = s[0], y = s[1], w = s[2];
        rings.push_back({{0, y, z},
                         {w, y - 0.01f, z},
                         {w, y + 0.015f, z},
                         {0, y + 0.025f, z},
                         {-w, y + 0.015f, z},
                         {-w, y - 0.01f, z}});
    }
    return loft(rings, true, false);
}

// A torus about the z axis (ring radius R, tube radius r), tilted back by
// `tilt` about x and moved to `at`.
Piece torus(Vec3 at, float R, float r, float tilt) {
    std::vector<std::vector<Vec3>> rings;
    const int around = 40, tube = 10;
    for (int i = 0; i <= around; ++i) {
        const float a = 2 * num::kPi * float(i % around) / float(around);
        std::vector<Vec3> ring;
        for (int j = 0; j < tube; ++j) {
            const float b = 2 * num::kPi * float(j) / float(tube);
            const float rr = R + r * std::cos(b);
            ring.push_back({rr * std::cos(a), rr * std::sin(a), r * std::sin(b)});
        }
        rings.push_back(ring);
    }
    Piece p = loft(rings, false, true);
    const size_t last = size_t(around) * size_t(tube);
    for (uint32_t& t : p.tri)
        if (t >= last) t -= uint32_t(last);
    p.pos.resize(last);
    return moved(std::move(p), [&](Vec3 q) { return turn_x(q, tilt) + at; });
}

// The steering wheel's centre; the in-car camera sits behind and above it.
constexpr Vec3 kSteering{0.37f, 0.76f, 0.30f};
constexpr float kSteeringTilt = 0.35f;  // the top leans towards the driver

struct Material {
    std::string name;
    std::array<float, 4> rgba;
    float metallic, roughness;
    bool glass = false;
};

struct Prim {
    Geo geo;
    int material;
};

struct MeshDef {
    std::string name;
    std::vector<Prim> prims;
};

struct NodeDef {
    std::string name;
    int mesh = -1;
    Vec3 translation{};
    std::vector<int> children;
};

enum Mat {
    kPaint,
    kTrim,
    kGlass,
    kHeadlight,
    kTaillight,
    kChrome,
    kInterior,
    kLeather,
    kTyre,
    kRim,
    kDisc,
    kCaliper
};

const std::vector<Material> kMaterials = {
    {"Paint", {0.72f, 0.05f, 0.04f, 1}, 0.6f, 0.25f},
    {"Trim", {0.04f, 0.04f, 0.045f, 1}, 0.0f, 0.6f},
    {"Glass", {0.08f, 0.10f, 0.12f, 0.3f}, 0.0f, 0.05f, true},
    {"Headlight", {0.95f, 0.95f, 0.92f, 1}, 0.0f, 0.1f},
    {"Taillight", {0.75f, 0.02f, 0.02f, 1}, 0.0f, 0.2f},
    {"Chrome", {0.8f, 0.8f, 0.82f, 1}, 1.0f, 0.15f},
    {"Interior", {0.10f, 0.10f, 0.11f, 1}, 0.0f, 0.85f},
    {"Leather", {0.06f, 0.05f, 0.05f, 1}, 0.0f, 0.7f},
    {"Tyre", {0.035f, 0.035f, 0.035f, 1}, 0.0f, 0.9f},
    {"Rim", {0.62f, 0.63f, 0.65f, 1}, 1.0f, 0.3f},
    {"Disc", {0.35f, 0.34f, 0.33f, 1}, 0.8f, 0.5f},
    {"Caliper", {0.95f, 0.72f, 0.05f, 1}, 0.2f, 0.4f},
};

Geo geo_of(std::vector<Piece> pieces) {
    Geo g;
    for (Piece& p : pieces) emit(g, std::move(p));
    return g;
}

// Both mirror images of a piece modelled on the car's left (+x) side.
std::vector<Piece> pair(const Piece& p) {
    return {p, mirrored(p)};
}

std::vector<Piece> join(std::vector<std::vector<Piece>> lists) {
    std::vector<Piece> out;
    for (auto& l : lists)
        for (auto& p : l) out.push_back(std::move(p));
    return out;
}

std::vector<MeshDef> body_meshes() {
    std::vector<MeshDef> out;
    // Body: the shell and its panels in paint, trim, lights and exhausts.
    MeshDef body{"Body", {}};
    body.prims.push_back(
        {geo_of(join({{body_shell(), roof(), box({-0.82f, 1.02f, -2.08f}, {0.82f, 1.05f, -1.78f})},
                      pair(box({0.86f, 0.92f, 0.42f}, {0.98f, 1.01f, 0.58f}))})),
         kPaint});
    body.prims.push_back({geo_of(join({{box({-0.80f, 0.13f, 1.95f}, {0.80f, 0.16f, 2.32f}),
                                        box({-0.70f, 0.20f, -2.32f}, {0.70f, 0.26f, -2.05f}),
                                        box({-0.40f, 0.28f, 2.20f}, {0.40f, 0.40f, 2.29f})},
                                       pair(box({0.48f, 0.90f, -1.98f}, {0.52f, 1.02f, -1.86f})),
                                       pair(box({0.80f, 0.93f, 0.48f}, {0.87f, 0.96f, 0.52f}))})),
                          kTrim});
    body.prims.push_back({geo_of(pair(box({0.30f, 0.42f, 2.12f}, {0.58f, 0.49f, 2.22f}))), kHeadlight});
    body.prims.push_back({geo_of(pair(box({0.30f, 0.64f, -2.30f}, {0.62f, 0.74f, -2.22f}))), kTaillight});
    body.prims.push_back({geo_of(pair(tube_z({0.28f, 0.27f, 0}, 0.045f, -2.34f, -2.10f, 12))), kChrome});
    out.push_back(std::move(body));

    out.push_back({"Cabin", {{geo_of({cabin()}), kGlass}}});

    // Interior: two seats and the dashboard, seen through the windows.
    std::vector<Piece> inside = {box({-0.74f, 0.62f, 0.45f}, {0.74f, 0.82f, 0.78f})};
    for (float x : {0.37f, -0.37f}) {
        inside.push_back(box({x - 0.24f, 0.30f, -0.60f}, {x + 0.24f, 0.46f, -0.05f}));
        inside.push_back(moved(box({x - 0.24f, 0.0f, -0.06f}, {x + 0.24f, 0.62f, 0.06f}), [&](Vec3 q) {
            return turn_x(q, -0.25f) + Vec3{0, 0.46f, -0.58f};
        }));
        inside.push_back(box({x - 0.13f, 1.04f, -0.78f}, {x + 0.13f, 1.16f, -0.68f}));
    }
    out.push_back({"Interior", {{geo_of(inside), kInterior}}});

    // The steering wheel: rim, hub and three spokes, tilted towards the driver.
    std::vector<Piece> sw = {torus(kSteering, 0.17f, 0.02f, kSteeringTilt)};
    auto on_wheel = [](Piece p) {
        return moved(std::move(p), [](Vec3 q) { return turn_x(q, kSteeringTilt) + kSteering; });
    };
    sw.push_back(on_wheel(box({-0.045f, -0.045f, -0.03f}, {0.045f, 0.045f, 0.02f})));
    sw.push_back(on_wheel(box({0.04f, -0.015f, -0.008f}, {0.16f, 0.015f, 0.008f})));
    sw.push_back(on_wheel(box({-0.16f, -0.015f, -0.008f}, {-0.04f, 0.015f, 0.008f})));
    sw.push_back(on_wheel(box({-0.015f, -0.16f, -0.008f}, {0.015f, -0.04f, 0.008f})));
    out.push_back({"SteeringWheel", {{geo_of(sw), kLeather}}});
    return out;
}

// The four meshes of a left (+x) wheel about its centre, or of a right one.
std::vector<MeshDef> wheel_meshes(bool left, const std::string& side) {
    auto side_of = [left](Piece p) { return left ? p : mirrored(std::move(p)); };
    // Tyre: a rounded section with bulging sidewalls.
    const std::vector<std::array<float, 2>> tyre = {
        {-0.105f, 0.235f}, {-0.120f, 0.270f}, {-0.122f, 0.300f}, {-0.115f, 0.318f},
        {-0.100f, 0.328f}, {-0.060f, 0.330f}, {0.060f, 0.330f},  {0.100f, 0.328f},
        {0.115f, 0.318f},  {0.122f, 0.300f},  {0.120f, 0.270f},  {0.105f, 0.235f},
    };
    // Rim: barrel and dished face, the face outwards (+x).
    const std::vector<std::array<float, 2>> rim = {
        {0.100f, 0.240f}, {0.080f, 0.215f}, {0.060f, 0.080f}, {0.075f, 0.050f},  {0.075f, 0.004f},
        {0.050f, 0.004f}, {0.040f, 0.070f}, {0.050f, 0.200f}, {-0.100f, 0.225f}, {-0.100f, 0.236f},
    };
    std::vector<Piece> rim_pieces = {side_of(revolve(rim, 48))};
    for (int k = 0; k < 5; ++k) {
        const float a = 2 * num::kPi * float(k) / 5;
        rim_pieces.push_back(side_of(moved(box({0.055f, 0.06f, -0.02f}, {0.075f, 0.21f, 0.02f}),
                                           [a](Vec3 q) { return turn_x(q, a); })));
    }
    const std::vector<std::array<float, 2>> disc = {
        {-0.055f, 0.075f}, {-0.025f, 0.075f}, {-0.025f, 0.165f}, {-0.055f, 0.165f}};
    // The caliper grips the disc's edge above and behind the centre.
    Piece caliper =
        moved(box({-0.075f, 0.12f, -0.06f}, {-0.005f, 0.2f, 0.06f}), [](Vec3 q) { return turn_x(q, -0.8f); });
    return {
        {"Tyre" + side, {{geo_of({side_of(revolve(tyre, 48))}), kTyre}}},
        {"Rim" + side, {{geo_of(rim_pieces), kRim}}},
        {"BrakeDisc" + side, {{geo_of({side_of(revolve(disc, 36))}), kDisc}}},
        {"BrakePad" + side, {{geo_of({side_of(caliper)}), kCaliper}}},
    };
}

// ---------------------------------------------------------------- GLB writer

std::string num(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", double(v));
    return buf;
}

struct Bin {
    std::vector<uint8_t> bytes;
    std::string views, accessors;
    int nviews = 0, naccessors = 0;

    int view(const void* data, size_t size, int target) {
        while (bytes.size() % 4) bytes.push_back(0);
        const size_t at = bytes.size();
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(data),
                     static_cast<const uint8_t*>(data) + size);
        views += std::string(nviews ? "," : "") + "{\"buffer\":0,\"byteOffset\":" + std::to_string(at) +
                 ",\"byteLength\":" + std::to_string(size) + ",\"target\":" + std::to_string(target) + "}";
        return nviews++;
    }
    int accessor(int view, int component, size_t count, const char* type, const std::string& extra = "") {
        accessors += std::string(naccessors ? "," : "") + "{\"bufferView\":" + std::to_string(view) +
                     ",\"componentType\":" + std::to_string(component) +
                     ",\"count\":" + std::to_string(count) + ",\"type\":\"" + type + "\"" + extra + "}";
        return naccessors++;
    }
};

std::string primitive(Bin& bin, const Prim& p) {
    const Geo& g = p.geo;
    Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    std::vector<float> pos, nrm;
    for (const Vec3& q : g.pos) {
        pos.insert(pos.end(), {q.x, q.y, q.z});
        lo = {std::fmin(lo.x, q.x), std::fmin(lo.y, q.y), std::fmin(lo.z, q.z)};
        hi = {std::fmax(hi.x, q.x), std::fmax(hi.y, q.y), std::fmax(hi.z, q.z)};
    }
    for (const Vec3& n : g.nrm) nrm.insert(nrm.end(), {n.x, n.y, n.z});
    const size_t n = g.pos.size();
    const int pa = bin.accessor(bin.view(pos.data(), pos.size() * 4, 34962), 5126, n, "VEC3",
                                ",\"min\":[" + num(lo.x) + "," + num(lo.y) + "," + num(lo.z) + "],\"max\":[" +
                                    num(hi.x) + "," + num(hi.y) + "," + num(hi.z) + "]");
    const int na = bin.accessor(bin.view(nrm.data(), nrm.size() * 4, 34962), 5126, n, "VEC3");
    const int ua = bin.accessor(bin.view(g.uv.data(), g.uv.size() * 4, 34962), 5126, n, "VEC2");
    const int ia =
        bin.accessor(bin.view(g.idx.data(), g.idx.size() * 4, 34963), 5125, g.idx.size(), "SCALAR");
    return "{\"attributes\":{\"POSITION\":" + std::to_string(pa) + ",\"NORMAL\":" + std::to_string(na) +
           ",\"TEXCOORD_0\":" + std::to_string(ua) + "},\"indices\":" + std::to_string(ia) +
           ",\"material\":" + std::to_string(p.material) + ",\"mode\":4}";
}

std::vector<uint8_t> glb(const std::vector<MeshDef>& meshes, const std::vector<NodeDef>& nodes) {
    Bin bin;
    std::string mj;
    for (size_t m = 0; m < meshes.size(); ++m) {
        mj += std::string(m ? "," : "") + "{\"name\":\"" + meshes[m].name + "\",\"primitives\":[";
        for (size_t p = 0; p < meshes[m].prims.size(); ++p)
            mj += std::string(p ? "," : "") + primitive(bin, meshes[m].prims[p]);
        mj += "]}";
    }
    std::string matj;
    for (size_t i = 0; i < kMaterials.size(); ++i) {
        const Material& m = kMaterials[i];
        matj += std::string(i ? "," : "") + "{\"name\":\"" + m.name + "\",\"pbrMetallicRoughness\":{" +
                "\"baseColorFactor\":[" + num(m.rgba[0]) + "," + num(m.rgba[1]) + "," + num(m.rgba[2]) + "," +
                num(m.rgba[3]) + "],\"metallicFactor\":" + num(m.metallic) +
                ",\"roughnessFactor\":" + num(m.roughness) + "}";
        if (m.glass)
            matj +=
                ",\"alphaMode\":\"BLEND\",\"extensions\":{\"KHR_materials_transmission\":"
                "{\"transmissionFactor\":0.9}}";
        matj += "}";
    }
    std::string nj;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const NodeDef& n = nodes[i];
        nj += std::string(i ? "," : "") + "{\"name\":\"" + n.name + "\"";
        if (n.mesh >= 0) nj += ",\"mesh\":" + std::to_string(n.mesh);
        if (n.translation != Vec3{})
            nj += ",\"translation\":[" + num(n.translation.x) + "," + num(n.translation.y) + "," +
                  num(n.translation.z) + "]";
        if (!n.children.empty()) {
            nj += ",\"children\":[";
            for (size_t c = 0; c < n.children.size(); ++c)
                nj += std::string(c ? "," : "") + std::to_string(n.children[c]);
            nj += "]";
        }
        nj += "}";
    }
    while (bin.bytes.size() % 4) bin.bytes.push_back(0);
    std::string json = std::string("{\"asset\":{\"version\":\"2.0\",\"generator\":\"vorbell gen_car\",") +
                       "\"copyright\":\"" + kCopyright +
                       "\"},\"extensionsUsed\":[\"KHR_materials_transmission\"]," +
                       "\"scene\":0,\"scenes\":[{\"name\":\"CarConcept\",\"nodes\":[0]}],\"nodes\":[" + nj +
                       "],\"meshes\":[" + mj + "],\"materials\":[" + matj + "],\"accessors\":[" +
                       bin.accessors + "],\"bufferViews\":[" + bin.views +
                       "],\"buffers\":[{\"byteLength\":" + std::to_string(bin.bytes.size()) + "}]}";
    while (json.size() % 4) json += ' ';

    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    u32(2);
    u32(uint32_t(12 + 8 + json.size() + 8 + bin.bytes.size()));
    u32(uint32_t(json.size()));
    out.insert(out.end(), {'J', 'S', 'O', 'N'});
    out.insert(out.end(), json.begin(), json.end());
    u32(uint32_t(bin.bytes.size()));
    out.insert(out.end(), {'B', 'I', 'N', 0});
    out.insert(out.end(), bin.bytes.begin(), bin.bytes.end());
    return out;
}

std::vector<uint8_t> car() {
    std::vector<MeshDef> meshes = body_meshes();  // Body, Cabin, Interior, SteeringWheel
    const int wheel_mesh = int(meshes.size());
    for (bool left : {true, false})
        for (MeshDef& m : wheel_meshes(left, left ? "L" : "R")) meshes.push_back(std::move(m));

    std::vector<NodeDef> nodes = {{"CarConcept", -1, {}, {1, 2, 3, 4}},
                                  {"Body", 0, {}, {}},
                                  {"Cabin", 1, {}, {}},
                                  {"Interior", 2, {}, {}},
                                  {"SteeringWheel", 3, {}, {}}};
    const char* parts[] = {"Tyre", "Rim", "BrakeDisc", "BrakePad"};
    for (const char* corner : {"FrontL", "FrontR", "RearL", "RearR"}) {
        const std::string name = std::string("Wheel") + corner;
        const bool left = name.back() == 'L';
        const Vec3 at{left ? kTrack : -kTrack, kTyreR, name[5] == 'F' ? kFrontZ : kRearZ};
        NodeDef wheel{name, -1, at, {}};
        nodes[0].children.push_back(int(nodes.size()));
        const int first = int(nodes.size()) + 1;
        for (int k = 0; k < 4; ++k) wheel.children.push_back(first + k);
        nodes.push_back(wheel);
        for (int k = 0; k < 4; ++k)
            nodes.push_back({name + parts[k], wheel_mesh + (left ? 0 : 4) + k, {}, {}});
    }
    return glb(meshes, nodes);
}

bool write(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: gen_car OUT.cpp [OUT.glb]\n");
        return 2;
    }
    const std::vector<uint8_t> bytes = car();
    if (argc == 3 && !write(argv[2], std::string(bytes.begin(), bytes.end()))) {
        std::fprintf(stderr, "gen_car: cannot write %s\n", argv[2]);
        return 1;
    }
    std::string src =
        "// Generated by tools/gen_car.cpp at build time: the built-in car. Do not edit.\n"
        "#include <cstddef>\n#include <cstdint>\n\nnamespace drive::car_model::builtin {\n\n"
        "extern const uint8_t GLB[];\nextern const size_t GLB_SIZE;\n\nalignas(4) const uint8_t GLB[" +
        std::to_string(bytes.size()) + "] = {";
    src.reserve(src.size() + bytes.size() * 4 + 64);
    for (size_t k = 0; k < bytes.size(); ++k) {
        if (k % 24 == 0) src += "\n   ";
        src += " " + std::to_string(bytes[k]) + ",";
    }
    src += "\n};\nconst size_t GLB_SIZE = sizeof GLB;\n\n}  // namespace drive::car_model::builtin\n";
    if (!write(argv[1], src)) {
        std::fprintf(stderr, "gen_car: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
