// Untrusted road tile bytes: reading never crashes, every road line stays
// inside its tile, and the lines convert and stitch.
#include "geo/osm.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint32_t kX = 8612, kY = 5853;
    auto lines = geo::osm::tile_roads({data, size}, kX, kY);
    if (!lines.ok()) {
        if (lines.error().rfind("unreadable road tile: ", 0) != 0) std::abort();
        return 0;
    }
    std::vector<geo::osm::Way> local;
    for (const auto& line : *lines) {
        if (line.points.size() < 2 || !geo::osm::is_road_class(line.class_)) std::abort();
        geo::osm::Way w{line.class_, {}};
        for (const auto& p : line.points) {
            const double slack = 1e-6;
            if (!(p.x >= kX * 256.0 - slack && p.x <= kX * 256.0 + 256.0 + slack)) std::abort();
            if (!(p.y >= kY * 256.0 - slack && p.y <= kY * 256.0 + 256.0 + slack)) std::abort();
            w.points.push_back(geo::osm::to_local(p, 45.6156, 9.2811));
        }
        local.push_back(std::move(w));
    }
    size_t points = 0;
    for (const auto& w : local) points += w.points.size();
    size_t stitched = 0;
    for (const auto& w : geo::osm::stitch(local)) stitched += w.points.size();
    if (stitched > points) std::abort();  // joining only drops shared end points
    return 0;
}
