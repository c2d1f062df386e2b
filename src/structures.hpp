#pragma once
// Generated structures: the twelve "gen/" prop models built in code from
// boxes, flat faces and rows of spectator cards, each part with the material
// of a built-in asset.
#include "mesh.hpp"
#include "props.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace structures {

// The parts of the generated model named by `key` (whole key, byte for
// byte), built anew on every call; none for any other key.
std::optional<std::vector<props::Part>> generated(std::string_view key);

// Appends an axis-aligned box from `lo` to `hi`: six outward faces, 24
// vertices and 36 indices, texture coordinates in metres of the model frame
// over `tile` so that neighbouring boxes continue each other's pattern.
void cuboid(mesh::Mesh& m, Vec3 lo, Vec3 hi, float tile);

// Appends an upright rectangle in the plane z carrying a whole image once,
// facing +z, or -z when `back` (then still reading unmirrored).
void face(mesh::Mesh& m, bool back, float x0, float x1, float y0, float y1, float z);

// Appends an upright 1 m strip of spectators from y, facing +z; one texture
// width covers 4 m of crowd, shifted by `u_offset`.
void crowd_card(mesh::Mesh& m, float x0, float x1, float y, float z, float u_offset);

// A grandstand of `rows` rows (each 0.45 m up and 0.85 m back) and
// `length_m` long: "steps", "seats", "roof", "posts", "crowd".
std::vector<props::Part> grandstand(uint32_t rows, float length_m);

// A 21 m mast with a lamp head facing +z: "mast", "glass".
std::vector<props::Part> floodlight();

// A raised cabin on four legs, open above a low front wall: "legs", "cabin", "roof".
std::vector<props::Part> marshal_post();

// A banner on a low white frame: "frame", "face".
std::vector<props::Part> banner_fence();

}  // namespace structures
