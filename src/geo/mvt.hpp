#pragma once
// A small reader of Mapbox Vector Tiles: layers, features, string properties
// and line geometry. Tiles are untrusted: every malformed field, index and
// command count is an error, never a crash or an outsized allocation.
// Based on: the Mapbox Vector Tile specification 2.1 (protocol buffers).
#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace geo::mvt {

enum class GeomType : uint8_t { Unknown = 0, Point = 1, LineString = 2, Polygon = 3 };

// A layer as listed: its name and its whole message.
struct LayerView {
    std::string_view name;
    std::string_view data;
};

struct Layer {
    std::string_view name;
    uint32_t version = 1;
    uint32_t extent = 4096;
    std::vector<std::string_view> keys;
    // One entry per value: its text when it is a string value, else none.
    std::vector<std::optional<std::string_view>> string_values;
    std::vector<std::string_view> features;  // each feature's message
};

struct Feature {
    GeomType type = GeomType::Unknown;  // unknown for a missing or unlisted type
    std::string_view tags;              // packed key/value index pairs
    std::string_view geometry;          // packed command integers
};

// A point in the layer's integer tile coordinates (y down); wide enough that
// no sum of deltas overflows.
struct Point {
    int64_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// The layers of a tile in file order; every layer must have a name.
Result<std::vector<LayerView>> layers(std::string_view tile);

// A layer's name, version, extent (4096 when absent), keys, values and features.
Result<Layer> read_layer(std::string_view data);

Result<Feature> read_feature(std::string_view data);

// The value of the first tag of `feature` whose key is `key`: its text when it
// is a string, none when there is no such tag or the value is no string.
// Tags with an odd count or an index outside the layer's lists fail.
Result<std::optional<std::string_view>> string_property(const Layer& layer, const Feature& feature,
                                                        std::string_view key);

// The lines of a line-string geometry: each MoveTo (count 1) starts a line and
// LineTo adds points; the cursor carries over between lines. A command count
// beyond the bytes left, a LineTo before any MoveTo, ClosePath or an unknown
// command fail.
Result<std::vector<std::vector<Point>>> decode_lines(std::string_view geometry);

}  // namespace geo::mvt
