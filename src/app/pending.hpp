#pragma once
// Stand-ins for lower services that are still being built elsewhere. Each
// has the shape of the real one; when that lands, its call replaces the
// stand-in here and the application around it stays as it is.
//   Issue, run_checks -> checks::                 (track checks)
//   load_area      -> geo::dem::load_heightfield and geo::osm::fetch_ways
#include "app/messages.hpp"
#include "doc.hpp"
#include "export/kn5.hpp"
#include "material.hpp"
#include "mesh.hpp"
#include "props.hpp"
#include "road.hpp"
#include "section.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace app::pending {

struct Issue {
    std::string message;
    std::optional<Vec3> position;
    bool error = false;
    bool operator==(const Issue&) const = default;
};

// The track checks: none yet.
std::vector<Issue> run_checks(const doc::Doc& built, props::Library& library);

// The load job's work for a real place: fails until real-world loading exists.
LoadResult load_area(const doc::TerrainSrc& src, bool roads);

}  // namespace app::pending
