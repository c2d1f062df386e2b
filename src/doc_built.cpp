// The as-built document: roads joined, snapped and lifted, automatic props added.
#include "doc.hpp"

#include "bridge.hpp"
#include "furniture.hpp"
#include "road.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace doc {

bool placeable(const Prop& p) {
    const float v[] = {p.pos.x, p.pos.y, p.pos.z,   p.rot.x,   p.rot.y,
                       p.rot.z, p.rot.w, p.scale.x, p.scale.y, p.scale.z};
    return std::all_of(std::begin(v), std::end(v), [](float f) { return std::isfinite(f); });
}

Doc Doc::built() const {
    return built(road::fresh_samples);
}

Doc Doc::built(const Sampler& samples) const {
    std::vector<Road> r = road::join_pit_lanes(roads, samples);
    road::snap_shortcuts(r, samples);
    if (!bridges.empty()) {
        std::vector<std::vector<road::Sample>> found;
        found.reserve(r.size());
        for (const Road& x : r) found.push_back(*samples(x));
        bridge::apply_lifts(r, bridges, found);
    }
    if (std::any_of(r.begin(), r.end(), [](const Road& x) { return !x.profile.lifts.empty(); })) {
        // note: the lifts were found on the joined roads; joining again from
        // the roads as drawn, now carrying them, lets the joins meet the
        // lifted road. There is no second search for lifts.
        std::vector<Road> c = roads;
        for (size_t i = 0; i < std::min(r.size(), c.size()); ++i) c[i].profile.lifts = r[i].profile.lifts;
        r = road::join_pit_lanes(c, samples);
        road::snap_shortcuts(r, samples);
    }
    Doc out = *this;
    out.roads = std::move(r);
    // note: a prop whose position, rotation or scale is not finite (a damaged
    // file) has nowhere to stand; it builds nothing rather than NaN meshes.
    std::erase_if(out.props, [](const Prop& p) { return !placeable(p); });
    std::vector<Prop> extra = furniture::auto_props(out, samples);
    out.props.insert(out.props.end(), std::make_move_iterator(extra.begin()),
                     std::make_move_iterator(extra.end()));
    return out;
}

}  // namespace doc
