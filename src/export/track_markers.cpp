// Gameplay markers: timing gates, hotlap start, grid slots and pit boxes.
#include "export/track.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace export_::track {

namespace {

constexpr float kMinLap = 200.0f;  // metres

// A "{:.0}" number: whole metres, no decimal point, whatever the locale.
std::string whole(float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
    return r.ec == std::errc{} ? std::string(buf, r.ptr) : std::string("0");
}

kn5::Dummy marker(std::string name, const road::Sample& at, float offset) {
    const Vec3 x = num::normalize_or_zero(num::cross(at.up, at.tangent));
    // note: the lift is along the world vertical, not the banked up vector.
    const Vec3 p = at.pos + at.side * offset + Vec3{0, 0.5f, 0};
    kn5::Dummy d;
    d.name = std::move(name);
    d.matrix = {{{x.x, x.y, x.z, 0},
                 {at.up.x, at.up.y, at.up.z, 0},
                 {at.tangent.x, at.tangent.y, at.tangent.z, 0},
                 {p.x, p.y, p.z, 1}}};
    return d;
}

// Whether the samples' stations are finite and never go down, as those of a
// sampled road or a lap are.
bool in_order(const std::vector<road::Sample>& samples) {
    for (size_t i = 0; i < samples.size(); ++i)
        if (!std::isfinite(samples[i].s) || (i > 0 && samples[i].s < samples[i - 1].s)) return false;
    return true;
}

// The sample whose `s` is nearest to d wrapped into 0..length; the earlier
// wins a tie. Requires samples; `ordered` when in_order holds for them.
const road::Sample& at_distance(const std::vector<road::Sample>& samples, float length, float d,
                                bool ordered) {
    const float t = num::rem_euclid(d, length);
    if (ordered && std::isfinite(t)) {
        // note: |s - t| falls up to the first station at or past t and rises
        // from there, so the nearest is on one side of it; the earliest of
        // equally near ones ends a run of equal distances before it.
        const auto first = std::lower_bound(samples.begin(), samples.end(), t,
                                            [](const road::Sample& x, float v) { return x.s < v; });
        size_t k = size_t(first - samples.begin());
        if (k > 0) {
            const float below = std::fabs(samples[k - 1].s - t);
            if (k == samples.size() || !num::nearer(std::fabs(samples[k].s - t), below)) {
                --k;
                while (k > 0 && std::fabs(samples[k - 1].s - t) == below) --k;
            }
        }
        return samples[k];
    }
    size_t best = 0;
    float best_d = std::fabs(samples[0].s - t);
    for (size_t i = 1; i < samples.size(); ++i) {
        const float e = std::fabs(samples[i].s - t);
        if (num::nearer(e, best_d)) {
            best = i;
            best_d = e;
        }
    }
    return samples[best];
}

// The lap sample nearest to `p` in 3-D; the earlier wins a tie.
const road::Sample& nearest(const std::vector<road::Sample>& samples, Vec3 p) {
    size_t best = 0;
    float best_d = num::distance(samples[0].pos, p);
    for (size_t i = 1; i < samples.size(); ++i) {
        const float e = num::distance(samples[i].pos, p);
        if (num::nearer(e, best_d)) {
            best = i;
            best_d = e;
        }
    }
    return samples[best];
}

}  // namespace

std::vector<kn5::Dummy> gate(std::string_view name, const road::Sample& at) {
    const float o = at.width * 0.5f + 2.0f;
    return {marker(std::string(name) + "_L", at, o), marker(std::string(name) + "_R", at, -o)};
}

namespace {

// markers_on with the pit road's samples from `samples` (one list per road)
// when given, else sampled here.
Result<std::vector<kn5::Dummy>> markers_from(const std::vector<doc::Road>& roads,
                                             const std::vector<std::vector<road::Sample>>* samples,
                                             const lap::Lap& lap, const doc::Layout& layout) {
    const auto& laps = lap.samples;
    const float length = laps.empty() ? 0.0f : laps.back().s;
    if (length < kMinLap)
        // note: rounded down, so a lap just short of the minimum never reads as the minimum.
        return err("Track is " + whole(std::floor(length)) + " m; it must be at least " + whole(kMinLap) +
                   " m.");
    const uint32_t slots = std::clamp<uint32_t>(layout.pits, 1, kMaxSlots);
    const bool laps_in_order = in_order(laps);
    const auto along = [&](float d) -> const road::Sample& {
        return at_distance(laps, length, d, laps_in_order);
    };

    std::vector<kn5::Dummy> out;
    out.reserve(5 + 2 * size_t(slots));
    std::vector<float> grid(slots);
    if (lap.closed) {
        for (auto& d : gate("AC_TIME_0", along(0.0f))) out.push_back(std::move(d));
        for (auto& d : gate("AC_TIME_1", along(0.5f * length))) out.push_back(std::move(d));
        out.push_back(marker("AC_HOTLAP_START_0", along(length - 30.0f), 0.0f));
        for (uint32_t i = 0; i < slots; ++i) grid[i] = length - (10.0f + 8.0f * float(i));
    } else {
        const float m = 8.0f * float(slots - 1) + 10.0f;
        const float need = 8.0f * float(slots - 1) + 70.0f;
        if (length < need)
            return err("Point-to-point road is " + whole(length) + " m; " + std::to_string(slots) +
                       " grid slots need at least " + whole(need) + " m.");
        for (auto& d : gate("AC_AB_START", along(m))) out.push_back(std::move(d));
        for (auto& d : gate("AC_AB_FINISH", along(length - 10.0f))) out.push_back(std::move(d));
        out.push_back(marker("AC_HOTLAP_START_0", along(0.0f), 0.0f));
        for (uint32_t i = 0; i < slots; ++i) grid[i] = m - (5.0f + 8.0f * float(i));
    }
    const size_t first_slot = out.size();
    for (uint32_t i = 0; i < slots; ++i) {
        const road::Sample& s = along(grid[i]);
        const float quarter = s.width / 4.0f;
        out.push_back(marker("AC_START_" + std::to_string(i), s, i % 2 == 0 ? quarter : -quarter));
    }

    size_t pit = roads.size();
    for (size_t r = 0; r < roads.size(); ++r) {
        if (roads[r].kind == doc::RoadKind::Pit && roads[r].points.size() >= 2) {
            pit = r;
            break;
        }
    }
    const bool on_pit_lane = pit < roads.size() && layout.pit_lane;
    const bool given = samples && pit < samples->size();
    const std::vector<road::Sample> sampled =
        on_pit_lane && !given ? road::sample(roads[pit], 1.0f) : std::vector<road::Sample>{};
    const std::vector<road::Sample>& pits = on_pit_lane && given ? (*samples)[pit] : sampled;
    if (pits.empty()) {
        for (uint32_t i = 0; i < slots; ++i) {
            kn5::Dummy d = out[first_slot + i];
            d.name = "AC_PIT_" + std::to_string(i);
            out.push_back(std::move(d));
        }
        return out;
    }

    const float pit_length = pits.back().s;
    const auto [a, b] = road::full_width_span(pits);
    const float usable = b - a;
    const float need = 10.0f * float(slots) + 40.0f;
    if (usable < need)
        return err("Pit lane is " + whole(usable) + " m; " + std::to_string(slots) + " pit boxes need " +
                   whole(need) + " m.");
    const float middle = a + usable / 2.0f;
    const bool pits_in_order = in_order(pits);
    const road::Sample& m = at_distance(pits, pit_length, middle, pits_in_order);
    const road::Sample& t = nearest(laps, m.pos);
    // note: boxes face away from the track; a NaN test puts them on the right.
    const float sign = num::dot(m.pos - t.pos, m.side) >= 0.0f ? 1.0f : -1.0f;
    for (uint32_t k = 0; k < slots; ++k) {
        const road::Sample& s =
            at_distance(pits, pit_length, middle - 5.0f * float(slots - 1) + 10.0f * float(k), pits_in_order);
        out.push_back(marker("AC_PIT_" + std::to_string(k), s, sign * s.width / 4.0f));
    }
    return out;
}

}  // namespace

Result<std::vector<kn5::Dummy>> markers_on(const std::vector<doc::Road>& roads, const lap::Lap& lap,
                                           const doc::Layout& layout) {
    return markers_from(roads, nullptr, lap, layout);
}

Result<std::vector<kn5::Dummy>> markers_on(const std::vector<doc::Road>& roads,
                                           const std::vector<std::vector<road::Sample>>& samples,
                                           const lap::Lap& lap, const doc::Layout& layout) {
    return markers_from(roads, &samples, lap, layout);
}

Result<std::vector<kn5::Dummy>> gameplay_markers(const doc::Doc& doc, uint64_t layout_index) {
    const auto samples = sample_roads(doc.roads);
    const doc::Layout layout = doc.layout(layout_index);
    auto built = lap::lap(doc, samples, layout);
    if (!built) return err(built.error());
    return markers_on(doc.roads, *built, layout);
}

std::vector<kn5::Dummy> visible_markings(const std::vector<kn5::Dummy>& markers, const doc::Paint& paint) {
    std::vector<kn5::Dummy> out;
    for (const kn5::Dummy& d : markers) {
        const bool slot = d.name.starts_with("AC_START_");
        if (slot ? paint.grid_boxes : paint.start_line) out.push_back(d);
    }
    return out;
}

}  // namespace export_::track
