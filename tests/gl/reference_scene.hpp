#pragma once
// The reference grand-prix circuit as the viewport sees it: every road's
// cross-section as the static list and a 513² terrain fitted to the roads
// with its ground layers as the terrain layer.
// note: header-only, shared by the pixel tests and the viewport benchmark.
#include "doc.hpp"
#include "ground.hpp"
#include "render/scene.hpp"
#include "road.hpp"
#include "section.hpp"
#include "terrain.hpp"

#include <filesystem>
#include <memory>

namespace gltest {

struct ReferenceScene {
    std::vector<render::SceneMesh> parts;
    std::vector<render::SceneMesh> terrain;  // one mesh
    size_t triangles = 0;
};

inline ReferenceScene reference_scene(const std::filesystem::path& data_dir) {
    Result<doc::Doc> d = doc::load(data_dir / "grand_prix.vorbell");
    const doc::Doc doc = d.ok() ? std::move(*d) : doc::Doc{};
    std::vector<std::vector<road::Sample>> samples;
    for (const doc::Road& r : doc.roads) samples.push_back(road::sample(r, 1.0f));
    ReferenceScene out;
    for (size_t k = 0; k < doc.roads.size(); ++k) {
        if (samples[k].size() < 2) continue;
        for (section::Part& p :
             section::cross_section(doc.roads[k], samples[k], section::others(samples, k))) {
            out.triangles += p.mesh.indices.size() / 3;
            out.parts.push_back({std::move(p.mesh), std::move(p.mat), {}});
        }
    }
    // 513 nodes over 2000 m around the circuit.
    terrain::Heightfield hf = terrain::Heightfield::flat({-1000, -1000}, 513, 513, 3.90625f);
    hf.heights = terrain::conform(hf, doc.roads);
    const grid::GroundPaint w = ground::weights(hf, nullptr);
    out.terrain.push_back({hf.mesh(hf.heights), ground::ground_mat(hf, w, doc.ground), {}});
    out.terrain[0].grid = true;
    out.triangles += out.terrain[0].mesh.indices.size() / 3;
    return out;
}

}  // namespace gltest
