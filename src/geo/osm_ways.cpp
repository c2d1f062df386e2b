// Road ways from vector tiles: the tile index, the road lines of a tile, the
// local map frame and the stitching of lines into ways.
#include "geo/mvt.hpp"
#include "geo/osm.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cassert>
#include <cmath>
#include <unordered_map>

namespace geo::osm {

namespace {

// Turns the vector tiles around a place into stitched road ways in local metres. The tile index
// gives a URL template, each covering tile is fetched and decoded into road lines in global
// pixels, and those are projected around the centre and joined. Lines are cut at tile borders, so
// a road crossing tiles stays in pieces until the final stitching. Projection must come before
// stitching, because line ends are matched by a distance in metres.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kWorldPx = 4194304.0;  // 256 * 2^14
constexpr float kJoin = 1.0f;           // metres: line ends this near share a node
constexpr const char* kIndexCache = "openfreemap/planet.json";
constexpr std::array<std::string_view, 9> kClasses = {
    "motorway", "trunk", "primary", "secondary", "tertiary", "minor", "service", "track", "raceway"};

// The template of a TileJSON text, or why there is none.
Result<std::string> template_of(std::string_view text) {
    nlohmann::json index;
    try {
        index = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return err(e.what());
    }
    // Valid JSON of another shape, such as an array or an empty "tiles" list, falls through to the
    // error below instead of raising a type exception.
    if (index.is_object()) {
        auto tiles = index.find("tiles");
        if (tiles != index.end() && tiles->is_array() && !tiles->empty() && (*tiles)[0].is_string())
            return (*tiles)[0].get<std::string>();
    }
    return err("OpenFreeMap's tile index lists no tiles");
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not expanded again and the loop ends.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

bool is_road_class(std::string_view cls) {
    for (std::string_view c : kClasses)
        if (c == cls) return true;
    return false;
}

Result<std::string> tile_url_template(const Sources& sources) {
    const std::filesystem::path cache = sources.cache_root / kIndexCache;
    auto body = download(sources.road_index, sources.policy);
    // The cached copy is a fallback for a failed download only. An index that arrives but cannot
    // be used returns its own error.
    if (body.ok()) {
        const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
        auto tmpl = template_of(text);
        // note: only an index that lists a template is cached, so a bad
        // answer (an error page, a captive portal) never replaces a good copy.
        if (tmpl.ok()) (void)write_atomic(cache, *body);
        return tmpl;
    }
    auto cached = read_file(cache);
    // With no cached copy either, the download's error is the one reported, since it is the cause.
    if (!cached) return err("Could not reach OpenFreeMap for roads: " + body.error());
    return template_of(std::string_view(reinterpret_cast<const char*>(cached->data()), cached->size()));
}

std::string version_folder(std::string_view url_template) {
    std::vector<std::string_view> pieces;
    for (size_t start = 0;;) {
        const size_t slash = url_template.find('/', start);
        pieces.push_back(url_template.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // For "a/planet/v1/{z}/{x}/{y}.pbf" there are six pieces, and the fourth from the end is "v1".
    if (pieces.size() < 4) return {};
    std::string folder;
    // The result becomes a folder name in the cache path, so separators and dots are dropped.
    for (char c : pieces[pieces.size() - 4])
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            folder += c;
    return folder;
}

Result<std::vector<TileLine>> tile_roads(std::span<const uint8_t> bytes, uint32_t tile_x, uint32_t tile_y) {
    const std::string_view tile(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto fail = [](const std::string& why) { return err("unreadable road tile: " + why); };
    auto listed = mvt::layers(tile);
    if (!listed.ok()) return fail(listed.error());
    std::vector<TileLine> out;
    const mvt::LayerView* found = nullptr;
    for (const mvt::LayerView& l : *listed)
        if (l.name == "transportation") {
            found = &l;
            break;
        }
    if (!found) return out;
    auto layer = mvt::read_layer(found->data);
    if (!layer.ok()) return fail(layer.error());
    if (layer->extent == 0) return fail("layer extent is 0");
    // clip_to_square works on a square around the origin, so tile coordinates are shifted by half
    // the extent before clipping and shifted back afterwards.
    const float half = float(layer->extent) * 0.5f;
    // A tile is 256 pixels wide whatever its extent. With an extent of 4096, half is 2048 and the
    // scale 0.0625, so x = 2048 in tile 3 lands on pixel 768 + 128 = 896.
    const double scale = 128.0 / double(half);
    const double base_x = double(tile_x) * 256.0, base_y = double(tile_y) * 256.0;
    std::vector<Vec2> centred;
    for (std::string_view data : layer->features) {
        auto feature = mvt::read_feature(data);
        if (!feature.ok()) return fail(feature.error());
        auto cls = mvt::string_property(*layer, *feature, "class");
        if (!cls.ok()) return fail(cls.error());
        // Features that are not wanted are skipped before their geometry is decoded, so bad
        // geometry in them does not fail the tile.
        if (!*cls || !is_road_class(**cls) || feature->type != mvt::GeomType::LineString) continue;
        auto lines = mvt::decode_lines(feature->geometry);
        if (!lines.ok()) return fail(lines.error());
        for (const auto& line : *lines) {
            centred.clear();
            for (const mvt::Point& p : line) centred.push_back({float(p.x) - half, float(p.y) - half});
            // Cutting at the border removes the parts of a line that reach into neighbouring
            // tiles, which would otherwise overlap the same road there. One line may leave and
            // re-enter, giving several pieces, each its own TileLine.
            for (const auto& piece : clip_to_square(centred, half)) {
                TileLine tl{std::string(**cls), {}};
                tl.points.reserve(piece.size());
                for (Vec2 q : piece)
                    tl.points.push_back({base_x + (double(q.x) + double(half)) * scale,
                                         base_y + (double(q.z) + double(half)) * scale});
                out.push_back(std::move(tl));
            }
        }
    }
    return out;
}

Vec2 to_local(PixelPoint p, double lat0, double lon0) {
    const double lon = p.x / kWorldPx * 360.0 - 180.0;
    // Inverts the Web Mercator projection: the middle row, y = 2097152, gives sinh(0) and so
    // latitude 0, and smaller y lies further north.
    const double lat = std::atan(std::sinh(kPi * (1.0 - 2.0 * p.y / kWorldPx))) / kDeg;
    const double r = dem::kEarthRadius;
    // East-west distances use the cosine of the centre's latitude for every point, which keeps the
    // frame flat and is accurate only near the centre. The minus sign makes z grow southwards.
    return {float(r * std::cos(lat0 * kDeg) * (lon - lon0) * kDeg), float(-r * (lat - lat0) * kDeg)};
}

Result<std::vector<Way>> fetch_ways(double lat, double lon, float side_m, const Sources& sources) {
    auto tmpl = tile_url_template(sources);
    if (!tmpl.ok()) return err(tmpl.error());
    // The version is part of each tile's cache path, so tiles from different versions of the set
    // do not share a file.
    const std::string folder = version_folder(*tmpl);
    auto keys = dem::tiles_covering(lat, lon, side_m, kZoom);
    if (!keys.ok()) return err(keys.error());
    auto tiles = fetch_all(*keys, [&](const TileKey& key) -> Result<std::vector<TileLine>> {
        const std::string x = std::to_string(key.x), y = std::to_string(key.y), z = std::to_string(kZoom);
        // Each call fills in its own copy of the template; the captured one is shared by all tiles
        // and must stay unchanged.
        std::string url = *tmpl;
        replace_all(url, "{z}", z);
        replace_all(url, "{x}", x);
        replace_all(url, "{y}", y);
        const std::filesystem::path path =
            sources.cache_root / ("openfreemap/" + folder + "/" + z + "/" + x + "/" + y + ".pbf");
        // The decoder passed here needs the tile's own key, because the bytes hold only
        // tile-relative coordinates.
        auto lines = fetch_cached(
            url, path, [&](std::span<const uint8_t> b) { return tile_roads(b, key.x, key.y); },
            sources.policy);
        if (!lines.ok())
            return err("Could not download roads (tile " + z + "/" + x + "/" + y + "): " + lines.error());
        return lines;
    });
    if (!tiles.ok()) return err(tiles.error());
    std::vector<Way> local;
    // Lines are gathered in the order of the tile results, not of their arrival. stitch depends on
    // input order for both its nodes and its ways, so this keeps the output repeatable.
    for (const auto& tile : *tiles)
        for (const TileLine& line : tile) {
            Way w{line.class_, {}};
            w.points.reserve(line.points.size());
            for (PixelPoint p : line.points) w.points.push_back(to_local(p, lat, lon));
            local.push_back(std::move(w));
        }
    return stitch(local);
}

// ---------------------------------------------------------------- stitching

namespace {

// The nodes of line ends, found through a hash of 1 m cells: a node within
// 1.0 m of a point lies in the point's cell or one of its eight neighbours.
// Each cell holds a list of its nodes linked through `next_`.
class NodeGrid {
public:
    explicit NodeGrid(size_t expected) {
        heads_.reserve(expected);
        nodes_.reserve(expected);
        next_.reserve(expected);
    }

    // The first-made node within 1.0 m of p, or a new node at p.
    uint32_t node_at(Vec2 p) {
        // Rounding down keeps cells 1 m wide across zero: -0.5 falls in cell -1, not 0. The 64-bit
        // type lets the neighbour offsets be added without overflow.
        const int64_t cx = num::floor_to<int32_t>(p.x), cz = num::floor_to<int32_t>(p.z);
        uint32_t best = kNone;
        for (int64_t dz = -1; dz <= 1; ++dz)
            for (int64_t dx = -1; dx <= 1; ++dx) {
                auto it = heads_.find(key(cx + dx, cz + dz));
                if (it == heads_.end()) continue;
                // Lists run from newest to oldest and nine cells are searched, so the first hit
                // need not be the oldest node. The whole list is walked for the lowest id.
                for (uint32_t n = it->second; n != kNone; n = next_[n])
                    if (n < best && num::distance(nodes_[n], p) <= kJoin) best = n;
            }
        if (best != kNone) return best;
        const uint32_t id = uint32_t(nodes_.size());
        nodes_.push_back(p);
        // A new node becomes the head of its cell's list and links to the previous head, if there
        // was one. nodes_ and next_ must grow together, as one id indexes both.
        auto [it, fresh] = heads_.try_emplace(key(cx, cz), id);
        next_.push_back(fresh ? kNone : it->second);
        it->second = id;
        return id;
    }
    size_t size() const { return nodes_.size(); }

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    static uint64_t key(int64_t x, int64_t z) {
        // The casts to 32 bits stop a negative z from spreading its sign bits into the half that
        // holds x.
        return uint64_t(uint32_t(int32_t(x))) << 32 | uint32_t(int32_t(z));
    }
    std::vector<Vec2> nodes_;
    std::vector<uint32_t> next_;
    std::unordered_map<uint64_t, uint32_t> heads_;
};

}  // namespace

std::vector<Way> stitch(const std::vector<Way>& input) {
    std::vector<const Way*> lines;
    for (const Way& w : input)
        if (w.points.size() >= 2) lines.push_back(&w);
    const size_t n = lines.size();
    // Line l has its start at end index 2l and its end at 2l + 1.
    NodeGrid grid(2 * n);
    std::vector<uint32_t> node_of(2 * n);
    for (size_t l = 0; l < n; ++l) {
        // Nodes are made in line order, start before end. A later end snaps to the first-made node
        // in range, so changing this order can change which ends meet.
        node_of[2 * l] = grid.node_at(lines[l]->points.front());
        node_of[2 * l + 1] = grid.node_at(lines[l]->points.back());
    }
    // Incidences per node in line order, start before end; only the first two
    // and the count matter to the walk.
    std::vector<uint32_t> count(grid.size(), 0);
    std::vector<std::array<uint32_t, 2>> first_two(grid.size());
    for (uint32_t e = 0; e < 2 * n; ++e) {
        const uint32_t node = node_of[e];
        if (count[node] < 2) first_two[node][count[node]] = e;
        ++count[node];
    }

    std::vector<bool> taken(n, false);
    std::vector<Way> ways;
    std::vector<Vec2> piece;
    for (size_t l = 0; l < n; ++l) {
        if (taken[l]) continue;
        // Lines are marked as soon as they join a way, so each ends up in exactly one, and a ring
        // of several lines stops when the walk comes back to its first.
        taken[l] = true;
        Way way{lines[l]->class_, lines[l]->points};
        std::vector<Vec2> front;  // points to go before the chain, stored reversed
        for (int dir = 0; dir < 2; ++dir) {
            // dir 0 extends from l's end node, dir 1 from its start node.
            size_t walked = l;
            uint32_t node = node_of[2 * l + (dir == 0 ? 1 : 0)];
            for (;;) {
                // One incidence is a dead end and three or more a junction; both end the way.
                // Lines of every class are counted, so a side road of another class meeting here
                // also stops it.
                if (count[node] != 2) break;
                uint32_t inc = first_two[node][0];
                // Picks the line that is not the one just walked. When both ends at the node
                // belong to the same line, a closed loop, this still yields that line and the next
                // test stops the walk.
                if (inc / 2 == walked) inc = first_two[node][1];
                const size_t next = inc / 2;
                if (next == walked || taken[next] || lines[next]->class_ != lines[walked]->class_) break;
                taken[next] = true;
                const std::vector<Vec2>& pts = lines[next]->points;
                const bool at_end = inc % 2 == 1;
                // The copy oriented to start at the current node.
                piece.assign(pts.begin(), pts.end());
                // A line met at its end is flipped so that it leads away from the node. The
                // appends below then skip its first point, because the way already has a point for
                // that node.
                if (at_end) std::reverse(piece.begin(), piece.end());
                if (dir == 0)
                    way.points.insert(way.points.end(), piece.begin() + 1, piece.end());
                else
                    front.insert(front.end(), piece.begin() + 1, piece.end());
                // The walk goes on from the far end: a line entered at its end is left at its
                // start.
                node = node_of[2 * next + (at_end ? 0 : 1)];
                walked = next;
            }
        }
        if (!front.empty()) {
            // Backward steps were collected moving away from l. For A-B, B-C and l = C-D, front
            // holds B, A; reversing it and adding l's points gives A, B, C, D, in l's direction.
            std::reverse(front.begin(), front.end());
            front.insert(front.end(), way.points.begin(), way.points.end());
            way.points = std::move(front);
        }
        ways.push_back(std::move(way));
    }
    return ways;
}

}  // namespace geo::osm
