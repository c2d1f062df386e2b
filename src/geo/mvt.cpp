// A small reader of Mapbox Vector Tiles on top of protozero.
#include "geo/mvt.hpp"

#include <protozero/exception.hpp>
#include <protozero/pbf_reader.hpp>
#include <protozero/varint.hpp>

#include <string>

namespace geo::mvt {

namespace {

using protozero::pbf_wire_type;

// Field numbers of the tile format.
enum : uint32_t {
    // Numbers repeat between messages: kTileLayers, kLayerKeys, kFeatureType and kValueDouble are
    // all 3. A constant is meaningful only against a reader of its own message.
    kTileLayers = 3,
    kLayerName = 1,
    kLayerFeatures = 2,
    kLayerKeys = 3,
    kLayerValues = 4,
    kLayerExtent = 5,
    kLayerVersion = 15,
    kFeatureId = 1,
    kFeatureTags = 2,
    kFeatureType = 3,
    kFeatureGeometry = 4,
    kValueString = 1,
    kValueFloat = 2,
    kValueDouble = 3,
    kValueInt = 4,
    kValueUint = 5,
    kValueSint = 6,
    kValueBool = 7,
};

// Command ids sit in the low three bits of a geometry integer, with the repeat count above them: 9
// is one MoveTo, 18 is two LineTo.
enum : uint32_t { kMoveTo = 1, kLineTo = 2, kClosePath = 7 };

// Copies nothing: each name, key, value and geometry view points into the caller's tile bytes,
// which must outlive the results.
std::string_view view(const protozero::data_view& v) {
    return {v.data(), v.size()};
}

// Errors found by the reader itself; protozero's own exceptions join them in
// the one catch of each entry point.
struct Malformed {
    const char* what;
};

// Call it after next() and before the getter. protozero checks a getter's wire type only by
// assertion, so this turns a mismatch into an error in every build.
void expect(protozero::pbf_reader& r, pbf_wire_type type, const char* what) {
    if (r.wire_type() != type) throw Malformed{what};
}

// One value message: its text when it is a string value.
std::optional<std::string_view> read_value(std::string_view data) {
    std::optional<std::string_view> text;
    protozero::pbf_reader r(data.data(), data.size());
    while (r.next()) {
        switch (r.tag()) {
            case kValueString:
                expect(r, pbf_wire_type::length_delimited, "malformed string value");
                text = view(r.get_view());
                break;
            case kValueFloat:
                expect(r, pbf_wire_type::fixed32, "malformed float value");
                r.skip();
                break;
            case kValueDouble:
                expect(r, pbf_wire_type::fixed64, "malformed double value");
                r.skip();
                break;
            case kValueInt:
            case kValueUint:
            case kValueSint:
            case kValueBool:
                expect(r, pbf_wire_type::varint, "malformed integer value");
                r.skip();
                break;
            default:
                // Each field must be read or skipped before the next call of next(), so unknown
                // fields cannot just be ignored.
                r.skip();
        }
    }
    return text;
}

// Moves `p` past one varint and keeps its low 32 bits; a varint cut off by `end` throws, which
// guarded() turns into an error.
uint32_t next_u32(const char*& p, const char* end) {
    return static_cast<uint32_t>(protozero::decode_varint(&p, end));
}

// `f` must return a Result, since both handlers return err(). Other exceptions, such as a failed
// allocation, pass through.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const Malformed& e) {
        return err(e.what);
    } catch (const protozero::exception& e) {
        return err(e.what());
    }
}

}  // namespace

// Finds each layer's name without decoding its contents, so a caller can pick layers and give only
// their data to read_layer. Damage inside other fields may therefore surface only there.
Result<std::vector<LayerView>> layers(std::string_view tile) {
    return guarded([&]() -> Result<std::vector<LayerView>> {
        std::vector<LayerView> out;
        protozero::pbf_reader r(tile.data(), tile.size());
        while (r.next()) {
            if (r.tag() != kTileLayers) {
                r.skip();
                continue;
            }
            expect(r, pbf_wire_type::length_delimited, "malformed layer");
            const std::string_view data = view(r.get_view());
            std::optional<std::string_view> name;
            protozero::pbf_reader lr(data.data(), data.size());
            // Scans the whole layer, because protobuf fields may come in any order and the name
            // need not be first.
            while (lr.next()) {
                if (lr.tag() == kLayerName) {
                    expect(lr, pbf_wire_type::length_delimited, "malformed layer name");
                    name = view(lr.get_view());
                } else {
                    lr.skip();
                }
            }
            // Only an absent name is refused; an empty one is accepted.
            if (!name) throw Malformed{"layer without a name"};
            out.push_back({*name, data});
        }
        return out;
    });
}

// Features stay undecoded for read_feature, while keys and values keep their order of arrival,
// because feature tags refer to them by index.
Result<Layer> read_layer(std::string_view data) {
    return guarded([&]() -> Result<Layer> {
        Layer layer;
        bool named = false;
        protozero::pbf_reader r(data.data(), data.size());
        while (r.next()) {
            switch (r.tag()) {
                case kLayerName:
                    expect(r, pbf_wire_type::length_delimited, "malformed layer name");
                    layer.name = view(r.get_view());
                    named = true;
                    break;
                case kLayerFeatures:
                    expect(r, pbf_wire_type::length_delimited, "malformed feature");
                    layer.features.push_back(view(r.get_view()));
                    break;
                case kLayerKeys:
                    expect(r, pbf_wire_type::length_delimited, "malformed key");
                    layer.keys.push_back(view(r.get_view()));
                    break;
                case kLayerValues:
                    expect(r, pbf_wire_type::length_delimited, "malformed value");
                    // A value that is not a string still takes a slot; dropping it would shift the
                    // index of every later value.
                    layer.string_values.push_back(read_value(view(r.get_view())));
                    break;
                case kLayerExtent:
                    expect(r, pbf_wire_type::varint, "malformed layer extent");
                    layer.extent = r.get_uint32();
                    break;
                case kLayerVersion:
                    expect(r, pbf_wire_type::varint, "malformed layer version");
                    layer.version = r.get_uint32();
                    break;
                default:
                    r.skip();
            }
        }
        if (!named) throw Malformed{"layer without a name"};
        return layer;
    });
}

Result<Feature> read_feature(std::string_view data) {
    return guarded([&]() -> Result<Feature> {
        Feature f;
        protozero::pbf_reader r(data.data(), data.size());
        while (r.next()) {
            switch (r.tag()) {
                case kFeatureId:
                    expect(r, pbf_wire_type::varint, "malformed feature id");
                    r.skip();
                    break;
                case kFeatureTags:
                    expect(r, pbf_wire_type::length_delimited, "malformed feature tags");
                    // A repeated field replaces the earlier view, it is not joined to it.
                    f.tags = view(r.get_view());
                    break;
                case kFeatureType: {
                    expect(r, pbf_wire_type::varint, "malformed geometry type");
                    const uint32_t t = r.get_uint32();
                    // Types above 3 become Unknown instead of failing the feature.
                    f.type = t <= 3 ? GeomType(t) : GeomType::Unknown;
                    break;
                }
                case kFeatureGeometry:
                    expect(r, pbf_wire_type::length_delimited, "malformed geometry");
                    f.geometry = view(r.get_view());
                    break;
                default:
                    r.skip();
            }
        }
        return f;
    });
}

// Tags are pairs of key index and value index: 0, 2, 1, 0 means key 0 with value 2, then key 1
// with value 0. The result is none both when the key is absent and when its value is not a string.
// The loop runs on after a match, so a bad later pair still gives an error.
Result<std::optional<std::string_view>> string_property(const Layer& layer, const Feature& feature,
                                                        std::string_view key) {
    return guarded([&]() -> Result<std::optional<std::string_view>> {
        const char* p = feature.tags.data();
        const char* end = p + feature.tags.size();
        std::optional<std::string_view> found;
        bool matched = false;
        while (p != end) {
            const uint32_t k = next_u32(p, end);
            if (p == end) throw Malformed{"odd number of feature tags"};
            const uint32_t v = next_u32(p, end);
            if (k >= layer.keys.size()) throw Malformed{"feature tag names a missing key"};
            if (v >= layer.string_values.size()) throw Malformed{"feature tag names a missing value"};
            // `matched` is kept apart from `found` because the first match may hold no string, and
            // a later duplicate key must not replace it.
            if (!matched && layer.keys[k] == key) {
                matched = true;
                found = layer.string_values[v];
            }
        }
        return found;
    });
}

// Parameters are zigzag-coded steps from the previous point. For 9, 6, 3, 18, 8, 0, 1, 10 the
// MoveTo steps by (3, -2), then two LineTo step by (4, 0) and (-1, 5), giving one line (3, -2),
// (7, -2), (6, 3). Empty geometry gives no lines.
Result<std::vector<std::vector<Point>>> decode_lines(std::string_view geometry) {
    return guarded([&]() -> Result<std::vector<std::vector<Point>>> {
        std::vector<std::vector<Point>> lines;
        const char* p = geometry.data();
        const char* end = p + geometry.size();
        // The cursor lives outside the loop because it carries over from one command to the next,
        // even into a new line; 64 bits keep sums of 32-bit steps from overflowing.
        int64_t x = 0, y = 0;
        while (p != end) {
            const uint32_t command = next_u32(p, end);
            const uint32_t id = command & 7u, count = command >> 3;
            if (id == kMoveTo) {
                if (count != 1) throw Malformed{"line MoveTo with a count other than 1"};
            } else if (id == kLineTo) {
                // With this check and the MoveTo below, lines.back() always has a line to return.
                if (lines.empty()) throw Malformed{"LineTo before MoveTo"};
            } else if (id == kClosePath) {
                throw Malformed{"ClosePath in a line"};
            } else {
                throw Malformed{"unknown geometry command"};
            }
            // note: every parameter takes at least one byte, so a count beyond
            // the bytes left is malformed; checked before anything is reserved.
            if (uint64_t(count) * 2 > uint64_t(end - p))
                throw Malformed{"geometry command count beyond the data"};
            if (id == kMoveTo) lines.emplace_back();
            std::vector<Point>& line = lines.back();
            line.reserve(line.size() + count);
            for (uint32_t i = 0; i < count; ++i) {
                // x and y are read in separate statements because each call advances `p` and the
                // order of the two matters.
                x += protozero::decode_zigzag32(next_u32(p, end));
                y += protozero::decode_zigzag32(next_u32(p, end));
                line.push_back({x, y});
            }
        }
        return lines;
    });
}

}  // namespace geo::mvt
