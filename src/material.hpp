#pragma once
// Materials and named textures: what every drawn or exported mesh carries.
// Texture names are texture identity (viewport cache, exported DDS files,
// material merging), so equal names always mean equal pixels.
#include "image_codec.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace material {

// Never changed after it is made; shared between references, caches and threads.
using Image = codec::Image;
using ImagePtr = std::shared_ptr<const Image>;

// Mean or solid colour R, G, B, A, each 0..1.
using Rgba = std::array<float, 4>;

struct TexRef {
    std::string name;
    ImagePtr image;  // never null in a reference made by this module
    // The name stands for these pixels for the life of the process, so
    // anything derived from them may be cached under the name across exports.
    bool fixed = false;

    // Equal names stand for equal pixels: the image handle is not compared.
    bool operator==(const TexRef& o) const { return name == o.name && fixed == o.fixed; }

    // A 4 × 4 texture of `rgba` named "solid_rrggbbaa"; channels are clamped
    // to 0..1 and rounded to bytes (NaN gives 0). Fixed.
    static TexRef solid(const Rgba& rgba);

    // Mean colour of the pixels with alpha >= 128 among about 4096 evenly
    // spaced ones; (1, 1, 1, 1) when none counts. Cached process-wide by name:
    // a later texture with the same name gets the first mean.
    static Rgba average(const TexRef& tex);
};

struct Mat {
    // Every mesh but the terrain.
    struct Simple {
        TexRef diffuse;
        std::optional<TexRef> normal;
        bool alpha_test = false;  // cut out by the diffuse alpha, not blended
        bool operator==(const Simple&) const = default;
    };
    // The terrain: a base stretched once, a mask whose R, G, B, A weight the
    // four details, each repeated `mult` times over the texture coordinates.
    struct Multilayer {
        TexRef base;
        TexRef mask;
        std::array<TexRef, 4> details;
        std::array<float, 4> mult{1, 1, 1, 1};
        bool operator==(const Multilayer&) const = default;
    };

    std::variant<Simple, Multilayer> form;
    bool operator==(const Mat&) const = default;

    // Identity for merging and export: diffuse name + "_nm" with a normal map
    // + "_at" when alpha-tested; "ml_" + mask name for the multilayer form.
    std::string key() const;

    // The material of a built-in asset; any other text gets the magenta
    // placeholder under its own name, no normal map, no alpha test.
    static Mat asset(std::string_view key);
};

// A copy whose sides are rounded down to multiples of 4, never below 4,
// resized with a triangle filter when a side changes; else an exact copy.
Image fit4(const Image& img);

}  // namespace material
