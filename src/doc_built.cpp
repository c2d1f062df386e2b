// The as-built document: roads joined, snapped and lifted, automatic props added.
#include "doc.hpp"

#include "bridge.hpp"
#include "furniture.hpp"
#include "road.hpp"

#include <algorithm>

namespace doc {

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
    std::vector<Prop> extra = furniture::auto_props(out, samples);
    out.props.insert(out.props.end(), std::make_move_iterator(extra.begin()),
                     std::make_move_iterator(extra.end()));
    return out;
}

}  // namespace doc
