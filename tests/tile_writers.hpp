/*
 * Builds elevation and vector tiles in memory from plain values. A height callback is sampled once
 * per pixel into an RGB image, which the codec turns into PNG bytes. Layers and features are plain
 * structs the caller fills. The vector writer turns them into nested protobuf messages, finishing
 * each inner message in its own string before adding it to its parent, because a nested message is
 * stored with its length in front.
 */
#pragma once
// Writers of Terrarium PNG elevation tiles and Mapbox Vector Tiles for tests
// and benchmarks.
#include "image_codec.hpp"

#include <protozero/pbf_writer.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace loopback {

// ---------------------------------------------------------------- Terrarium tiles

// The Terrarium pixel of a height in metres: red * 256 + green + blue / 256 - 32768.
inline void terrarium_pixel(double metres, uint8_t* rgb) {
    // The upper clamp keeps the whole part at 65535 or less, so red fits a byte. For 100.5 m, v is
    // 32868.5, giving red 128, green 100 and blue 128.
    const double v = std::min(std::max(metres + 32768.0, 0.0), 65535.99);
    const double whole = std::floor(v);
    rgb[0] = uint8_t(int(whole) / 256);
    rgb[1] = uint8_t(int(whole) % 256);
    rgb[2] = uint8_t(int((v - whole) * 256.0));
}

// PNG bytes of a side x side Terrarium tile whose pixel (px, py) holds
// height(px, py) metres.
inline std::vector<uint8_t> terrarium_png(uint32_t side,
                                          const std::function<double(uint32_t, uint32_t)>& height) {
    codec::RgbImage img{side, side, std::vector<uint8_t>(size_t(side) * side * 3)};
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
            terrarium_pixel(height(x, y), &img.px[(size_t(y) * side + x) * 3]);
    return codec::encode_png_rgb(img);
}

// ---------------------------------------------------------------- vector tiles

using MvtValue = std::variant<std::string, double, int64_t, bool>;

struct MvtFeature {
    uint32_t type = 2;  // 1 point, 2 line string, 3 polygon
    std::vector<std::pair<std::string, MvtValue>> props;
    std::vector<std::vector<std::pair<int32_t, int32_t>>> lines;  // or rings (closed by ClosePath)
    std::vector<uint32_t> raw_geometry;                           // written instead of `lines` when not empty
};

struct MvtLayer {
    std::string name;
    std::optional<uint32_t> extent = 4096;  // none: the field is left out
    std::vector<MvtFeature> features;
};

inline uint32_t mvt_command(uint32_t id, uint32_t count) {
    // The command id takes the low three bits and the repeat count the rest: id 2 with count 3
    // gives 26.
    return id | count << 3;
}
inline uint32_t mvt_zigzag(int32_t v) {
    // Small negatives stay small: 3 becomes 6 and -3 becomes 5. Shifting left as unsigned avoids
    // signed overflow.
    return (uint32_t(v) << 1) ^ uint32_t(v >> 31);
}

// The bytes of a tile of these layers; keys and values are pooled per layer.
inline std::string mvt_tile(const std::vector<MvtLayer>& layers) {
    std::string out;
    protozero::pbf_writer tile(out);
    for (const MvtLayer& layer : layers) {
        std::vector<std::string> keys;
        std::vector<MvtValue> values;
        // Returns the position of an equal item, or appends it. Variants are equal only when they
        // hold the same type, so the integer 1 and the double 1.0 get separate entries.
        auto index = [](auto& list, const auto& item) {
            for (size_t i = 0; i < list.size(); ++i)
                if (list[i] == item) return uint32_t(i);
            list.push_back(item);
            return uint32_t(list.size() - 1);
        };
        std::string body;
        protozero::pbf_writer lw(body);
        lw.add_uint32(15, 2);
        lw.add_string(1, layer.name);
        for (const MvtFeature& f : layer.features) {
            std::string fb;
            protozero::pbf_writer fw(fb);
            std::vector<uint32_t> tags;
            for (const auto& [k, v] : f.props) {
                tags.push_back(index(keys, k));
                tags.push_back(index(values, v));
            }
            if (!tags.empty()) fw.add_packed_uint32(2, tags.begin(), tags.end());
            fw.add_enum(3, int32_t(f.type));
            std::vector<uint32_t> geom = f.raw_geometry;
            if (geom.empty()) {
                // The cursor starts at the origin for each feature and carries over from line to
                // line. A line (10,10), (15,10) becomes 9, 20, 20, 10, 10, 0, and the next line is
                // relative to (15,10).
                int32_t cx = 0, cy = 0;
                for (const auto& line : f.lines) {
                    if (line.empty()) continue;
                    for (size_t i = 0; i < line.size(); ++i) {
                        if (i == 0) geom.push_back(mvt_command(1, 1));
                        if (i == 1) geom.push_back(mvt_command(2, uint32_t(line.size() - 1)));
                        geom.push_back(mvt_zigzag(line[i].first - cx));
                        geom.push_back(mvt_zigzag(line[i].second - cy));
                        cx = line[i].first, cy = line[i].second;
                    }
                    // Closing a ring leaves the cursor at its last listed point, so the first
                    // point need not be repeated.
                    if (f.type == 3) geom.push_back(mvt_command(7, 1));
                }
            }
            if (!geom.empty()) fw.add_packed_uint32(4, geom.begin(), geom.end());
            lw.add_message(2, fb);
        }
        // Tags refer to keys and values by position, so both pools are written in insertion order,
        // once the features have filled them.
        for (const auto& k : keys) lw.add_string(3, k);
        for (const auto& v : values) {
            std::string vb;
            protozero::pbf_writer vw(vb);
            if (auto* s = std::get_if<std::string>(&v)) vw.add_string(1, *s);
            if (auto* d = std::get_if<double>(&v)) vw.add_double(3, *d);
            if (auto* i = std::get_if<int64_t>(&v)) vw.add_int64(4, *i);
            if (auto* b = std::get_if<bool>(&v)) vw.add_bool(7, *b);
            lw.add_message(4, vb);
        }
        if (layer.extent) lw.add_uint32(5, *layer.extent);
        tile.add_message(3, body);
    }
    return out;
}

inline std::vector<uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

}  // namespace loopback
