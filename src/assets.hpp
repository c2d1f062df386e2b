#pragma once
// The built-in assets: a fixed table of textures by asset key, decoded from
// the image files that come with the program or synthesised, each made once
// per process and shared.
#include "material.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace assets {

using material::Image;
using material::ImagePtr;

struct Asset {
    std::string_view key;
    std::string_view label;  // shown in the texture pickers
    float tile_m = 3.0f;     // metres of surface per texture repeat
    uint8_t category = 0;    // 0 road, 1 ground, 2 structure, 3 bark, 4 foliage, 5 kerb, 6 run-off
    bool alpha = false;      // the colour alpha is a cut-out: alpha-tested
    // The image files built into the program (names of embedded texture
    // files), empty for none.
    std::string_view color;
    std::string_view normal;
};

// The 37 rows in their fixed order (within a category, the picker order).
extern const std::array<Asset, 37> ASSETS;

// The row with that key (linear search in table order), or null.
const Asset* get(std::string_view key);

// The repeat length of a key's texture; 3.0 for a key no row has.
float tile_m(std::string_view key);

// Row indices for a texture picker: category after category in the given
// order, each category's rows in table order.
std::vector<size_t> picker_rows(std::span<const uint8_t> categories);

// The shared colour texture of a key. Never fails: an unknown key or an
// undecodable file gives a 4 × 4 magenta image. Safe from any thread.
ImagePtr color(std::string_view key);

// The shared normal map of a key (kerbs use that of "concrete", run-off that
// of "asphalt_dark", "astroturf" that of "grass"), or null when it has none.
ImagePtr normal(std::string_view key);

// Makes every row's colour texture and normal map that the cache lacks, as
// `color` and `normal` would on first use, several at a time on a few
// threads, and returns when all are cached. For a program that will show
// most of them anyway (the editor at start), this takes a fraction of the
// time of making them one by one as they are first asked for. Safe from any
// thread.
void prepare_all();

// PNG or JPEG bytes as RGBA; a 4 × 4 magenta image when they do not decode.
Image decode(std::span<const uint8_t> bytes);

// The synthesised textures, called by `color` (exposed for tests).
Image macro_variation();
Image crowd();
Image astroturf();
Image blank_billboard();
Image kerb(const std::array<uint8_t, 3>& c1, const std::array<uint8_t, 3>& c2);
Image runoff(const std::array<uint8_t, 3>& p1, const std::optional<std::array<uint8_t, 3>>& p2);

}  // namespace assets
