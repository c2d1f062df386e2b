// Track checks: numbers too large to build, marker failures, name, gradients,
// corners, pit lane ends, crossings and bridges, props under decks, banking
// and solid props on roads.
#include "checks.hpp"

#include "bridge.hpp"
#include "export/track.hpp"
#include "numtext.hpp"
#include "section.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

namespace checks {

namespace {

// Reads a track document and its road samples and lists what a driver or a build would trip over,
// without changing either. The full run takes one sample list per road, in the document's road
// order, because the checks index both by the same road number. Each check appends its findings to
// one shared list, and a last stable sort brings the errors to the front. The shorter run first
// works out samples, marker errors and crossings, then hands them on. The range and left-out
// checks are entry points of their own, which run does not call.
constexpr size_t kMaxGradients = 3;
constexpr size_t kMaxUnbridged = 3;
constexpr float kMinVerge = 1.5f;       // metres of verge before a barrier on a corner's outside
constexpr float kPitReach = 10.0f;      // metres from the track edge a pit lane end may lie
constexpr float kMinClearance = 4.0f;   // metres under a bridge
// Equals the slab's reach beyond the road edge in bridge_structure.cpp (1.0 + 0.3), so the two
// have to change together.
constexpr float kDeckReach = 1.3f;      // metres beyond the road's half width that a deck covers
// The underside of the deck slab lies this far below the road surface, so a prop counts only when
// it is lower than the slab itself.
constexpr float kUnderDeck = 1.2f;      // metres below the deck surface a prop counts as under it
constexpr float kMaxBank = 12.0f;       // degrees
constexpr float kSolidSearch = 20.0f;   // metres: road sample search radius and finding spacing
constexpr float kAsphaltMargin = 0.2f;  // metres inside the asphalt edge
constexpr float kSolidHeight = 2.0f;    // metres above or below the road
constexpr size_t kSolidSamples = 400;   // vertex stride divisor of a merged mesh

float ground_distance(Vec3 a, Vec3 b) {
    return num::distance(num::xz(a), num::xz(b));
}

// Arc-length distance from `a` to `b`, the shorter way round a closed road.
float along(float a, float b, bool closed, float length) {
    // On a 1000 m loop, 990 and 10 differ by 980 directly and by 20 across the start, so the
    // result is 20. Both stations must lie within one lap, or length - d turns negative.
    float d = std::fabs(a - b);
    if (closed) d = std::fmin(d, length - d);
    return d;
}

float road_length(const std::vector<road::Sample>& s) {
    // The last sample's arc length is the whole length; on a closed road that sample is the start
    // met again after a full lap.
    return s.empty() ? 0.0f : s.back().s;
}

// The samples of a closed or open road within `reach` of arc length `at`, in
// driving order; on a loop a stretch across the start keeps running on, its
// arc lengths continued, so a ramp over the seam is one stretch.
std::vector<road::Sample> stretch(const std::vector<road::Sample>& all, bool closed, float at, float reach) {
    const float length = road_length(all);
    // A closed road's list ends with a repeat of its first sample. Leaving it out keeps the seam
    // point from appearing twice in a stretch.
    const size_t n = closed && !all.empty() ? all.size() - 1 : all.size();  // distinct samples
    std::vector<bool> in(n);
    for (size_t i = 0; i < n; ++i) in[i] = along(all[i].s, at, closed, length) <= reach;
    size_t first = 0;
    // Only when both the first and the last distinct sample are in reach does the stretch run
    // across the start; otherwise plain index order is already driving order.
    if (closed && n > 0 && in[0] && in[n - 1]) {
        // note: begin after the last gap so the stretch does not break at the seam.
        size_t i = n;
        while (i > 0 && in[i - 1]) --i;
        // i has walked back to the start of the run that ends the list. Reaching 0 means there is
        // no gap at all, so the whole loop is taken from its own start.
        first = i == 0 ? 0 : i;
    }
    std::vector<road::Sample> out;
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (first + k) % n;
        if (!in[i]) continue;
        road::Sample s = all[i];
        // Samples before the seam get negative arc lengths, so on a 1000 m loop 985 to 999 become
        // -15 to -1 and 0 follows. Without this, steep would see the distance drop by nearly a
        // lap, clamp it to 0.001 m and report an enormous grade.
        if (first > 0 && i >= first) s.s -= length;
        out.push_back(s);
    }
    return out;
}

// Takes a ratio and gives whole percent without the sign, so 0.15 becomes "15".
std::string gradient(float grade) {
    return numtext::fixed(double(grade) * 100.0, 0);
}

void markers(const doc::Doc& doc, std::span<const std::optional<std::string>> errors,
             std::vector<Issue>& out) {
    // A document without layouts still has one set of markers to check, so at least one error slot
    // is expected; run sizes its list the same way.
    const size_t count = std::max<size_t>(doc.layouts.size(), 1);
    assert(errors.size() == count);
    // note: a main road too long to build has no lap; its own error says
    // why, and "draw a road first" beside it would mislead.
    for (const doc::Road& r : doc.roads)
        if (r.kind == doc::RoadKind::Main && r.points.size() >= 3) {
            // Returning here drops the marker errors of all layouts. The loop looks at the first
            // main road with three or more points, the same one run passes to main_road.
            if (road::too_long(r)) return;
            break;
        }
    for (size_t i = 0; i < count && i < errors.size(); ++i) {
        if (!errors[i]) continue;
        std::string message = *errors[i];
        // With a single layout the name would add nothing, so the message is prefixed only when
        // there are several to tell apart.
        if (doc.layouts.size() >= 2) message = "Layout \"" + doc.layouts[i].name + "\": " + message;
        out.push_back({std::move(message), std::nullopt, true});
    }
}

// The main road's findings; `r` is its index, for the tables.
void main_road(const doc::Road& road, size_t r, const std::vector<road::Sample>& samples, const doc::Doc& doc,
               const std::vector<std::vector<road::Sample>>& all, const Tables& tables,
               std::vector<Issue>& out) {
    // One entry comes back for each steep run, in driving order, so the cap keeps the first few
    // along the lap and not the worst ones.
    const auto steeps = steep(samples);
    for (size_t i = 0; i < steeps.size() && i < kMaxGradients; ++i)
        out.push_back({gradient(steeps[i].second) + "% gradient: steeper than most cars can manage.",
                       steeps[i].first, false});

    const size_t n = road.closed && !samples.empty() ? samples.size() - 1 : samples.size();
    if (n > 0) {
        // Corners the caller already has are used when its table reaches this road; otherwise they
        // are found from the samples. The list is a copy because it is sorted next.
        std::vector<section::Corner> corners =
            r < tables.corners.size() ? tables.corners[r] : section::corners(samples, road.closed);
        // Corner numbers in the messages follow from this order, counted from the first sample of
        // the lap. The remainder brings an index that ran past the seam back into the lap.
        std::stable_sort(
            corners.begin(), corners.end(),
            [n](const section::Corner& a, const section::Corner& b) { return a.start % n < b.start % n; });
        // Holds sides computed here, so that the reference below has something to bind to that
        // lives until the end of the block.
        std::vector<section::Sides> made;
        if (r >= tables.sides.size()) made = section::sides_along(road, samples);
        const std::vector<section::Sides>& sides = r < tables.sides.size() ? tables.sides[r] : made;
        for (size_t c = 0; c < corners.size(); ++c) {
            const std::string number = std::to_string(c + 1);
            const size_t apex = corners[c].apex % n;
            const road::Sample& a = samples[apex];
            // The tightest radius is compared with the full width at the apex: a 12 m wide road
            // with a 9 m radius is reported, one with a 15 m radius is not.
            if (a.width > corners[c].min_radius)
                out.push_back({"Corner " + number + ": " + numtext::fixed(corners[c].min_radius, 0) +
                                   " m radius is tighter than the road is wide.",
                               a.pos, false});
            if (apex < sides.size()) {
                // Cars run wide away from the turn, so a left-hand corner is judged by its right
                // side and the reverse.
                const doc::Side& outside = corners[c].left ? sides[apex].right : sides[apex].left;
                // A narrow verge matters only where a barrier stands behind it; without one the
                // width is not looked at.
                if (outside.barrier != doc::Barrier::None && outside.verge_m < kMinVerge)
                    out.push_back({"Corner " + number + ": the barrier is only " +
                                       numtext::fixed(outside.verge_m, 1) +
                                       " m from the asphalt on the outside.",
                                   a.pos, false});
            }
        }
    }

    // The pit lane ends are measured against these samples. With none, the distance would stay
    // infinite and both ends would be reported.
    if (samples.empty()) return;
    for (size_t r = 0; r < doc.roads.size(); ++r) {
        const doc::Road& pit = doc.roads[r];
        // The first pit road with at least two points is the one checked; the break at the loop's
        // end leaves later ones alone.
        if (pit.kind != doc::RoadKind::Pit || pit.points.size() < 2) continue;
        const std::vector<road::Sample>& ps = all[r];
        if (ps.empty()) break;
        // The lane's drawing order decides the names: its first sample is the entry and its last
        // the exit.
        const std::pair<const char*, const road::Sample*> ends[] = {{"entry", &ps.front()},
                                                                    {"exit", &ps.back()}};
        for (const auto& [name, end] : ends) {
            float d = std::numeric_limits<float>::infinity();
            // Half the track's width is taken off the centreline distance, so an end 17 m from the
            // centre of a 10 m wide track is 12 m from its edge and is reported. On the track
            // itself the value is negative, which passes.
            for (const road::Sample& m : samples)
                d = std::fmin(d, num::distance(end->pos, m.pos) - m.width * 0.5f);
            if (d > kPitReach)
                out.push_back({std::string("The pit lane ") + name + " is " + numtext::fixed(d, 0) +
                                   " m from the track.",
                               end->pos, false});
        }
        break;
    }
}

void crossings(const doc::Doc& doc, const std::vector<std::vector<road::Sample>>& all,
               const std::vector<bridge::Crossing>& found, std::vector<Issue>& out) {
    size_t unbridged = 0;
    for (const bridge::Crossing& c : found) {
        // The search gives back the number of markers when none is within 40 m, which is what the
        // next test recognises.
        const size_t marker = bridge::nearest_marker(doc.bridges, c.pos);
        if (marker >= doc.bridges.size()) {
            // note: nothing carries one road over the other without a marker (there
            // are no tunnels), so the upper road and the ground conformed to it
            // bury the lower one at any difference in height.
            if (unbridged < kMaxUnbridged) {
                ++unbridged;
                out.push_back({c.road_a == c.road_b ? "The road crosses itself here without a bridge."
                                                    : "Two roads cross here without a bridge.",
                               Vec3{c.pos.x, std::fmax(c.y_a, c.y_b), c.pos.z}, false});
            }
            // The walk goes on after the cap is reached, since later crossings may have a bridge
            // whose clearance and ramps still need checking.
            continue;
        }
        const doc::Bridge& b = doc.bridges[marker];
        // This one choice decides the upper road's index, station and height below, so they must
        // all be taken from the same side of the crossing.
        const bool a = bridge::raises_a(c, b.over);
        const uint64_t upper = a ? c.road_a : c.road_b;
        const float s = a ? c.s_a : c.s_b;
        const Vec3 at{c.pos.x, a ? c.y_a : c.y_b, c.pos.z};
        if (b.clearance_m < kMinClearance)
            out.push_back({"Bridge: " + numtext::fixed(b.clearance_m, 1) + " m of clearance is under " +
                               numtext::fixed(kMinClearance, 0) + " m.",
                           at, false});
        // The crossing list comes from the caller, so its road number is tested before it indexes
        // the roads and their samples.
        if (upper >= doc.roads.size()) continue;
        const doc::Road& road = doc.roads[upper];
        for (const bridge::Lift& lift : road.profile.lifts) {
            // A road may carry several lifts; the one for this crossing has its centre within 1 m
            // of the crossing's station. The negated test also skips a station that is not a
            // number. A document without lifts gets no ramp finding.
            if (!(std::fabs(lift.at - s) <= 1.0f)) continue;
            float worst = 0;
            // The stretch covers the flat top and both ramps: a half length of 15 m with 80 m
            // ramps reaches 95 m each way from the centre. As steep returns only grades above its
            // limit, worst stays 0 when the ramps are fine.
            for (const auto& [pos, grade] :
                 steep(stretch(all[upper], road.closed, lift.at, lift.half_len + lift.ramp)))
                worst = std::fmax(worst, grade);
            if (worst > 0)
                out.push_back({"Bridge: its ramp climbs " + gradient(worst) + "%, steeper than " +
                                   numtext::fixed(kSteepGrade * 100.0, 0) + "%.",
                               at, false});
            break;
        }
    }
}

void under_decks(const doc::Doc& doc, const std::vector<std::vector<road::Sample>>& all,
                 std::vector<Issue>& out) {
    // The deck samples of every road once: those on the flat top of a lift.
    std::vector<const road::Sample*> decks;
    for (size_t r = 0; r < doc.roads.size(); ++r) {
        const doc::Road& road = doc.roads[r];
        if (road.profile.lifts.empty()) continue;
        const float length = road_length(all[r]);
        for (const road::Sample& s : all[r])
            for (const bridge::Lift& lift : road.profile.lifts)
                if (bridge::on_top(lift, s.s, road.closed, length)) {
                    // Points into the caller's sample lists, which outlive this function, so no
                    // sample is copied.
                    decks.push_back(&s);
                    // A sample on the tops of two overlapping lifts is listed once.
                    break;
                }
    }
    if (decks.empty()) return;
    // Each prop is tested by its position alone, not its mesh. Under a 10 m wide road it counts
    // within 6.3 m of a deck sample in plan and more than 1.2 m below it.
    for (const doc::Prop& p : doc.props)
        for (const road::Sample* s : decks)
            if (ground_distance(p.pos, s->pos) <= s->width * 0.5f + kDeckReach &&
                p.pos.y < s->pos.y - kUnderDeck) {
                out.push_back({"A prop stands under a bridge deck.", p.pos, false});
                // One deck sample is enough; going on would report the same prop again for its
                // neighbours.
                break;
            }
}

void banking(const doc::Doc& doc, std::vector<Issue>& out) {
    for (const doc::Road& road : doc.roads)
        for (const doc::CtrlPt& p : road.points)
            if (std::fabs(p.bank_deg) > kMaxBank) {
                // The sign only tells which way the road leans, so it is dropped from both the
                // test and the message.
                out.push_back({numtext::fixed(std::fabs(p.bank_deg), 0) +
                                   "\u00b0 of banking: more than AC's cars are set up for.",
                               p.pos, false});
                // Leaves the road's remaining points, so each road gives at most one banking
                // finding, at its first point over the limit.
                break;
            }
}

void solid_props(const doc::Doc& doc, props::Library& library,
                 const std::vector<std::vector<road::Sample>>& all, std::vector<Issue>& out) {
    std::vector<doc::Prop> solid;
    for (const doc::Prop& p : doc.props)
        if (p.solid) solid.push_back(p);
    if (solid.empty()) return;
    std::vector<road::SampleIndex> roads;
    roads.reserve(all.size());
    // Each index gets its own shared copy of a road's samples.
    for (const auto& s : all) roads.emplace_back(std::make_shared<const std::vector<road::Sample>>(s));
    std::vector<Vec3> found;
    // note: only the sampled vertices are placed, not the props' whole meshes.
    for (const std::vector<Vec3>& samples : props::scenery_samples(library, solid, kSolidSamples)) {
        for (const Vec3 p : samples) {
            for (const road::SampleIndex& index : roads) {
                // Gives the road's closest sample, or null when none lies within the search
                // radius, which keeps distant roads out cheaply.
                const road::Sample* s = index.nearest(p, kSolidSearch);
                // On a 10 m wide road a vertex counts up to 4.8 m from the sample in plan and less
                // than 2 m above or below it, so an object on a bridge does not count against the
                // road far beneath. The negated comparisons reject values that are not numbers.
                if (!s || !(ground_distance(p, s->pos) <= s->width * 0.5f - kAsphaltMargin) ||
                    !(std::fabs(p.y - s->pos.y) < kSolidHeight))
                    continue;
                // Spacing is kept against the findings of all props together, so a long wall or a
                // row of cones gives about one finding every 20 m instead of one for each vertex.
                const bool near = std::any_of(found.begin(), found.end(),
                                              [&](Vec3 f) { return num::distance(f, p) <= kSolidSearch; });
                if (!near) {
                    found.push_back(p);
                    out.push_back({"A solid object stands on the asphalt.", p, false});
                }
                // Once a vertex is on one road the others need no look, even if it was too near an
                // earlier finding to be listed.
                break;
            }
        }
    }
}

// The control point farthest from the middle of a road's points (the
// median of each coordinate), which a single stray point always is.
std::optional<Vec3> stray_point(const doc::Road& road) {
    const size_t n = road.points.size();
    if (n == 0) return std::nullopt;
    auto median = [&](float Vec3::*axis) {
        std::vector<float> v;
        v.reserve(n);
        for (const doc::CtrlPt& p : road.points) v.push_back(p.pos.*axis);
        // Plain < gives no valid order when a coordinate is not a number, and nth_element needs
        // one. For an even count the upper of the two middle values is taken.
        std::nth_element(v.begin(), v.begin() + ptrdiff_t(n / 2), v.end(), num::total_less);
        return v[n / 2];
    };
    // A mean would be dragged towards the stray point; the median stays with the rest. For x
    // values 0, 10, 20, 30 and 1e9 it is 20, and the last point is the farthest.
    const Vec3 mid{median(&Vec3::x), median(&Vec3::y), median(&Vec3::z)};
    size_t far = 0;
    // Below any squared distance, so the first point is taken even when it sits exactly on the
    // middle.
    double best = -1;
    for (size_t i = 0; i < n; ++i) {
        // note: in doubles, so that the distance of a point near the float range is finite.
        const Vec3 p = road.points[i].pos;
        const double dx = double(p.x) - mid.x, dy = double(p.y) - mid.y, dz = double(p.z) - mid.z;
        const double d = dx * dx + dy * dy + dz * dz;
        if (!(d <= best)) far = i, best = d;  // note: a NaN distance counts as the farthest
        // Once best is not a number, every later comparison with it fails and each following point
        // would replace the find, so the search ends here.
        if (std::isnan(d)) break;
    }
    const Vec3 at = road.points[far].pos;
    // The point is still the stray one, but there is no place to show for it.
    if (!std::isfinite(at.x) || !std::isfinite(at.y) || !std::isfinite(at.z)) return std::nullopt;
    return at;
}

// Whether `v` is a finite number beyond the bound.
bool absurd(float v) {
    // Infinity and NaN answer false here; for props they are reported by left_out instead.
    return std::isfinite(v) && std::fabs(v) > kMaxMagnitude;
}
bool absurd(Vec3 v) {
    return absurd(v.x) || absurd(v.y) || absurd(v.z);
}
bool absurd(Quat q) {
    return absurd(q.x) || absurd(q.y) || absurd(q.z) || absurd(q.w);
}

// `p` when it is finite and within the bound: somewhere to show.
std::optional<Vec3> showable(Vec3 p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || absurd(p)) return std::nullopt;
    return p;
}

// The name of the first verge width of `style` beyond the bound, after `prefix`.
std::optional<std::string> absurd_verge(const doc::Style& style, std::string_view prefix) {
    if (absurd(style.left.verge_m)) return std::string(prefix) + "style.left.verge_m";
    if (absurd(style.right.verge_m)) return std::string(prefix) + "style.right.verge_m";
    return std::nullopt;
}

// The two escaped bytes are the plus-minus sign in UTF-8. These findings are always errors, since
// the record cannot be built.
Issue out_of_range_issue(const std::string& record, std::string_view field, std::optional<Vec3> at) {
    return {record + ": " + std::string(field) + " is beyond \xC2\xB1" + numtext::fixed(kMaxMagnitude, 0) +
                " and cannot be built.",
            at, true};
}

// The first field of a point, a profile or a prop beyond the bound, in file order.
std::optional<std::string> absurd_field(const doc::CtrlPt& p) {
    if (absurd(p.pos)) return "pos";
    if (absurd(p.width)) return "width";
    // The style is optional on a point, and a point without one has no verge widths to test.
    return p.style ? absurd_verge(*p.style, "") : std::nullopt;
}
std::optional<std::string> absurd_field(const doc::Profile& p) {
    if (absurd(p.verge_m)) return "profile.verge_m";
    if (p.style)
        if (std::optional<std::string> verge = absurd_verge(*p.style, "profile.")) return verge;
    if (p.runoff && absurd(p.runoff->scale)) return "profile.runoff.scale";
    return std::nullopt;
}
std::optional<std::string> absurd_field(const doc::Prop& p) {
    if (absurd(p.pos)) return "pos";
    if (absurd(p.rot)) return "rot";
    if (absurd(p.scale)) return "scale";
    return std::nullopt;
}

std::optional<Issue> road_out_of_range(const std::vector<doc::Road>& roads, size_t r) {
    const doc::Road& road = roads[r];
    // Points come before the profile and the first bad field ends the search, so a road gives at
    // most one finding however many of its numbers are out of bounds.
    for (size_t i = 0; i < road.points.size(); ++i)
        if (const std::optional<std::string> field = absurd_field(road.points[i]))
            return out_of_range_issue(doc::road_label(roads, r) + " point " + std::to_string(i + 1), *field,
                                      showable(road.points[i].pos));
    // A profile has no position of its own, so its finding is shown at the road's first point, if
    // there is one that can be shown.
    const std::optional<std::string> field = absurd_field(road.profile);
    if (!field) return std::nullopt;
    return out_of_range_issue(doc::road_label(roads, r), *field,
                              road.points.empty() ? std::nullopt : showable(road.points[0].pos));
}

}  // namespace

std::vector<Issue> out_of_range(const doc::Doc& doc) {
    std::vector<Issue> out;
    for (size_t r = 0; r < doc.roads.size(); ++r)
        if (std::optional<Issue> issue = road_out_of_range(doc.roads, r)) out.push_back(std::move(*issue));
    for (size_t i = 0; i < doc.props.size(); ++i) {
        const doc::Prop& p = doc.props[i];
        // note: a prop with a number that is not finite is left out whole.
        const float all[] = {p.pos.x, p.pos.y, p.pos.z,   p.rot.x,   p.rot.y,
                             p.rot.z, p.rot.w, p.scale.x, p.scale.y, p.scale.z};
        if (!std::all_of(std::begin(all), std::end(all), [](float v) { return std::isfinite(v); })) continue;
        if (const std::optional<std::string> field = absurd_field(p))
            out.push_back(out_of_range_issue("Prop " + std::to_string(i + 1) + " (" + p.model + ")", *field,
                                             showable(p.pos)));
    }
    if (const grid::Sculpt* g = doc.sculpt.get()) {
        // Stops at the first cell out of bounds, so a damaged sculpt gives one finding and not
        // thousands.
        const auto cell = std::find_if(g->data.begin(), g->data.end(), [](float v) { return absurd(v); });
        if (cell != g->data.end()) {
            const size_t k = size_t(cell - g->data.begin());
            // Cells are stored row by row along x. With nx 10, k 25 is column 5 of row 2, which at
            // 2 m spacing lies 10 m in x and 4 m in z from the origin. At least 1 keeps a zero
            // width from dividing by zero.
            const uint64_t nx = std::max<uint64_t>(g->nx, 1);
            const Vec3 at{g->origin.x + float(k % nx) * g->spacing, 0.0f,
                          g->origin.z + float(k / nx) * g->spacing};
            out.push_back(out_of_range_issue("Sculpt", "cell " + std::to_string(k + 1), showable(at)));
        }
    }
    return out;
}

std::vector<Issue> left_out(const doc::Doc& doc, props::Library& library) {
    std::vector<Issue> out;
    // Holds views of the model names inside the document, which must stay unchanged while the set
    // is in use.
    std::set<std::string_view> kinds;
    for (size_t i = 0; i < doc.props.size(); ++i) {
        const doc::Prop& p = doc.props[i];
        auto record = [&] { return "Prop " + std::to_string(i + 1) + " (" + p.model + ")"; };
        auto finite = [](std::initializer_list<float> v) {
            return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); });
        };
        const char* field = !finite({p.pos.x, p.pos.y, p.pos.z})            ? "pos"
                            : !finite({p.rot.x, p.rot.y, p.rot.z, p.rot.w}) ? "rot"
                            : !finite({p.scale.x, p.scale.y, p.scale.z})    ? "scale"
                                                                            : nullptr;
        if (field) {
            out.push_back({record() + ": " + field + " is not a finite number and is left out.",
                           showable(p.pos), false});
            // Skipping before the model is recorded lets a later, complete prop of the same model
            // still bring up its notes.
            continue;
        }
        // Notes belong to the model, so they are given once, under the first prop that uses it and
        // has finite numbers.
        if (!kinds.insert(p.model).second) continue;
        const Result<props::ModelPtr> model = library.get(p.model);
        // A model that cannot be loaded has no notes to pass on and gives no finding here.
        if (!model) continue;
        for (const std::string& note : (*model)->notes)
            out.push_back({record() + ": " + note + ".", showable(p.pos), false});
    }
    return out;
}

std::vector<Issue> long_roads(const std::vector<doc::Road>& roads) {
    std::vector<Issue> out;
    for (size_t r = 0; r < roads.size(); ++r) {
        if (!road::too_long(roads[r])) continue;
        const float length = road::length(roads[r]);
        const std::string road = doc::road_label(roads, r);
        // A length that overflowed cannot be printed as kilometres, so it gets its own wording;
        // 250000 m would read "250 km".
        std::string message = std::isfinite(length)
                                  ? road + " is " + numtext::fixed(double(length) / 1000.0, 0) +
                                        " km long, longer than " +
                                        numtext::fixed(double(road::kMaxLengthM) / 1000.0, 0) + " km"
                                  : road + " is too long to measure";
        out.push_back({std::move(message) + ": move its stray point back.", stray_point(roads[r]), true});
    }
    return out;
}

std::vector<std::pair<Vec3, float>> steep(const std::vector<road::Sample>& samples) {
    std::vector<std::pair<Vec3, float>> out;
    bool in_run = false;
    // Grades are taken over ten samples, about 10 m at the usual spacing, so a single bump does
    // not count as a slope. Adding to j instead of subtracting from the size keeps short lists
    // from wrapping round; ten samples or fewer give nothing.
    for (size_t j = 0; j + 10 < samples.size(); ++j) {
        const road::Sample& a = samples[j];
        const road::Sample& b = samples[j + 10];
        // Climbs and descents count alike: 1.8 m of height over 10 m is 0.18 either way. The floor
        // of 0.001 m avoids a division by zero when samples coincide.
        const float grade = std::fabs(b.pos.y - a.pos.y) / std::fmax(b.s - a.s, 0.001f);
        const bool steep_here = grade > kSteepGrade;
        // A new run stores its first position; later steep samples only raise its grade, so each
        // entry pairs where the slope begins with its worst value. out.back() exists by then,
        // because a run always starts with a push.
        if (steep_here && !in_run)
            out.push_back({a.pos, grade});
        else if (steep_here)
            out.back().second = std::fmax(out.back().second, grade);
        in_run = steep_here;
    }
    return out;
}

std::vector<Issue> run(const doc::Doc& doc, props::Library& library) {
    const size_t count = std::max<size_t>(doc.layouts.size(), 1);
    std::vector<std::optional<std::string>> errors(count);
    // Only the failures are kept; a slot left empty means that layout's markers could be placed.
    for (size_t i = 0; i < count; ++i)
        if (auto m = export_::track::gameplay_markers(doc, i); !m) errors[i] = m.error();
    // Passes no tables, which is for callers that already hold corners and sides.
    return run(doc, library, export_::track::sample_roads(doc.roads), errors, bridge::crossings(doc.roads));
}

std::vector<Issue> run(const doc::Doc& doc, props::Library& library,
                       const std::vector<std::vector<road::Sample>>& all,
                       std::span<const std::optional<std::string>> marker_errors,
                       const std::vector<bridge::Crossing>& found, const Tables& tables) {
    // The checks below index the sample lists by road number without a further test, so a shorter
    // list would be read past its end.
    assert(all.size() == doc.roads.size());
    std::vector<Issue> out = long_roads(doc.roads);
    if (std::optional<std::string> many = props::too_many(library, doc.props))
        out.push_back({std::move(*many), std::nullopt, true});
    markers(doc, marker_errors, out);
    if (doc::trim(doc.meta.name).empty()) out.push_back({"The track has no name.", std::nullopt, false});

    // Only the first main road with at least three points is examined as the lap.
    for (size_t r = 0; r < doc.roads.size(); ++r)
        if (doc.roads[r].kind == doc::RoadKind::Main && doc.roads[r].points.size() >= 3) {
            main_road(doc.roads[r], r, all[r], doc, all, tables, out);
            break;
        }
    crossings(doc, all, found, out);
    under_decks(doc, all, out);
    banking(doc, out);
    solid_props(doc, library, all, out);

    // Being stable, the sort keeps the order of the checks within the errors and within the
    // warnings, so overlong roads stay at the very top.
    std::stable_sort(out.begin(), out.end(),
                     [](const Issue& a, const Issue& b) { return a.error && !b.error; });
    return out;
}

}  // namespace checks
