#pragma once
// The work of the background jobs as plain functions of their inputs, so
// the job code, tests and benchmarks run the same steps.
#include "app/messages.hpp"
#include "doc.hpp"
#include "grid.hpp"
#include "props.hpp"
#include "terrain.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace app {

// What the terrain job is given: copies and shared immutable values only.
struct TerrainInput {
    std::shared_ptr<const terrain::Heightfield> sculpted;  // never null
    std::vector<doc::Road> roads;                          // as built
    uint64_t gen = 0;
    doc::Trees trees{};
    std::shared_ptr<const grid::GroundPaint> paint;         // may be null
    std::shared_ptr<const grid::TreeDensity> tree_density;  // may be null
    std::array<std::string, 4> ground{};
    std::vector<props::KeepOut> keep_outs;
};

// The terrain fitted to the roads with its ground material, and the forest
// tiles standing on it.
TerrainResult shape_terrain(const TerrainInput& in);

// The export job's work: the track folder inside `dest`, or the zip file
// `dest`, of the document (already carrying its bumped version) on `base`.
ExportResult export_work(const doc::Doc& d, const terrain::Heightfield& base,
                         const std::filesystem::path& dest, bool zip);

}  // namespace app
