/*
 * Builds small textured solids and painted road markings by appending to a mesh, and mirrors side
 * profiles. Flat faces go through quad; only the tyre stack's top disc pushes its own vertices and
 * indices. The markings pass reads axes and a ground point from each marker's matrix, then lays
 * thin strips with paint_rect. No state is kept between calls: indices start from the mesh's
 * current vertex count, so pieces can follow geometry already there.
 */
#include "dressing.hpp"

#include <string_view>

namespace dressing {

void quad(mesh::Mesh& m, const Vec3 (&corners)[4], Vec3 normal, const float (&uv)[4][2], Vec3 tangent) {
    // Must be read before the vertices are pushed, since the indices count from the first new
    // corner.
    const uint32_t base = static_cast<uint32_t>(m.vertices.size());
    for (int i = 0; i < 4; ++i) m.vertices.push_back({corners[i], normal, {uv[i][0], uv[i][1]}, tangent});
    for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(base + k);
}

void paint_rect(mesh::Mesh& m, Vec3 centre, Vec3 a, Vec3 b, Vec3 n, float la, float lb) {
    // The small lift keeps the paint from z-fighting with the road surface beneath it.
    const Vec3 c = centre + n * 0.006f;
    const Vec3 A = a * la / 2.0f, B = b * lb / 2.0f;
    const Vec3 corners[4] = {c - A + B, c - A - B, c + A - B, c + A + B};
    const float uv[4][2] = {{0, 0}, {lb, 0}, {lb, la}, {0, la}};
    quad(m, corners, n, uv, b);
}

void tyre_stack(mesh::Mesh& m, Vec3 base) {
    constexpr float kR = 0.3f, kH = 0.75f, kTop = 0.165f;
    for (int i = 0; i < 10; ++i) {
        const float t0 = 2.0f * num::kPi * float(i) / 10.0f;
        const float t1 = 2.0f * num::kPi * float(i + 1) / 10.0f;
        auto P = [&](float t, float y) {
            return Vec3{base.x + kR * std::cos(t), base.y + y, base.z + kR * std::sin(t)};
        };
        // Running from t1 back to t0 before going up makes the front face point away from the
        // axis.
        const Vec3 corners[4] = {P(t1, 0), P(t0, 0), P(t0, kH), P(t1, kH)};
        const Vec3 n = num::normalize_or_zero({std::cos(t0) + std::cos(t1), 0, std::sin(t0) + std::sin(t1)});
        const Vec3 t = num::normalize_or_zero({std::cos(t0) - std::cos(t1), 0, std::sin(t0) - std::sin(t1)});
        const float u0 = 2.0f * float(i) / 10.0f, u1 = 2.0f * float(i + 1) / 10.0f;
        const float uv[4][2] = {{u1, 0}, {u0, 0}, {u0, 3}, {u1, 3}};
        quad(m, corners, n, uv, t);
    }
    // Top disc: a fan from the centre; its rim repeats the first vertex.
    const uint32_t centre = static_cast<uint32_t>(m.vertices.size());
    const Vec3 up{0, 1, 0}, tangent{1, 0, 0};
    m.vertices.push_back({{base.x, base.y + kH, base.z}, up, {0.5f, 0.5f}, tangent});
    for (int j = 0; j <= 10; ++j) {
        const float phi = 2.0f * num::kPi * float(j) / 10.0f;
        const float c = std::cos(phi), s = std::sin(phi);
        m.vertices.push_back({{base.x + kTop * c, base.y + kH, base.z + kTop * s},
                              up,
                              {0.5f + 0.5f * c, 0.5f + 0.5f * s},
                              tangent});
    }
    // Angles grow from x towards z, clockwise seen from above, so the later rim vertex comes first
    // to make the disc face up. At j = 9 the repeated rim vertex closes the circle without a
    // modulo.
    for (uint32_t j = 0; j < 10; ++j) {
        m.indices.push_back(centre);
        m.indices.push_back(centre + 1 + j + 1);
        m.indices.push_back(centre + 1 + j);
    }
}

void post(mesh::Mesh& m, Vec3 base, Vec3 a, Vec3 b, Vec3 size) {
    const float sa = size.x, sb = size.y, h = size.z;
    // Each side has its normal n, the full depth d along n and its width w. With size (0.2, 0.1,
    // 1) the ±a faces sit 0.1 out and are 0.1 wide; the ±b faces sit 0.05 out and are 0.2 wide.
    const struct {
        Vec3 n;
        float d, w;
    } faces[4] = {{a, sa, sb}, {-a, sa, sb}, {b, sb, sa}, {-b, sb, sa}};
    const Vec3 up{0, h, 0};
    for (const auto& f : faces) {
        const Vec3 c = base + f.n * f.d / 2.0f;
        // Derived from the face's own normal, so t × up equals n and the winding stays outward for
        // either sign.
        const Vec3 t = num::normalize_or_zero({f.n.z, 0, -f.n.x});
        const Vec3 hw = t * f.w / 2.0f;
        const Vec3 corners[4] = {c - hw, c + hw, c + hw + up, c - hw + up};
        const float uv[4][2] = {{0, 0}, {f.w, 0}, {f.w, h}, {0, h}};
        quad(m, corners, f.n, uv, t);
    }
    const Vec3 T = base + up, A = a * sa / 2.0f, B = b * sb / 2.0f;
    const Vec3 corners[4] = {T - A - B, T + A - B, T + A + B, T - A + B};
    const float uv[4][2] = {{0, 0}, {sa, 0}, {sa, sb}, {0, sb}};
    quad(m, corners, {0, 1, 0}, uv, a);
}

std::vector<Vec2> side_profile(std::span<const Vec2> profile, bool mirrored) {
    if (!mirrored) return {profile.begin(), profile.end()};
    std::vector<Vec2> out;
    out.reserve(profile.size());
    // Negating x alone would flip the winding of a surface swept from the profile; reversing the
    // order restores it. (0, 0), (1, 0.2) becomes (-1, 0.2), (0, 0). The test before the decrement
    // also handles an empty profile.
    for (size_t i = profile.size(); i-- > 0;) out.push_back({-profile[i].x, profile[i].z});
    return out;
}

namespace {

Vec3 row(const export_::kn5::Dummy& d, size_t r) {
    return {d.matrix[r][0], d.matrix[r][1], d.matrix[r][2]};
}

// The point on the road under a marker, which floats 0.5 m above it.
Vec3 base_of(const export_::kn5::Dummy& d) {
    return row(d, 3) - row(d, 1) * 0.5f;
}

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}
bool ends_with(std::string_view s, std::string_view p) {
    // The size check comes first because the unsigned subtraction would wrap for a shorter string
    // and substr would throw.
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

mesh::Mesh markings(const std::vector<export_::kn5::Dummy>& markers) {
    mesh::Mesh m;
    for (const export_::kn5::Dummy& d : markers) {
        const std::string_view name = d.name;
        const Vec3 X = row(d, 0), Y = row(d, 1), Z = row(d, 2), B = base_of(d);
        if (starts_with(name, "AC_START_")) {
            paint_rect(m, B + Z * 0.4f, Z, X, Y, 0.15f, 2.6f);
            // The side lines run from 2.0 m behind the marker to 0.4 m ahead (-0.8 ± 1.2), ending
            // on the front line's centre.
            paint_rect(m, B - X * 1.3f - Z * 0.8f, Z, X, Y, 2.4f, 0.12f);
            paint_rect(m, B + X * 1.3f - Z * 0.8f, Z, X, Y, 2.4f, 0.12f);
            continue;
        }
        if (!ends_with(name, "_L")) continue;
        const std::string_view stem = name.substr(0, name.size() - 2);
        if (stem != "AC_TIME_0" && !starts_with(stem, "AC_AB_")) continue;
        for (const export_::kn5::Dummy& r : markers) {
            const std::string_view other = r.name;
            // Equal length, the stem in front and "_R" at the end together mean the name is
            // exactly stem + "_R".
            if (other.size() != name.size() || !ends_with(other, "_R") || !starts_with(other, stem)) continue;
            const Vec3 BR = base_of(r);
            // The gate markers stand 2 m beyond each road edge.
            const float across = std::fmax(num::length(B - BR) - 4.0f, 1.0f);
            // Markers 12 m apart give an 8 m line; at 5 m or less the width stays at 1 m.
            paint_rect(m, (B + BR) * 0.5f, Z, X, Y, 0.6f, across);
            break;
        }
    }
    return m;
}

}  // namespace dressing
