#pragma once
// The Track tab's rules without any widget: which sections show, the labels
// of roads and layouts, the layout and road edits on a document, the checks
// title and the camera moves of the "Show" buttons.
#include "checks.hpp"
#include "doc.hpp"
#include "render/camera.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace app {

// The sections of the Track tab, top to bottom.
enum class Section : uint8_t {
    ExportError,
    Checks,
    TestDrive,
    TrackInfo,
    Layouts,
    Tools,
    RealWorldRoads,
    Roads,
    Crossings,
    SelectedRoad,
    Hint,
};

// What decides which sections show.
struct TabFacts {
    bool export_error = false;
    bool ways = false;       // real-world ways are loaded
    size_t roads = 0;        // roads in the document
    bool crossings = false;  // the last rebuild found crossings
    size_t selected_road = 0;
    bool pick_roads = false;  // the active tool is PickRoads
};

// The sections shown, in drawing order.
std::vector<Section> track_sections(const TabFacts& f);

// The roads' labels, which the track checks use too.
using doc::road_label;

// The layout's name when it holds a non-blank character (unchanged), else
// "Full circuit"; past the end the fallback layout, so "Full circuit".
std::string layout_label(const doc::Doc& d, size_t index);

// The layout to edit at `index` (clamped to the last one). A document without
// layouts first gets "Full circuit": no shortcuts, start 0, the document's
// pits, pit lane on.
doc::Layout& layout_mut(doc::Doc& d, size_t index);

// "Add": a copy of the layout at `current` (created first when there is
// none) named "Layout {}" with the new count; returns the new index.
size_t add_layout(doc::Doc& d, size_t current);

// "Remove": removes the layout at `current` (which must be valid); returns
// the new selection, current - 1 or 0.
size_t remove_layout(doc::Doc& d, size_t current);

// The "Takes {}" box of shortcut `road` clicked to `ticked`: every entry of
// it goes, and a ticked box appends it once.
void set_takes(doc::Layout& l, uint64_t road, bool ticked);

// "Checks: {} error{}, {} warning{}", "Checks: {} warning{}" or
// "Checks: all clear".
std::string checks_title(const std::vector<checks::Issue>& issues);
bool has_error(const std::vector<checks::Issue>& issues);

// The camera looks at `at` from no farther than `max_distance`; its angles stay.
void look_at(render::camera::OrbitCamera& camera, Vec3 at, float max_distance);

// Removes road `index` (valid) from the document and keeps every layout's
// shortcut entries on the same roads: entries of the road go, higher ones
// move down by one.
void remove_road_from(doc::Doc& d, size_t index);

// The profile of a new pit lane: no kerbs, grass verges 2 m, no barrier,
// red/white flat kerbs, the default surface and paint, joining the track.
doc::Profile pit_lane_profile();

// The road buttons under the roads list.
struct RoadButtons {
    std::optional<size_t> remove_pit;  // the selected road is the first pit lane
    bool add_pit = false;
    bool add_shortcut = false;
    bool shortcut_row = false;  // "Reverse" and "Remove shortcut"
    bool operator==(const RoadButtons&) const = default;
};
RoadButtons road_buttons(const std::vector<doc::Road>& roads, size_t selected);

// The run-off surfaces offered, in list order (Dirt is not).
inline constexpr std::array<doc::Verge, 8> kRunoffSurfaces = {
    doc::Verge::Gravel,       doc::Verge::Runoff,    doc::Verge::AsphaltGravel, doc::Verge::PaintedRed,
    doc::Verge::PaintedGreen, doc::Verge::Astroturf, doc::Verge::Sand,          doc::Verge::Grass};

// The crossing's name: "{} × {}" with both roads' labels, or
// "{} crosses itself".
std::string crossing_name(const std::vector<doc::Road>& roads, const bridge::Crossing& c);

}  // namespace app
