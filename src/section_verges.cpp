// Verges and run-off areas: one piece per verge kind, holding every stretch of
// that kind on both sides; an asphalt-then-gravel side is built as two bands.
#include "section.hpp"

#include "assets.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace section {

void verges(const doc::Road& road, const std::vector<road::Sample>& samples, const Plan& p,
            std::vector<Part>& out) {
    using doc::Verge;
    const size_t n = samples.size();
    assert(n >= 2 && p.covers(n));
    if (n < 2 || !p.covers(n)) return;
    const float least = p.kerbs ? 1.0f : 0.0f;
    for (Verge v : {Verge::Grass, Verge::Gravel, Verge::Sand, Verge::Runoff, Verge::Dirt, Verge::PaintedRed,
                    Verge::PaintedGreen, Verge::AsphaltGravel, Verge::Astroturf}) {
        const std::string_view key = doc::material(v, road.profile.asphalt);
        const float tile = assets::tile_m(key);
        mesh::Mesh m;
        for (int side : {0, 1}) {
            std::vector<bool> seg(n - 1, false);
            bool on = false;
            for (size_t i = 0; i + 1 < n; ++i) {
                const Verge here = p.sides[i].at(side).verge;
                seg[i] = here == v || (v == Verge::Runoff && here == Verge::AsphaltGravel);
                on = on || seg[i];
            }
            if (!on) continue;
            const ProfileInto profile = [&](size_t i, const road::Sample& smp, std::vector<Vec2>& q) {
                const doc::Side& s = p.sides[i].at(side);
                const float hw = smp.width / 2.0f, t = p.kerb_taper[i];
                // note: fmax so that a NaN verge width builds the least verge
                // instead of NaN vertices; negative widths count as the least.
                float outer = std::fmax(s.verge_m, least), inner = t;
                if (s.verge == Verge::AsphaltGravel) {
                    const float a = std::fmin(std::fmax(s.asphalt_m, t), outer);
                    if (v == Verge::Runoff) outer = a;
                    else inner = a;
                }
                q.push_back({hw + outer, 0});
                q.push_back({hw + inner, 0});
            };
            sweep_side_into(m, samples, seg, profile, side, p.limits, tile, tile);
        }
        out.push_back({std::move(m), material::Mat::asset(key), "verge", std::string(doc::surface(v))});
    }
}

}  // namespace section
