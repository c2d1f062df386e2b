#pragma once
// Stand-ins for lower services that are still being built elsewhere. Each
// has the shape of the real one; when that lands, its call replaces the
// stand-in here and the application around it stays as it is.
//   built          -> doc::Doc::built            (as-built document)
//   track_parts    -> furniture::track_parts     (cross-sections, bridges, furniture)
//   markings       -> dressing::markings         (start line and grid boxes)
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

// The as-built document without the automatic billboards and lamp posts:
// pit lanes joined, shortcut ends snapped, bridge lifts applied.
doc::Doc built(const doc::Doc& d);

// Every road's cross-section pieces (no bridges or furniture yet).
std::vector<section::Part> track_parts(const doc::Doc& built, size_t layout,
                                       const std::vector<export_::kn5::Dummy>& markers);

// The painted markings of the markers: none yet (an empty mesh).
mesh::Mesh markings(const std::vector<export_::kn5::Dummy>& markers);

struct Issue {
    std::string message;
    std::optional<Vec3> position;
    bool error = false;
};

// The track checks: none yet.
std::vector<Issue> run_checks(const doc::Doc& built, props::Library& library);

// The load job's work for a real place: fails until real-world loading exists.
LoadResult load_area(const doc::TerrainSrc& src, bool roads);

}  // namespace app::pending
