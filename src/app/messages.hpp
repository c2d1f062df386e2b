#pragma once
// The one message each background job sends back.
#include "doc.hpp"
#include "geo/osm.hpp"
#include "render/scene.hpp"
#include "result.hpp"
#include "terrain.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace drive {
class Session;
struct CarVisual;
}  // namespace drive

namespace app {

// A loaded place: its source, the base heightfield and, when roads were
// asked for, the road ways.
struct LoadOk {
    doc::TerrainSrc src;
    terrain::Heightfield heightfield;
    std::optional<std::vector<geo::osm::Way>> ways;
};
using LoadResult = Result<LoadOk>;

// The shaped terrain of one generation; the terrain job cannot fail.
struct TerrainResult {
    uint64_t gen = 0;
    render::SceneMesh terrain;
    std::vector<render::SceneMesh> trees;
    std::shared_ptr<const terrain::Heightfield> ground;  // what `terrain` shows
};

// A prepared test drive, or the track's refusal of it, and the car loaded
// for it, with the car path it was asked for (the user may have chosen
// another car meanwhile).
struct DriveOk {
    Result<std::shared_ptr<drive::Session>> session;
    std::shared_ptr<const drive::CarVisual> car;
    std::optional<std::filesystem::path> car_path;
};
using DriveResult = Result<DriveOk>;

// A written track: the folder or zip path and the version it carries.
struct ExportOk {
    std::filesystem::path path;
    std::string version;
};
using ExportResult = Result<ExportOk>;

}  // namespace app
