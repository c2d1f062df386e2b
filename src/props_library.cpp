// The prop model library: each prop kind key resolved once to a model or an
// error text.
#include "props.hpp"

#include "gltf.hpp"
#include "structures.hpp"

#include <algorithm>
#include <limits>

// The embedded models' GLB bytes, generated at build time.
namespace props::embedded {
struct Entry {
    const char* key;
    const uint8_t* data;
    size_t size;
};
extern const Entry ENTRIES[8];
}  // namespace props::embedded

namespace props {

const std::array<std::string_view, 8> EMBEDDED_KEYS = {
    "zindle/tent",       "zindle/pylon",       "zindle/grandStand", "zindle/billboard",
    "zindle/barrierRed", "zindle/barrierWall", "zindle/treeSmall",  "zindle/treeLarge",
};

std::optional<std::span<const uint8_t>> embedded_glb(std::string_view key) {
    for (const auto& e : embedded::ENTRIES)
        if (key == e.key) return std::span<const uint8_t>(e.data, e.size);
    return std::nullopt;
}

namespace {

// The embedded models are stored at an eighth of their size: they are scaled
// up by 8 about the middle of their base, which then stands on y = 0.
void stand_and_scale(Model& model) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    float x0 = inf, x1 = -inf, z0 = inf, z1 = -inf, y0 = inf;
    for (const Part& p : model.parts)
        for (const mesh::Vertex& v : p.mesh.vertices) {
            x0 = std::min(x0, v.pos.x), x1 = std::max(x1, v.pos.x);
            z0 = std::min(z0, v.pos.z), z1 = std::max(z1, v.pos.z);
            y0 = std::min(y0, v.pos.y);
        }
    const float cx = (x0 + x1) / 2, cz = (z0 + z1) / 2;
    for (Part& p : model.parts)
        for (mesh::Vertex& v : p.mesh.vertices)
            v.pos = {(v.pos.x - cx) * 8, (v.pos.y - y0) * 8, (v.pos.z - cz) * 8};
}

Result<ModelPtr> load(std::string_view key) {
    if (auto parts = structures::generated(key))
        return ModelPtr(std::make_shared<const Model>(Model{std::move(*parts), {}}));
    const std::string k(key);
    if (const auto glb = embedded_glb(key)) {
        auto doc = gltf::import_bytes(*glb);
        if (!doc) return err(doc.error());
        auto model = build_model(key, *doc);
        if (!model) return err(model.error());
        stand_and_scale(*model);
        return ModelPtr(std::make_shared<const Model>(std::move(*model)));
    }
    auto doc = gltf::import_file(k);
    if (!doc) return err("Could not load model " + k + ": " + doc.error());
    auto model = build_model(key, *doc);
    if (!model) return err(model.error());
    return ModelPtr(std::make_shared<const Model>(std::move(*model)));
}

}  // namespace

Result<ModelPtr> Library::get(std::string_view key) {
    {
        std::lock_guard lock(mutex_);
        if (const auto it = entries_.find(key); it != entries_.end()) return it->second;
    }
    // note: loading runs without the lock; when another thread stored the
    // key meanwhile, its outcome stays and is returned.
    Result<ModelPtr> outcome = load(key);
    std::lock_guard lock(mutex_);
    return entries_.emplace(std::string(key), std::move(outcome)).first->second;
}

}  // namespace props
