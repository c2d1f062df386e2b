#pragma once
// Stand-ins for lower services that are still being built elsewhere. Each
// has the shape of the real one; when that lands, its call replaces the
// stand-in here and the application around it stays as it is.
//   built          -> doc::Doc::built            (as-built document)
//   track_parts    -> furniture::track_parts     (cross-sections, bridges, furniture)
//   markings       -> dressing::markings         (start line and grid boxes)
//   Issue, run_checks -> checks::                 (track checks)
//   new_session    -> drive::Session::new        (test-drive session)
#include "app/messages.hpp"
#include "doc.hpp"
#include "export/kn5.hpp"
#include "material.hpp"
#include "mesh.hpp"
#include "props.hpp"
#include "road.hpp"
#include "section.hpp"

#include <cmath>
#include <memory>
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

// A test-drive session of the document's layout on the sculpted terrain
// with the car: fails until the test drive exists.
Result<std::shared_ptr<drive::Session>> new_session(const doc::Doc& d, size_t layout,
                                                    std::shared_ptr<const terrain::Heightfield> sculpted,
                                                    const std::vector<export_::kn5::Dummy>& markers,
                                                    std::shared_ptr<const drive::CarVisual> car);

}  // namespace app::pending
