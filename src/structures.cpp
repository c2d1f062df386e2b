/*
 * Builds prop models in code: a key picks a builder, which fills one mesh per material and returns
 * the named parts by value. Builders work in metres, with the ground at y = 0, the front towards
 * +z and x centred on the origin. Box geometry goes through cuboid, images through face and
 * spectators through crowd_card, and these three end in dressing::quad; part then pairs the
 * finished mesh with its asset. No state is kept here between calls.
 */
#include "structures.hpp"

#include "assets.hpp"
#include "dressing.hpp"

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

namespace structures {
namespace {

// Opposite corners in the model frame; lo must not exceed hi on any axis, because cuboid derives
// its half sizes from hi - lo.
struct Box {
    Vec3 lo, hi;
};

// The texture repeat of a structure's asset; 2 m for a key the table lacks.
float tile_of(std::string_view key) {
    const assets::Asset* row = assets::get(key);
    return row ? row->tile_m : 2.0f;
}

// The key given here sets only the material. A mesh filled by hand gets its tile from tile_of
// beforehand, so both calls must name the same asset or the pattern repeats at another asset's
// scale.
props::Part part(std::string name, std::string_view asset, mesh::Mesh m) {
    return {std::move(name), std::move(m), material::Mat::asset(asset)};
}

// A part of boxes, appended in order with the asset's tile.
props::Part boxes(std::string name, std::string_view asset, std::initializer_list<Box> list) {
    mesh::Mesh m;
    const float tile = tile_of(asset);
    for (const Box& b : list) cuboid(m, b.lo, b.hi, tile);
    return part(std::move(name), asset, std::move(m));
}

// The image is one quad facing +z without a back of its own, so the callers set a frame just
// behind it.
props::Part front_face(float x0, float x1, float y0, float y1, float z) {
    mesh::Mesh m;
    face(m, false, x0, x1, y0, y1, z);
    return part("face", "billboard_blank", std::move(m));
}

std::vector<props::Part> lamp() {
    std::vector<props::Part> out;
    out.push_back(boxes("post", "metal",
                        {{{-0.1f, 0, -0.1f}, {0.1f, 9, 0.1f}},
                         {{-0.06f, 8.9f, -0.06f}, {0.06f, 9.02f, 2.3f}},
                         {{-0.25f, 8.85f, 1.9f}, {0.25f, 9, 2.5f}}}));
    // The glass ends at 8.85 m, exactly the underside of the head, and is inset 5 cm all round;
    // the two must move together.
    out.push_back(boxes("glass", "lamp_glass", {{{-0.2f, 8.78f, 1.95f}, {0.2f, 8.85f, 2.45f}}}));
    return out;
}

std::vector<props::Part> crowd() {
    std::vector<props::Part> out;
    out.push_back(
        boxes("steps", "concrete", {{{-6, 0, -1.4f}, {6, 0.3f, -0.8f}}, {{-6, 0, -2}, {6, 0.6f, -1.4f}}}));
    out.push_back(boxes("hoarding", "paint_white", {{{-6, 0, 0}, {6, 1.1f, 0.1f}}}));
    mesh::Mesh cards;
    // Each card starts 0.75 m above what lies in front of or under it: 0 + 0.75, 0.3 + 0.75 and
    // 0.6 + 0.75. The offsets 0.37 and 0.74 shift the image by 1.48 m and 2.96 m, so the same
    // spectators do not line up from row to row.
    crowd_card(cards, -6, 6, 0.75f, -0.5f, 0);
    crowd_card(cards, -6, 6, 1.05f, -1.1f, 0.37f);
    crowd_card(cards, -6, 6, 1.35f, -1.7f, 0.74f);
    out.push_back(part("crowd", "crowd", std::move(cards)));
    return out;
}

std::vector<props::Part> billboard() {
    std::vector<props::Part> out;
    // The panel's front lies at z = -0.02 and the image at z = 0; without that gap the two would
    // flicker through each other. The panel also reaches 0.1 m past the image as a border.
    out.push_back(boxes("frame", "metal",
                        {{{-3.1f, 1.9f, -0.12f}, {3.1f, 5.1f, -0.02f}},
                         {{-2.1f, 0, -0.32f}, {-1.9f, 5, -0.12f}},
                         {{1.9f, 0, -0.32f}, {2.1f, 5, -0.12f}}}));
    out.push_back(front_face(-3, 3, 2, 5, 0));
    return out;
}

std::vector<props::Part> tyre_stack() {
    mesh::Mesh m;
    dressing::tyre_stack(m, {0, 0, 0});
    std::vector<props::Part> out;
    out.push_back(part("tyres", "rubber", std::move(m)));
    return out;
}

std::vector<props::Part> pit_building() {
    std::vector<props::Part> out;
    out.push_back(boxes("walls", "concrete_beige", {{{-24, 0, -12}, {24, 5.5f, 0}}}));
    // 4.8 m doors 6 m apart along the front wall.
    mesh::Mesh doors;
    const float tile = tile_of("steel_corrugated");
    const float xs[8][2] = {{-23.4f, -18.6f}, {-17.4f, -12.6f}, {-11.4f, -6.6f}, {-5.4f, -0.6f},
                            {0.6f, 5.4f},     {6.6f, 11.4f},    {12.6f, 17.4f},  {18.6f, 23.4f}};
    // A door runs from 2 cm inside the wall to 8 cm in front of it, so its front stays clear of
    // the wall's plane z = 0.
    for (const auto& x : xs) cuboid(doors, {x[0], 0, -0.02f}, {x[1], 4, 0.08f}, tile);
    out.push_back(part("doors", "steel_corrugated", std::move(doors)));
    out.push_back(boxes("roof", "concrete", {{{-24.3f, 5.5f, -12.3f}, {24.3f, 5.9f, 2.5f}}}));
    return out;
}

std::vector<props::Part> banner_tyres() {
    std::vector<props::Part> out;
    out.push_back(boxes("frame", "rubber", {{{-2, 0.1f, -0.03f}, {2, 1, -0.01f}}}));
    out.push_back(front_face(-2, 2, 0.1f, 1, 0));
    return out;
}

std::vector<props::Part> banner_bridge() {
    std::vector<props::Part> out;
    out.push_back(boxes("frame", "metal",
                        {{{-9.25f, 0, -0.25f}, {-8.75f, 6.5f, 0.25f}},
                         {{8.75f, 0, -0.25f}, {9.25f, 6.5f, 0.25f}},
                         {{-9, 6.2f, -0.15f}, {9, 6.5f, 0.15f}}}));
    // The banner reads from both sides.
    mesh::Mesh m;
    face(m, false, -8, 8, 4.6f, 6.2f, 0.06f);
    face(m, true, -8, 8, 4.6f, 6.2f, -0.06f);
    out.push_back(part("face", "billboard_blank", std::move(m)));
    return out;
}

}  // namespace

void cuboid(mesh::Mesh& m, Vec3 lo, Vec3 hi, float tile) {
    const Vec3 c = (lo + hi) / 2.0f;
    // Swapped corners would make these negative and put faces on the opposite side with their
    // normals pointing inwards.
    const Vec3 h = (hi - lo) / 2.0f;
    // Half size along a unit axis direction (one non-zero component).
    auto along = [&](Vec3 axis) { return axis.x != 0 ? h.x : axis.y != 0 ? h.y : h.z; };
    // In each row a x b = n, so the corners built below run counter-clockwise seen from outside. A
    // changed row must keep this, or its winding contradicts its normal.
    const struct {
        Vec3 n, a, b;
    } faces[6] = {
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    };
    for (const auto& f : faces) {
        const Vec3 fc = c + f.n * along(f.n);
        const Vec3 A = f.a * along(f.a), B = f.b * along(f.b);
        const Vec3 corners[4] = {fc - A - B, fc + A - B, fc + A + B, fc - A + B};
        float uv[4][2];
        for (int i = 0; i < 4; ++i) {
            // Coordinates come from positions, not corner numbers: with a 2 m tile, a front face
            // from x = -6 to 6 runs from u = -3 to 3, so the texture has to repeat. v is negated
            // because it grows down the image while b points up on the walls.
            uv[i][0] = num::dot(f.a, corners[i]) / tile;
            uv[i][1] = -(num::dot(f.b, corners[i]) / tile);
        }
        dressing::quad(m, corners, f.n, uv, f.a);
    }
}

void face(mesh::Mesh& m, bool back, float x0, float x1, float y0, float y1, float z) {
    // note: the back swaps the two sides so that the image reads unmirrored from -z.
    if (back) std::swap(x0, x1);
    // With x0 and x1 swapped the same corner order winds the other way, which matches the normal
    // towards -z.
    const Vec3 corners[4] = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
    const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    dressing::quad(m, corners, back ? Vec3{0, 0, -1} : Vec3{0, 0, 1}, uv,
                   back ? Vec3{-1, 0, 0} : Vec3{1, 0, 0});
}

void crowd_card(mesh::Mesh& m, float x0, float x1, float y, float z, float u_offset) {
    const Vec3 corners[4] = {{x0, y, z}, {x1, y, z}, {x1, y + 1, z}, {x0, y + 1, z}};
    // A card from x = -6 to 6 gets u from -1.5 to 1.5, three image widths.
    const float u0 = x0 / 4 + u_offset, u1 = x1 / 4 + u_offset;
    const float uv[4][2] = {{u0, 1}, {u1, 1}, {u1, 0}, {u0, 0}};
    dressing::quad(m, corners, {0, 0, 1}, uv, {1, 0, 0});
}

std::vector<props::Part> grandstand(uint32_t rows, float length_m) {
    const float L = length_m, half = L / 2;
    // Depth and height of the stepped part, from which the back wall, roof and posts are placed:
    // 10 rows give 8.5 m and 4.5 m.
    const float D = 0.85f * float(rows), H = 0.45f * float(rows);

    mesh::Mesh steps;
    const float concrete = tile_of("concrete");
    // Each row is a solid block from the ground to its own tread, so no gap shows under the steps.
    for (uint32_t i = 0; i < rows; ++i)
        cuboid(steps, {-half, 0, -0.85f * float(i + 1)}, {half, 0.45f * float(i + 1), -0.85f * float(i)},
               concrete);
    cuboid(steps, {-half, 0, -0.3f - D}, {half, 1.2f + H, -D}, concrete);

    mesh::Mesh seats;
    const float paint = tile_of("paint_white");
    for (uint32_t j = 0; j < rows; ++j) {
        // The seat stands on its tread, centred three quarters of the way back: in row 0 it spans
        // z = -0.4575 to -0.8175 on a tread from 0 to -0.85.
        const float y = 0.45f * float(j + 1), z = -0.85f * (float(j) + 0.75f);
        cuboid(seats, {0.5f - half, y, z - 0.18f}, {half - 0.5f, y + 0.42f, z + 0.18f}, paint);
    }

    mesh::Mesh roof;
    const float g = 3 + H;
    cuboid(roof, {-0.5f - half, g, -0.5f - D}, {0.5f + half, g + 0.25f, 1}, tile_of("steel_corrugated"));

    // Posts along the back wall from the top row up to the roof, about 10 m apart.
    mesh::Mesh posts;
    const float metal = tile_of("metal");
    // Counts gaps, not posts, hence the <= below. Rounding up keeps gaps within 10 m: 40 m gives 4
    // gaps and 5 posts, 25 m gives 3 gaps of 8.33 m.
    uint32_t k = num::ceil_to<uint32_t>(L / 10);
    if (k == 0) k = 1;  // note: a stand without length still gets its end post, never a division by zero
    for (uint32_t l = 0; l <= k; ++l) {
        const float x = float(l) * L / float(k) - half;
        cuboid(posts, {x - 0.15f, H, -0.25f - D}, {x + 0.15f, g, 0.05f - D}, metal);
    }

    mesh::Mesh cards;
    for (uint32_t m = 0; m < rows; ++m)
        crowd_card(cards, 0.5f - half, half - 0.5f, 0.45f * float(m + 1) + 0.2f,
                   -0.85f * (float(m) + 0.75f) - 0.1f, 0.37f * float(m));

    // All five parts are returned even for zero rows, when the seats and crowd meshes are empty.
    std::vector<props::Part> out;
    out.push_back(part("steps", "concrete", std::move(steps)));
    out.push_back(part("seats", "paint_white", std::move(seats)));
    out.push_back(part("roof", "steel_corrugated", std::move(roof)));
    out.push_back(part("posts", "metal", std::move(posts)));
    out.push_back(part("crowd", "crowd", std::move(cards)));
    return out;
}

std::vector<props::Part> floodlight() {
    std::vector<props::Part> out;
    out.push_back(
        boxes("mast", "metal",
              {{{-0.25f, 0, -0.25f}, {0.25f, 21, 0.25f}}, {{-2.4f, 21, -0.3f}, {2.4f, 23.2f, 0.2f}}}));
    mesh::Mesh glass;
    const float tile = tile_of("lamp_glass");
    const float xs[4][2] = {{-2.3f, -1.3f}, {-1.1f, -0.1f}, {0.1f, 1.1f}, {1.3f, 2.3f}};
    for (const auto& x : xs) {
        // The lamps start at z = 0.2, the front of the head, and stand 10 cm out from it, four to
        // a row.
        cuboid(glass, {x[0], 21.2f, 0.2f}, {x[1], 22, 0.3f}, tile);
        cuboid(glass, {x[0], 22.2f, 0.2f}, {x[1], 23, 0.3f}, tile);
    }
    out.push_back(part("glass", "lamp_glass", std::move(glass)));
    return out;
}

std::vector<props::Part> marshal_post() {
    std::vector<props::Part> out;
    out.push_back(boxes("legs", "metal",
                        {{{-1.06f, 0, -1.06f}, {-0.94f, 1.5f, -0.94f}},
                         {{0.94f, 0, -1.06f}, {1.06f, 1.5f, -0.94f}},
                         {{-1.06f, 0, 0.94f}, {-0.94f, 1.5f, 1.06f}},
                         {{0.94f, 0, 0.94f}, {1.06f, 1.5f, 1.06f}}}));
    out.push_back(boxes("cabin", "paint_white",
                        {{{-1.1f, 1.5f, -1.1f}, {1.1f, 1.65f, 1.1f}},
                         {{-1.1f, 1.65f, -1.1f}, {1.1f, 2.6f, -0.98f}},
                         {{-1.1f, 1.65f, -1.1f}, {-0.98f, 2.6f, 1.1f}},
                         {{0.98f, 1.65f, -1.1f}, {1.1f, 2.6f, 1.1f}},
                         {{-1.1f, 1.65f, 0.98f}, {1.1f, 2.1f, 1.1f}}}));
    // The roof's four pillars start at 2.6 m, the top of the side walls that carry them; a change
    // to the wall height must move them too.
    out.push_back(boxes("roof", "steel_corrugated",
                        {{{-1.3f, 3.2f, -1.3f}, {1.3f, 3.3f, 1.4f}},
                         {{-1.1f, 2.6f, -1.1f}, {-1, 3.2f, -1}},
                         {{1, 2.6f, -1.1f}, {1.1f, 3.2f, -1}},
                         {{-1.1f, 2.6f, 1}, {-1, 3.2f, 1.1f}},
                         {{1, 2.6f, 1}, {1.1f, 3.2f, 1.1f}}}));
    return out;
}

std::vector<props::Part> banner_fence() {
    std::vector<props::Part> out;
    out.push_back(boxes("frame", "paint_white", {{{-1.5f, 0.2f, -0.03f}, {1.5f, 1.2f, -0.01f}}}));
    out.push_back(front_face(-1.5f, 1.5f, 0.2f, 1.2f, 0));
    return out;
}

std::optional<std::vector<props::Part>> generated(std::string_view key) {
    if (key == "gen/lamp") return lamp();
    if (key == "gen/crowd") return crowd();
    if (key == "gen/billboard") return billboard();
    if (key == "gen/grandstand") return grandstand(10, 40);
    if (key == "gen/grandstand_small") return grandstand(6, 20);
    if (key == "gen/tyre_stack") return tyre_stack();
    if (key == "gen/floodlight") return floodlight();
    if (key == "gen/pit_building") return pit_building();
    if (key == "gen/marshal_post") return marshal_post();
    if (key == "gen/banner_tyres") return banner_tyres();
    if (key == "gen/banner_fence") return banner_fence();
    if (key == "gen/banner_bridge") return banner_bridge();
    // An unknown key is an ordinary result, so callers must test the optional before using it.
    return std::nullopt;
}

}  // namespace structures
