// Tree models from fixed random streams, their once-filled caches and the
// software rasteriser that draws their impostor pictures.
#include "trees.hpp"

#include "assets.hpp"

#include <cassert>
#include <cmath>
#include <limits>

namespace trees {

namespace {

// Each model is grown from tapered bark tubes and flat leaf cards whose sizes and angles come from
// one seeded number stream, so the order of the draws is part of a tree's shape. The finished
// meshes are then measured, and those extents set the scale at which the rasteriser draws the
// model into a picture, bark and foliage sharing one depth buffer. Two function-local tables keep
// the twelve models and their pictures, and filling the picture table fills the model table first.
constexpr float kTau = 2.0f * num::kPi;
constexpr size_t kSpecies = 3;
constexpr size_t kModels = kSpecies * 4;

// The fallback replaces the exact zero vector that normalize_or_zero gives when there is no
// direction to keep.
Vec3 normalize_or(Vec3 v, Vec3 fallback) {
    const Vec3 n = num::normalize_or_zero(v);
    return n == Vec3{} ? fallback : n;
}

// Crown cards around (0, cy, 0) in an ellipsoid of radii (r, ry, r).
void crown(mesh::Mesh& m, SplitMix64& rng, int count, float r, float ry, float cy, float size_base,
           float size_span) {
    // Each card takes seven draws in this order, each in its own statement because C++ leaves the
    // evaluation order of function arguments open. Adding, dropping or swapping a draw changes
    // every later card of the model.
    for (int i = 0; i < count; ++i) {
        const float f0 = rng.unit();
        const float theta = kTau * rng.unit();
        // The height on the unit sphere runs from -0.85 to 1, which leaves the underside of the
        // crown bare and keeps 1 - o * o from going negative in the root below.
        const float o = 1.85f * rng.unit() - 0.85f;
        const float s = size_base + size_span * rng.unit();
        const float jx = rng.unit() - 0.5f;
        const float jz = rng.unit() - 0.5f;
        const uint32_t cell = rng.cell();
        const float t = std::sqrt(1.0f - o * o);
        const Vec3 d{t * std::cos(theta), o, t * std::sin(theta)};
        const Vec3 up = num::normalize_or_zero({d.x + jx, o + 0.6f, d.z + jz});
        // The cross product vanishes when the jittered up vector is parallel to d; the x axis then
        // stands in, so the card keeps its width.
        const Vec3 side = normalize_or(num::cross(up, d), {1, 0, 0});
        // note: every fourth card sits deeper in the crown, so it reads as a volume.
        const float f = i % 4 == 0 ? 0.15f + 0.35f * f0 : 0.6f + 0.35f * f0;
        // The base is pulled back by 0.4 of the card's height, so the chosen point in the
        // ellipsoid lies 40% of the way up the card and not at its lower edge.
        const Vec3 centre = Vec3{r * f * d.x, cy + ry * f * d.y, r * f * d.z} - up * (0.4f * s);
        // The normal passed is the outward direction d, not the card's own plane normal, so the
        // flat cards are shaded like one rounded crown.
        card(m, centre, up, side, d, cell, s, s);
    }
}

void build_pine(TreeModel& t, SplitMix64& rng) {
    const float h = 13.0f + 6.0f * rng.unit();
    tube(t.bark, {0, 0, 0}, {0, h, 0}, 7, 0.28f, 0.03f, 0);
    const float r = 0.28f * h;
    for (int w = 0; w < 13; ++w) {
        const float tw = float(w) / 13.0f;
        // Branch length shrinks linearly up the trunk before the random factor of 0.9 to 1.15.
        // With h = 15, r is 4.2, so the lowest whorl gets 4.9 m and the top one (w = 12) about
        // 1.02 m.
        const float len = (0.9f + 0.25f * rng.unit()) * ((1.0f - tw) * r + 0.7f);
        const float phase = kTau * rng.unit();
        // The whorls run from 0.2 h to 0.2 + 0.76 * 12/13, about 0.90 h, where the tip cards take
        // over.
        const float y = (0.2f + 0.76f * tw) * h;
        const float width = 1.05f * len;
        for (int j = 0; j < 5; ++j) {
            const float theta = float(j) / 5.0f * kTau + phase;
            const float droop = 0.15f + 0.25f * rng.unit();
            const float c = std::cos(theta), s = std::sin(theta);
            const Vec3 v = num::normalize_or_zero({c, -droop, s});
            // k is horizontal and at right angles to the drooping branch v, since c * s - s * c =
            // 0.
            const Vec3 k = num::normalize_or_zero({s, 0, -c});
            const float roll = 1.2f * rng.unit() - 0.6f;
            const Vec3 side = num::rotate(k, v, roll);
            const uint32_t cell = rng.cell();
            card(t.foliage, {0, y, 0}, v, side, {c, 0.6f, s}, cell, len, width);
        }
    }
    // Upright cards fill the gaps between the whorls, from bases at 0.2, 0.45 and 0.7 h. The
    // highest pair ends at 0.7 h + 0.36 h = 1.06 h, so the measured height of a pine is larger
    // than its trunk length h.
    for (int k = 0; k < 3; ++k) {
        const Vec3 base{0, (0.2f + 0.25f * float(k)) * h, 0};
        const float width = 1.8f * ((1.0f - float(k) / 3.0f) * r + 0.7f);
        for (int q = 0; q < 2; ++q) {
            const float psi = 3.2f * rng.unit() + (q == 0 ? 0.0f : num::kPi / 2.0f);
            const uint32_t cell = rng.cell();
            const float c = std::cos(psi), s = std::sin(psi);
            card(t.foliage, base, {0, 1, 0}, {c, 0, s}, {s, 0.5f, -c}, cell, 0.36f * h, width);
        }
    }
    // Two crossed cards from 0.9 h to 1.04 h cover the open upper end of the trunk tube at h.
    // Their cell is fixed at 0, so they take no draw.
    card(t.foliage, {0, 0.9f * h, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0.14f * h, 1.0f);
    card(t.foliage, {0, 0.9f * h, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}, 0, 0.14f * h, 1.0f);
}

void build_broadleaf(TreeModel& t, SplitMix64& rng) {
    const float h = 10.0f + 5.0f * rng.unit();
    const float r = 0.32f * h, ry = 0.36f * h, cy = 0.62f * h;
    tube(t.bark, {0, 0, 0}, {0, 0.42f * h, 0}, 7, 0.3f, 0.2f, 0);
    // The branches start at the trunk's top, narrower than its 0.2 m radius, and end inside the
    // crown. With h = 12 they rise from 5.04 m to about 8.74 m; passing 0.42 h as v_from carries
    // the bark texture on from where the trunk's v ended.
    for (float offset : {0.0f, 2.1f, 4.2f}) {
        const float theta = kTau * rng.unit() + offset;
        const Vec3 tip{0.6f * r * std::cos(theta), cy + 0.3f * ry, 0.6f * r * std::sin(theta)};
        tube(t.bark, {0, 0.42f * h, 0}, tip, 5, 0.17f, 0.04f, 0.42f * h);
    }
    crown(t.foliage, rng, 90, r, ry, cy, 2.2f, 1.0f);
}

// No tube is added, so the bark mesh stays empty. The crown's centre height equals its vertical
// radius, which makes the ellipsoid reach from the ground to h.
void build_bush(TreeModel& t, SplitMix64& rng) {
    const float h = 1.6f + 1.2f * rng.unit();
    crown(t.foliage, rng, 24, 0.6f * h, 0.5f * h, 0.5f * h, 1.0f, 0.6f);
}

// Extents are read from the vertices because cards stick out past the crown's ellipsoid. Both
// maxima start from the model's initial 0, so an empty model measures 0.
void measure(TreeModel& t) {
    for (const mesh::Mesh* m : {&t.bark, &t.foliage})
        for (const mesh::Vertex& v : m->vertices) {
            t.height = std::fmax(t.height, v.pos.y);
            t.radius = std::fmax(t.radius, std::sqrt(v.pos.x * v.pos.x + v.pos.z * v.pos.z));
        }
}

// Broadleaf with variant 6 gives 1 * 4 + 2 = 6. A species value outside the enum gives 12 or more,
// so callers compare the result with kModels before indexing.
size_t slot(Species s, uint32_t variant) {
    return size_t(s) * 4 + (variant & 3);
}

using Models = std::array<std::shared_ptr<const TreeModel>, kModels>;
using Pictures = std::array<material::ImagePtr, kModels>;

// note: a function-local static is initialised exactly once; threads that
// arrive meanwhile wait for it, and later reads take no lock.
const Models& models() {
    static const Models all = [] {
        Models m;
        // k / 4 and k % 4 undo slot(): entry 6 is Broadleaf, variant 2. The two must change
        // together.
        for (size_t k = 0; k < kModels; ++k)
            m[k] = std::make_shared<const TreeModel>(build(Species(k / 4), uint32_t(k % 4)));
        return m;
    }();
    return all;
}

const Pictures& pictures() {
    // The initialiser reaches models() through tree_model. The dependency may run only this way: a
    // static whose initialisation re-enters itself is undefined behaviour.
    static const Pictures all = [] {
        Pictures p;
        for (size_t k = 0; k < kModels; ++k) {
            const Species s = Species(k / 4);
            p[k] =
                std::make_shared<const material::Image>(render_impostor(*tree_model(s, uint32_t(k % 4)), s));
        }
        return p;
    }();
    return all;
}

// ---- Rasteriser ----

constexpr uint32_t kPicW = 256, kPicH = 512;

// Alpha 0 marks a pixel nothing has been drawn to, and a depth of minus infinity lets the first
// finite z win there.
struct Target {
    std::vector<uint8_t> px = std::vector<uint8_t>(size_t(kPicW) * kPicH * 4, 0);
    std::vector<float> depth =
        std::vector<float>(size_t(kPicW) * kPicH, -std::numeric_limits<float>::infinity());
};

// Only a reference is held, so the image must outlive the Texture.
struct Texture {
    const material::Image& img;
    // The texel at (u, v) wrapped into [0, 1), nearest, repeating.
    const uint8_t* at(float u, float v) const {
        assert(img.width > 0 && img.height > 0);
        // trunc keeps the sign, so -0.25 stays negative and becomes 0.75. A tiny negative such as
        // -1e-9 rounds to exactly 1.0 when 1 is added, which gives x == width; the remainder below
        // sends that back to 0.
        auto wrap = [](float a) {
            a -= std::trunc(a);
            return a < 0 ? a + 1.0f : a;
        };
        uint64_t x = num::floor_to<uint64_t>(wrap(u) * float(img.width));
        uint64_t y = num::floor_to<uint64_t>(wrap(v) * float(img.height));
        // note: the wrapped coordinate is below 1, so the remainder is rarely needed (a slow division).
        if (x >= img.width) x %= img.width;
        if (y >= img.height) y %= img.height;
        return &img.px[(y * img.width + x) * 4];
    }
};

// Twice the signed area of the triangle (a, b, p): its sign tells on which side of the line from a
// to b the point lies.
float edge(float ax, float ay, float bx, float by, float px, float py) {
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Goes triangle by triangle: project, clip the bounding box to the picture, narrow each row to a
// span, then test, texture and shade each pixel centre. Calls on the same Target combine through
// its depth buffer.
void draw(Target& t, const mesh::Mesh& m, const Texture& tex, float scale) {
    // Unit length, so its dot product with a unit normal is at most 1 and the shade stays between
    // 0.55 and 1.
    const Vec3 light{0.25916055f, 0.8638684f, 0.4319342f};
    const size_t n = m.indices.size() / 3 * 3;
    for (size_t k = 0; k < n; k += 3) {
        const uint32_t ia = m.indices[k], ib = m.indices[k + 1], ic = m.indices[k + 2];
        if (ia >= m.vertices.size() || ib >= m.vertices.size() || ic >= m.vertices.size()) continue;
        const mesh::Vertex* v[3] = {&m.vertices[ia], &m.vertices[ib], &m.vertices[ic]};
        float x[3], y[3];
        for (int i = 0; i < 3; ++i) {
            // Model x = 0 lands on column 128, the middle of the 256, and y = 0 on the bottom edge
            // at 512, since rows count downwards. These numbers and those in render_impostor must
            // follow kPicW and kPicH.
            x[i] = 128.0f + scale * v[i]->pos.x;
            y[i] = 512.0f - scale * v[i]->pos.y;
        }
        // The area is positive or negative with the winding, and both are drawn; dividing the edge
        // values by it makes the weights of an inside point positive either way.
        const float area = edge(x[0], y[0], x[1], y[1], x[2], y[2]);
        // note: a NaN area also fails this test and is skipped.
        if (!(std::fabs(area) >= 1e-6f)) continue;
        const float lo_x = std::fmin(x[0], std::fmin(x[1], x[2])),
                    hi_x = std::fmax(x[0], std::fmax(x[1], x[2]));
        const float lo_y = std::fmin(y[0], std::fmin(y[1], y[2])),
                    hi_y = std::fmax(y[0], std::fmax(y[1], y[2]));
        const int64_t r0 = std::max<int64_t>(num::floor_to<int64_t>(lo_y), 0);
        // The last row is inclusive: a triangle from y = 10.2 to 12.7 covers rows 10 to 12.
        const int64_t r1 = std::min<int64_t>(num::ceil_to<int64_t>(hi_y), kPicH) - 1;
        const int64_t c0 = std::max<int64_t>(num::floor_to<int64_t>(lo_x), 0);
        const int64_t c1 = std::min<int64_t>(num::ceil_to<int64_t>(hi_x), kPicW) - 1;
        for (int64_t row = r0; row <= r1; ++row) {
            const float py = float(row) + 0.5f;
            // note: the columns where all three edge functions may have the
            // area's sign, widened by a column each way; the exact test
            // below decides, this only skips the rest of the box.
            double lo = double(c0), hi = double(c1);
            // Along a row, edge e is k * px + c, with the sign flipped so that inside means at
            // least 0, and px = col + 0.5. For k = 2 and c = -21, px must be at least 10.5, so col
            // at least 10, and lo becomes 9 with the margin. A horizontal edge has k = 0 and
            // limits no column.
            for (int e = 0; e < 3; ++e) {
                const int a = (e + 1) % 3, b = (e + 2) % 3;
                const double k = -(double(y[b]) - y[a]) * (area > 0 ? 1 : -1);
                const double c = ((double(x[b]) - x[a]) * (py - y[a]) + (double(y[b]) - y[a]) * x[a]) *
                                 (area > 0 ? 1 : -1);
                if (k > 0) lo = std::fmax(lo, -c / k - 0.5 - 1.0);
                if (k < 0) hi = std::fmin(hi, -c / k - 0.5 + 1.0);
            }
            if (!(lo <= hi)) continue;
            const int64_t span0 = std::max(c0, num::floor_to<int64_t>(lo));
            const int64_t span1 = std::min(c1, num::ceil_to<int64_t>(hi));
            for (int64_t col = span0; col <= span1; ++col) {
                const float pxc = float(col) + 0.5f;
                // Each weight comes from the edge opposite its vertex, and the three add up to 1,
                // so they blend z, uv and normal directly.
                const float w0 = edge(x[1], y[1], x[2], y[2], pxc, py) / area;
                const float w1 = edge(x[2], y[2], x[0], y[0], pxc, py) / area;
                const float w2 = edge(x[0], y[0], x[1], y[1], pxc, py) / area;
                if (!(w0 >= 0 && w1 >= 0 && w2 >= 0)) continue;
                const size_t p = size_t(row) * kPicW + size_t(col);
                const float z = w0 * v[0]->pos.z + w1 * v[1]->pos.z + w2 * v[2]->pos.z;
                // Larger z is nearer. On a tie the earlier triangle stays, and a NaN z fails the
                // comparison and is skipped.
                if (!(t.depth[p] < z)) continue;
                const float u = w0 * v[0]->uv[0] + w1 * v[1]->uv[0] + w2 * v[2]->uv[0];
                const float vv = w0 * v[0]->uv[1] + w1 * v[1]->uv[1] + w2 * v[2]->uv[1];
                const uint8_t* texel = tex.at(u, vv);
                // This test must come before the depth write, or the clear parts of a leaf card
                // would hide what lies behind them.
                if (texel[3] < 128) continue;
                t.depth[p] = z;
                const Vec3 nrm =
                    num::normalize_or_zero(v[0]->normal * w0 + v[1]->normal * w1 + v[2]->normal * w2);
                // When the blended normals cancel out, the pixel is shaded as if facing straight
                // up: 0.55 + 0.45 * 0.8638684 = 0.9387408.
                const float shade =
                    nrm == Vec3{} ? 0.9387408f : 0.55f + 0.45f * std::fmax(num::dot(nrm, light), 0.0f);
                for (int c = 0; c < 3; ++c)
                    t.px[p * 4 + c] = num::sat<uint8_t>(num::clamp(float(texel[c]) * shade, 0.0f, 255.0f));
                t.px[p * 4 + 3] = 255;
            }
        }
    }
}

}  // namespace

std::string_view name(Species s) {
    switch (s) {
        case Species::Pine:
            return "pine";
        case Species::Broadleaf:
            return "broadleaf";
        case Species::Bush:
            return "bush";
    }
    // Reached only by a value outside the enum: debug builds stop here, while with NDEBUG the name
    // falls back to "bush".
    assert(false && "no such species");
    return "bush";
}

// Bushes get a bark key too, since render_impostor fetches a bark image for each species even when
// the bark mesh is empty.
std::string_view bark_key(Species s) {
    return s == Species::Pine ? "bark_pine" : "bark_birch";
}
std::string_view foliage_key(Species s) {
    return s == Species::Pine ? "foliage_pine" : "foliage_broad";
}

void tube(mesh::Mesh& m, Vec3 from, Vec3 to, uint32_t segments, float r_from, float r_to, float v_from) {
    if (segments == 0) return;
    const Vec3 axis = to - from;
    const float len = num::length(axis);
    const Vec3 d = len > 0 && std::isfinite(len) ? normalize_or(axis, {0, 1, 0}) : Vec3{0, 1, 0};
    // Both candidates are at right angles to d by construction. The first shrinks to nothing as
    // the axis nears vertical, so steep axes switch to the second.
    const Vec3 side = std::fabs(d.y) < 0.9f ? num::normalize_or_zero({-d.z, 0, d.x})
                                            : num::normalize_or_zero({0, d.z, -d.y});
    const Vec3 b = num::cross(d, side);
    // u covers the same length at both ends, taken from r_from alone; the 0.4 m floor applies to
    // radii under about 0.064 m.
    const float around = std::fmax(kTau * r_from, 0.4f);
    const uint32_t first = uint32_t(m.vertices.size());
    for (uint32_t i = 0; i <= segments; ++i) {
        const float f = float(i) / float(segments);
        const float theta = f * kTau;
        const Vec3 n = normalize_or(b * std::sin(theta) + side * std::cos(theta), {0, 1, 0});
        const float u = f * around;
        m.vertices.push_back({from + n * r_from, n, {u, v_from}, d});
        m.vertices.push_back({to + n * r_to, n, {u, v_from + len}, d});
    }
    for (uint32_t k = 0; k < segments; ++k) {
        // Even offsets are the `from` ring and odd ones the `to` ring, so a to a + 3 are the
        // corners of one quad. Counting from `first` lets tubes be appended to a mesh that already
        // has vertices.
        const uint32_t a = first + 2 * k;
        m.indices.insert(m.indices.end(), {a, a + 2, a + 1, a + 1, a + 2, a + 3});
    }
}

void card(mesh::Mesh& m, Vec3 base, Vec3 up, Vec3 side, Vec3 normal, uint32_t cell, float height,
          float width) {
    const Vec3 c0 = base - side * (width / 2.0f), c1 = base + side * (width / 2.0f);
    const Vec3 c2 = c1 + up * height, c3 = c0 + up * height;
    const float col = float(cell & 1), row = float((cell >> 1) & 1);
    // Cell 3 is column 1, row 1, so u and v both run from 0.505 to 0.995. The inset keeps filtered
    // lookups from picking up the neighbouring cell.
    const float u_lo = col / 2.0f + 0.005f, u_hi = col / 2.0f + 0.495f;
    const float v_lo = row / 2.0f + 0.005f, v_hi = row / 2.0f + 0.495f;
    const Vec3 n = normalize_or(normal, {0, 1, 0});
    const uint32_t a = uint32_t(m.vertices.size());
    for (int face = 0; face < 2; ++face) {
        m.vertices.push_back({c0, n, {u_lo, v_hi}, side});
        m.vertices.push_back({c1, n, {u_hi, v_hi}, side});
        m.vertices.push_back({c2, n, {u_hi, v_lo}, side});
        m.vertices.push_back({c3, n, {u_lo, v_lo}, side});
    }
    m.indices.insert(m.indices.end(), {a, a + 1, a + 2, a, a + 2, a + 3});
    // The second four vertices are wound the other way, giving each side of the card a front face,
    // while the shared normal lights both sides alike.
    m.indices.insert(m.indices.end(), {a + 4, a + 6, a + 5, a + 4, a + 7, a + 6});
}

TreeModel build(Species s, uint32_t variant) {
    variant &= 3;
    // Broadleaf with variant 2 seeds 2 * 7919 + 104729 + 32485 = 153052. Variants add at most
    // 23757, less than one species step, so the twelve seeds all differ.
    SplitMix64 rng{uint64_t(variant) * 7919u + uint64_t(s) * 104729u + 32485u};
    TreeModel t;
    switch (s) {
        case Species::Pine:
            build_pine(t, rng);
            break;
        case Species::Broadleaf:
            build_broadleaf(t, rng);
            break;
        case Species::Bush:
            build_bush(t, rng);
            break;
    }
    // Must follow the builders, as it reads both finished meshes.
    measure(t);
    return t;
}

std::shared_ptr<const TreeModel> tree_model(Species s, uint32_t variant) {
    const size_t k = slot(s, variant);
    if (k < kModels) return models()[k];
    // A species outside the table gets a model of its own on each call, not a shared one.
    return std::make_shared<const TreeModel>(build(s, variant));
}

material::ImagePtr impostor(Species s, uint32_t variant) {
    const size_t k = slot(s, variant);
    if (k < kModels) return pictures()[k];
    return std::make_shared<const material::Image>(render_impostor(*tree_model(s, variant), s));
}

material::Image render_impostor(const TreeModel& model, Species s) {
    Target t;
    // Pixels per metre that would fill the height or the half width; the smaller fits both. A tree
    // 16 m tall with a radius of 5 m gets min(32, 25.6) = 25.6 and stands about 410 pixels high.
    const float by_height = 512.0f / model.height, by_radius = 128.0f / model.radius;
    const float scale = std::isnan(by_height) ? by_radius : std::fmin(by_height, by_radius);
    // These pointers keep the images alive through both draws, because Texture stores only a
    // reference.
    const material::ImagePtr bark = assets::color(bark_key(s)), leaves = assets::color(foliage_key(s));
    draw(t, model.bark, Texture{*bark}, scale);
    draw(t, model.foliage, Texture{*leaves}, scale);

    // Edge bleed: filtered lookups at the cut-out's border then fetch the
    // tree's own mean colour, not black.
    uint64_t sum[3] = {0, 0, 0}, count = 0;
    for (size_t p = 0; p < t.depth.size(); ++p) {
        if (t.px[p * 4 + 3] == 0) continue;
        for (int c = 0; c < 3; ++c) sum[c] += t.px[p * 4 + c];
        ++count;
    }
    // With nothing drawn the sums are 0 too, so dividing by 1 leaves the picture black and
    // transparent.
    if (count == 0) count = 1;
    for (size_t p = 0; p < t.depth.size(); ++p) {
        if (t.px[p * 4 + 3] != 0) continue;
        // Only the colour is filled in; alpha stays 0, so the outline of the cut-out does not
        // change.
        for (int c = 0; c < 3; ++c) t.px[p * 4 + c] = uint8_t(sum[c] / count);
    }
    return {kPicW, kPicH, std::move(t.px)};
}

}  // namespace trees
