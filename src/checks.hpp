#pragma once
// Track checks: the findings shown before an export. Errors (a layout whose
// gameplay markers cannot be laid out) block the export; warnings point at
// things that drive badly or look wrong in the game. Never changes the document.
#include "doc.hpp"
#include "num.hpp"
#include "props.hpp"
#include "road.hpp"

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

// Every finding about the as-built document `doc`, errors first, each kind in
// the order found: roads too long to build, marker failures per layout, a missing name, the main road's
// gradients, corners and pit lane ends, crossings and bridges, props under
// bridge decks, banking, and solid props on the asphalt. `library` loads the
// solid props' models. Never fails.
std::vector<Issue> run(const doc::Doc& doc, props::Library& library);

// The same from what `run` works out first, when the caller already has it:
// `samples` as export_::track::sample_roads of the roads; `marker_errors` one
// per layout (one for a document without layouts), the error text of
// export_::track::gameplay_markers or none when the markers were made; and
// `crossings` as bridge::crossings of the roads.
std::vector<Issue> run(const doc::Doc& doc, props::Library& library,
                       const std::vector<std::vector<road::Sample>>& samples,
                       std::span<const std::optional<std::string>> marker_errors,
                       const std::vector<bridge::Crossing>& crossings);

}  // namespace checks
