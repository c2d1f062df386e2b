// Track parts: every road-derived piece of a layout in one list, and the
// tyre-stack closures across the roads the layout does not drive.
#include "furniture.hpp"

#include "bridge.hpp"
#include "dressing.hpp"
#include "workers.hpp"

#include <algorithm>
#include <cmath>

namespace furniture {

namespace {

constexpr float kLapReach = 40.0f;    // lap samples looked for within this distance, metres
constexpr float kStackGap = 0.62f;    // most room between neighbouring stacks' centres, metres
constexpr int64_t kMaxStacks = 1024;  // intervals in one row, whatever the road's width

// Whether road sample X lies clear of the lap: no lap sample within 40 m, or
// the nearest one farther than both half widths + 1 m in the ground plane.
bool clear_of_lap(const road::Sample& x, const road::SampleIndex& lap) {
    const road::Sample* q = lap.nearest(x.pos, kLapReach);
    return !q || num::distance(num::xz(q->pos), num::xz(x.pos)) > x.width / 2.0f + 1.0f + q->width / 2.0f;
}

// A row of tyre stacks across the road at X, 1 m beyond each edge, leaving
// out the stacks that would stand on the lap's road.
void row(mesh::Mesh& m, const road::Sample& x, const road::SampleIndex& lap) {
    const float half = x.width / 2.0f + 1.0f;
    // note: bounded, so that an absurd width cannot ask for millions of stacks.
    const int64_t k = num::clamp<int64_t>(num::ceil_to<int64_t>(2.0f * half / kStackGap), 1, kMaxStacks);
    for (int64_t j = 0; j <= k; ++j) {
        const float o = float(j) * 2.0f * half / float(k) - half;
        const Vec3 p = x.pos + x.side * o;
        const road::Sample* q = lap.nearest(p, kLapReach);
        if (q && num::distance(num::xz(q->pos), num::xz(p)) <= q->width / 2.0f + 0.4f) continue;
        dressing::tyre_stack(m, p);
    }
}

}  // namespace

mesh::Mesh closures(const doc::Doc& doc, const Roads& roads, const lap::Lap& lap, const LapTables& tables) {
    mesh::Mesh m;
    for (const lap::Skip& skip : lap.skipped) {
        const uint64_t r = skip.road, a = skip.first, b = skip.last;
        if (r >= doc.roads.size() || r >= roads.samples.size()) continue;
        const std::vector<road::Sample>& s = roads.samples[r];
        const uint64_t w = s.size();
        if (w < 2 || a > b || b >= w) continue;
        const bool closed = doc.roads[r].closed;
        const uint64_t loop = closed ? w - 1 : w;
        auto driven = [&](uint64_t j) { return tables.driven(r, j); };
        // An end is closed off where it meets the lap, or where the road ends.
        const bool close_start = closed ? driven((a + loop - 1) % loop) : a == 0 || driven(a - 1);
        const bool close_end = closed ? driven((b + 1) % loop) : b + 1 >= w || driven(b + 1);
        if (close_start) {
            for (uint64_t i = a; i <= b; ++i)
                if (clear_of_lap(s[i], tables.index)) {
                    row(m, s[i], tables.index);
                    break;
                }
        }
        if (close_end) {
            for (uint64_t i = b + 1; i-- > a;)
                if (clear_of_lap(s[i], tables.index)) {
                    row(m, s[i], tables.index);
                    break;
                }
        }
    }
    return m;
}

std::vector<section::Part> road_parts(const doc::Doc& doc, size_t r,
                                      const std::vector<std::vector<road::Sample>>& samples) {
    if (r >= doc.roads.size() || r >= samples.size() || doc.roads[r].points.size() < 2) return {};
    return section::cross_section(doc.roads[r], samples[r], section::others(samples, r));
}

std::optional<section::Part> bridge_part(const doc::Doc& doc, const Roads& roads) {
    if (std::none_of(doc.roads.begin(), doc.roads.end(),
                     [](const doc::Road& r) { return !r.profile.lifts.empty(); }))
        return std::nullopt;
    mesh::Mesh deck = bridge::parts(doc.roads, roads.samples, roads.edges);
    if (deck.indices.empty()) return std::nullopt;
    return section::Part{std::move(deck), material::Mat::asset("concrete"), "bridge", std::string("WALL")};
}

std::vector<section::Part> lap_parts(const doc::Doc& doc, const Roads& roads, const lap::Lap& lap,
                                     const LapTables& tables, bool pit_lane,
                                     const std::vector<export_::kn5::Dummy>& markers) {
    std::vector<section::Part> out;
    mesh::Mesh stacks;
    workers::for_each(2, 2, [&](size_t job, size_t) {
        if (job == 0)
            out = parts(doc, roads, lap, tables, pit_lane, markers);
        else
            stacks = closures(doc, roads, lap, tables);
    });
    if (!stacks.indices.empty())
        out.push_back({std::move(stacks), material::Mat::asset("rubber"), "closure", std::string("WALL")});
    return out;
}

std::vector<section::Part> track_parts(const doc::Doc& doc, uint64_t layout,
                                       const std::vector<export_::kn5::Dummy>& markers) {
    std::vector<std::vector<road::Sample>> samples;
    samples.reserve(doc.roads.size());
    for (const doc::Road& r : doc.roads) samples.push_back(road::sample(r, 1.0f));

    std::vector<section::Part> out;
    for (size_t r = 0; r < doc.roads.size(); ++r) {
        std::vector<section::Part> pieces = road_parts(doc, r, samples);
        std::move(pieces.begin(), pieces.end(), std::back_inserter(out));
    }

    const Roads roads = roads_of(doc, std::move(samples));
    if (std::optional<section::Part> deck = bridge_part(doc, roads)) out.push_back(std::move(*deck));

    // note: a layout whose lap cannot be built gets no furniture and no
    // closures; the track checks report why, so the error is not kept here.
    const Result<lap::Lap> lap = lap::lap(doc, roads.samples, doc.layout(layout));
    if (!lap.ok()) return out;
    std::vector<section::Part> pieces =
        lap_parts(doc, roads, *lap, lap_tables(roads, *lap), doc.layout(layout).pit_lane, markers);
    std::move(pieces.begin(), pieces.end(), std::back_inserter(out));
    return out;
}

}  // namespace furniture
