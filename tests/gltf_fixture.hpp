#pragma once
// Tiny glTF documents for tests: accessors over one binary buffer, written
// as GLB bytes or as glTF JSON with the buffer in a data: URI. The rest of
// the JSON (scenes, nodes, meshes, materials, ...) is spelled out by each test.
#include "images.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fixture {

struct Gltf {
    std::vector<uint8_t> bin;
    std::string views, accessors;
    int nviews = 0, naccessors = 0;

    // A buffer view over `bytes`, 4-aligned; `extra` adds JSON members.
    int view(const void* data, size_t size, const std::string& extra = "") {
        while (bin.size() % 4) bin.push_back(0);
        const size_t at = bin.size();
        bin.insert(bin.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        views += std::string(nviews ? "," : "") + "{\"buffer\":0,\"byteOffset\":" + std::to_string(at) +
                 ",\"byteLength\":" + std::to_string(size) + extra + "}";
        return nviews++;
    }
    // A raw accessor object (for malformed ones).
    int raw_accessor(const std::string& json) {
        accessors += std::string(naccessors ? "," : "") + json;
        return naccessors++;
    }
    int accessor(int view, int component, size_t count, const char* type, const std::string& extra = "") {
        return raw_accessor(
            "{\"bufferView\":" + std::to_string(view) + ",\"componentType\":" + std::to_string(component) +
            ",\"count\":" + std::to_string(count) + ",\"type\":\"" + type + "\"" + extra + "}");
    }
    int vec3(const std::vector<float>& v) {
        return accessor(view(v.data(), v.size() * 4), 5126, v.size() / 3, "VEC3");
    }
    int vec2(const std::vector<float>& v) {
        return accessor(view(v.data(), v.size() * 4), 5126, v.size() / 2, "VEC2");
    }
    int u32(const std::vector<uint32_t>& v) {
        return accessor(view(v.data(), v.size() * 4), 5125, v.size(), "SCALAR");
    }
    int u16(const std::vector<uint16_t>& v) {
        return accessor(view(v.data(), v.size() * 2), 5123, v.size(), "SCALAR");
    }

    // The document: `body` holds every member but asset, accessors, views and buffers.
    std::string json(const std::string& body, const std::string& buffer_uri) const {
        std::string j = "{\"asset\":{\"version\":\"2.0\"}";
        if (!body.empty()) j += "," + body;
        if (naccessors) j += ",\"accessors\":[" + accessors + "]";
        if (nviews) j += ",\"bufferViews\":[" + views + "]";
        if (!bin.empty() || !buffer_uri.empty()) {
            j += ",\"buffers\":[{\"byteLength\":" + std::to_string(bin.size());
            if (!buffer_uri.empty()) j += ",\"uri\":\"" + buffer_uri + "\"";
            j += "}]";
        }
        return j + "}";
    }
    // glTF JSON with the buffer in a data: URI.
    std::string gltf(const std::string& body) const {
        return json(body, bin.empty() ? "" : "data:application/octet-stream;base64," + images::base64(bin));
    }
    // GLB bytes: the JSON chunk, then the buffer as the binary chunk.
    std::vector<uint8_t> glb(const std::string& body) const {
        std::string j = json(body, "");
        while (j.size() % 4) j += ' ';
        std::vector<uint8_t> b = bin;
        while (b.size() % 4) b.push_back(0);
        std::vector<uint8_t> out;
        auto put = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
        };
        out.insert(out.end(), {'g', 'l', 'T', 'F'});
        put(2);
        put(uint32_t(12 + 8 + j.size() + (b.empty() ? 0 : 8 + b.size())));
        put(uint32_t(j.size()));
        out.insert(out.end(), {'J', 'S', 'O', 'N'});
        out.insert(out.end(), j.begin(), j.end());
        if (!b.empty()) {
            put(uint32_t(b.size()));
            out.insert(out.end(), {'B', 'I', 'N', 0});
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }
};

// One triangle in the z = 0 plane, counter-clockwise seen from +z.
inline const std::vector<float> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
inline const std::vector<float> kTriangleNormals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
inline const std::vector<float> kTriangleUvs = {0, 0, 1, 0, 0, 1};

inline std::vector<uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

}  // namespace fixture
