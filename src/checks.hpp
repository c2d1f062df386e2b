#pragma once
// Track checks: the findings shown before an export. Errors (a layout whose
// gameplay markers cannot be laid out) block the export; warnings point at
// things that drive badly or look wrong in the game. Never changes the document.
#include "doc.hpp"
#include "num.hpp"
#include "props.hpp"
#include "road.hpp"
#include "section.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace checks {

struct Issue {
    std::string message;
    std::optional<Vec3> position;  // world position, metres; none for the whole track
    bool error = false;            // true blocks the export
    bool operator==(const Issue&) const = default;
};

// Grade above which a stretch counts as steep (rise over run).
inline constexpr float kSteepGrade = 0.18f;

// One entry per run of steep 10-sample windows along `samples`: the position
// of the run's first window start and the run's steepest grade
// (|Δy| / max(Δs, 0.001)). Nothing for fewer than 11 samples.
std::vector<std::pair<Vec3, float>> steep(const std::vector<road::Sample>& samples);

// One error per road too long to build (road::too_long), in road order:
// "{road} is {} km long, longer than 100 km: move its stray point back.", at
// the point farthest from the middle of the road's points (none when that
// is not finite); "{road} is too long to measure: ..." for a length that is
// not finite. The export refuses such a document with the first message.
std::vector<Issue> long_roads(const std::vector<doc::Road>& roads);

// Largest magnitude of a position, length or scale factor that a track is
// built from: 1000 km as metres.
inline constexpr float kMaxMagnitude = 1e6f;

// One error per record of the document as edited (not as built, so that the
// numbers are those of the file) holding a finite number beyond
// ±kMaxMagnitude that the models would take as it is; numbers that are not
// finite are not reported here (they count as 0, or leave a prop out, which
// `left_out` reports). Per
// road the first such field in file order: of its points ("pos", "width",
// "style.left.verge_m", "style.right.verge_m"), then of its profile
// ("profile.verge_m", "profile.style.left.verge_m",
// "profile.style.right.verge_m", "profile.runoff.scale"); then per prop its
// "pos", "rot" or "scale"; then the first such sculpt cell. The message is
// "{record}: {field} is beyond ±1000000 and cannot be built.", the record
// being "{road} point {n}", "{road}", "Prop {n} ({model})" or "Sculpt" with
// the field "cell {n}", all counted from 1. The position is the point's, the
// road's first point's, the prop's or the cell's, when it lies within the
// bound. The export refuses such a document with the first message.
std::vector<Issue> out_of_range(const doc::Doc& doc);

// Warnings about what the document as edited holds but the scene and the
// export leave out, in prop order: "Prop {n} ({model}): {field} is not a
// finite number and is left out." for a prop whose "pos", "rot" or "scale"
// (the first such field) holds a number that is not finite; and for the
// first placed prop of each kind whose model (through `library`) loads with
// notes, "Prop {n} ({model}): {note}." for each of them. At the prop's
// position when it lies within the bound.
std::vector<Issue> left_out(const doc::Doc& doc, props::Library& library);

// Every finding about the as-built document `doc`, errors first, each kind in
// the order found: roads too long to build, props too many to build
// (props::too_many), marker failures per layout, a missing name, the main road's
// gradients, corners and pit lane ends, crossings and bridges, props under
// bridge decks, banking, and solid props on the asphalt. `library` loads the
// solid props' models. Never fails.
std::vector<Issue> run(const doc::Doc& doc, props::Library& library);

// What a caller may already have of each road beside its samples: its
// corners, as section::corners gives them, and its sides, as
// section::sides_along does. One entry per road in each, or none (those are
// then worked out).
struct Tables {
    std::span<const std::vector<section::Corner>> corners;
    std::span<const std::vector<section::Sides>> sides;
};

// The same from what `run` works out first, when the caller already has it:
// `samples` as export_::track::sample_roads of the roads; `marker_errors` one
// per layout (one for a document without layouts), the error text of
// export_::track::gameplay_markers or none when the markers were made;
// `crossings` as bridge::crossings of the roads; and `tables`.
std::vector<Issue> run(const doc::Doc& doc, props::Library& library,
                       const std::vector<std::vector<road::Sample>>& samples,
                       std::span<const std::optional<std::string>> marker_errors,
                       const std::vector<bridge::Crossing>& crossings, const Tables& tables = {});

}  // namespace checks
