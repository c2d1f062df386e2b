#pragma once
// Track furniture: the kit that merges the furniture's many small meshes into
// a few pieces, and the textures the furniture draws at run time (sign text
// in a built-in 5 × 7 pixel font, bordered boards, the start-light panel).
#include "material.hpp"
#include "mesh.hpp"
#include "num.hpp"
#include "section.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace furniture {

using Rgb = std::array<uint8_t, 3>;

// The furniture's pieces, in the order they were first created: one per
// surface key, piece name and material key.
struct Kit {
    std::vector<section::Part> pieces;

    // Merges `mesh` into the first piece with the same surface key (both none
    // or equal), name and material key, offsetting its indices; the piece
    // keeps its own material. Otherwise starts a new piece at the end. A mesh
    // without indices is dropped with its material.
    void add(std::optional<std::string_view> surface, std::string_view name, material::Mat mat,
             mesh::Mesh mesh);

    // Adds an upright width × height rectangle centred on `centre`, facing
    // the horizontal `normal` and showing `tex` once, its top row at the top;
    // no surface key. A vertical normal leaves the width along +x.
    void face(std::string_view name, const material::TexRef& tex, Vec3 centre, Vec3 normal, float width,
              float height);

    // Adds a sign standing on `base` (the ground below its centre): `posts`
    // metal posts (1 under the centre, 2 at ±0.35 of the width), a metal back
    // plate and a face width × height whose lower edge is `lift` above base,
    // looking along (dx, dz) (+z when that has no direction). Requires posts >= 1.
    void sign(std::string_view name, const material::TexRef& tex, Vec3 base, uint32_t posts, float dx,
              float dz, float width, float height, float lift);
};

// A 256 × 128 blue sign with a near-white frame showing `text` (UTF-8) in
// near-white, as large as fits up to ten pixels per font pixel; named
// "sign_" + the text in lower case with spaces as "_". Fixed.
material::TexRef text_tex(std::string_view text);

// Draws `text` (UTF-8) centred on pixel (cx, cy), each font pixel a
// scale × scale block (scale >= 1) of `colour` with alpha 255. Only "0"-"9"
// and "I", "N", "O", "P", "T", "U" have glyphs; every other character is
// blank but keeps its place. Pixels outside the image are skipped.
void draw_text(material::Image& img, std::string_view text, int32_t cx, int32_t cy, int32_t scale,
               Rgb colour);

// A width × height opaque image of `fill` inside a frame `border` pixels
// wide of `edge`.
material::Image bordered(uint32_t width, uint32_t height, uint32_t border, Rgb edge, Rgb fill);

// The start-light panel: red lamps 64 pixels apart on a near-black housing,
// centred 32 pixels into each 64-pixel cell and 40 pixels from the top
// (the gantry uses 320 × 80: five lamps). Opaque.
material::Image lights_tex(uint32_t width, uint32_t height);

}  // namespace furniture
