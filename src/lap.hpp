#pragma once
// The lap route of a layout: the main road with the layout's shortcuts
// spliced in, resampled at equal steps of at most 1 m and, on a loop, turned
// to begin at the layout's start distance.
#include "doc.hpp"
#include "result.hpp"
#include "road.hpp"

#include <cstdint>
#include <vector>

namespace lap {

// Where a lap sample comes from: a road of the document and a sample of that
// road's sample list.
struct Source {
    uint64_t road = 0;
    uint64_t sample = 0;
    bool operator==(const Source&) const = default;
};

// Road samples `first` .. `last` (inclusive) of one road that the lap leaves out.
struct Skip {
    uint64_t road = 0;
    uint64_t first = 0;
    uint64_t last = 0;
    bool operator==(const Skip&) const = default;
};

struct Lap {
    // In driving order; on a closed lap the last repeats the first point and
    // its `s` is the lap length.
    std::vector<road::Sample> samples;
    std::vector<Source> source;  // one per sample; the nearer source of a resampled point
    // Shortcuts not taken, as whole roads, then main-road stretches bypassed
    // by the taken shortcuts.
    std::vector<Skip> skipped;
    bool closed = false;  // the main road is a loop
    bool operator==(const Lap&) const = default;
};

// The lap of `layout` on the as-built document `doc`, whose roads `samples`
// holds sampled at 1 m (one list per road, in road order). A layout without
// shortcuts on an open road, or starting at 0 on a loop, gets the main road's
// samples unchanged. Fails with a message for the user when there is no main
// road or a taken shortcut is missing, does not reach the road, runs against
// it, bypasses nothing or overlaps another.
Result<Lap> lap(const doc::Doc& doc, const std::vector<std::vector<road::Sample>>& samples,
                const doc::Layout& layout);

// Most segments of a resampled lap, as for one sampled road: a longer lap is
// resampled more coarsely than 1 m rather than exhausting memory.
inline constexpr uint64_t kMaxSegments = road::kMaxSteps;

}  // namespace lap
