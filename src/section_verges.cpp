// Verges and run-off areas: one piece per verge kind, holding every stretch of
// that kind on both sides; an asphalt-then-gravel side is built as two bands.
#include "section.hpp"

#include "assets.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace section {

void verges(const doc::Road& road, const std::vector<road::Sample>& samples, const Plan& p, Stretch at,
            SweepScratch& scratch, std::vector<Draft>& out) {
    using doc::Verge;
    const size_t n = samples.size();
    assert(n >= 2 && p.covers(n) && at.last < n);
    if (n < 2 || !p.covers(n) || at.last >= n) return;
    std::vector<uint8_t> seg(at.last - at.first);
    for (Verge v : kVergeKinds) {
        const std::string_view key = doc::material(v, road.profile.asphalt);
        const float tile = assets::tile_m(key);
        Draft d{{}, std::string(key), "verge", std::string(doc::surface(v)), {}};
        place(d, out.size(), scratch);
        for (int side : {0, 1}) {
            for (size_t i = at.first; i < at.last; ++i)
                seg[i - at.first] = verge_builds(p.sides[i].at(side).verge, v);
            const ProfileInto profile = [&](size_t i, const road::Sample& smp, std::vector<Vec2>& q) {
                const doc::Side& s = p.sides[i].at(side);
                const float hw = smp.width / 2.0f, t = p.kerb_taper[i];
                // note: a verge joined to the road beside it reaches the line
                // where the two meet and rises (or falls) towards it from its
                // inner edge, so that both end at one height there.
                const VergeEnd end = verge_end(p, i, smp, side);
                float outer = end.outer, inner = t;
                const float reach = std::fmin(hw + outer, p.limits[i].at(side));
                if (s.verge == Verge::AsphaltGravel) {
                    const float a = std::fmin(std::fmax(s.asphalt_m, t), outer);
                    if (v == Verge::Runoff)
                        outer = a;
                    else
                        inner = a;
                }
                q.push_back({hw + outer, verge_rise_at(hw + outer, hw + t, reach, end.rise)});
                q.push_back({hw + inner, verge_rise_at(hw + inner, hw + t, reach, end.rise)});
            };
            sweep_side_stretch(d, samples, at, seg, profile, 2, side, p.limits, tile, tile, scratch);
        }
        out.push_back(std::move(d));
    }
}

}  // namespace section
