#include "app/pending.hpp"

#include "bridge.hpp"
#include "export/track.hpp"

namespace app::pending {

doc::Doc built(const doc::Doc& d) {
    std::vector<doc::Road> r = road::join_pit_lanes(d.roads);
    road::snap_shortcuts(r);
    bridge::apply_lifts(r, d.bridges);
    bool lifted = false;
    for (const doc::Road& road : r) lifted = lifted || !road.profile.lifts.empty();
    if (lifted) {
        // Join again from the roads as drawn, now carrying their lifts.
        std::vector<doc::Road> c = d.roads;
        for (size_t i = 0; i < std::min(r.size(), c.size()); ++i) c[i].profile.lifts = r[i].profile.lifts;
        r = road::join_pit_lanes(c);
        road::snap_shortcuts(r);
    }
    doc::Doc out = d;
    out.roads = std::move(r);
    return out;
}

std::vector<section::Part> track_parts(const doc::Doc& built, size_t,
                                       const std::vector<export_::kn5::Dummy>&) {
    const auto samples = export_::track::sample_roads(built.roads);
    std::vector<section::Part> parts;
    for (size_t i = 0; i < built.roads.size(); ++i) {
        const auto others = section::others(samples, i);
        for (section::Part& p : section::cross_section(built.roads[i], samples[i], others))
            parts.push_back(std::move(p));
    }
    return parts;
}

mesh::Mesh markings(const std::vector<export_::kn5::Dummy>&) {
    return {};
}

std::vector<Issue> run_checks(const doc::Doc&, props::Library&) {
    return {};
}

Result<std::shared_ptr<drive::Session>> new_session(const doc::Doc&, size_t,
                                                    std::shared_ptr<const terrain::Heightfield>,
                                                    const std::vector<export_::kn5::Dummy>&,
                                                    std::shared_ptr<const drive::CarVisual>) {
    return err("The test drive is not available in this build.");
}

}  // namespace app::pending
