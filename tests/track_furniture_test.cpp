// Track furniture: start gantry, braking boards, corner signs, marshal posts,
// pit wall, pit signs, and the automatic billboards and lamps.
#include "furniture.hpp"

#include "export/track.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using export_::kn5::Dummy;

// ---------------------------------------------------------------- fixtures

// A level road from control points (x, z), `width` wide.
doc::Road road_of(doc::RoadKind kind, std::vector<Vec2> pts, float width = 12.f, bool closed = false) {
    doc::Road r;
    r.kind = kind;
    r.closed = closed;
    for (Vec2 p : pts) r.points.push_back({{p.x, 0, p.z}, width, 0, {}});
    return r;
}

// The main road straight east along z = 0 from x = 0 to `length` (left of
// travel is -z), 12 m wide with 8 m verges.
doc::Road east(float length) {
    return road_of(doc::RoadKind::Main, {{0, 0}, {length / 2, 0}, {length, 0}});
}

std::vector<std::vector<road::Sample>> sampled(const doc::Doc& d) {
    return export_::track::sample_roads(d.roads);
}

lap::Lap lap_of(const doc::Doc& d, uint64_t layout = 0) {
    const Result<lap::Lap> l = lap::lap(d, sampled(d), d.layout(layout));
    EXPECT_TRUE(l.ok());
    return l.ok() ? *l : lap::Lap{};
}

// Only the furniture switched on by `on` ("gantry", "boards", "signs",
// "marshal", "pitwall", "pitsigns").
doc::Furniture only(std::initializer_list<std::string> on) {
    auto has = [&](const char* k) { return std::find(on.begin(), on.end(), k) != on.end(); };
    doc::Furniture f;
    f.start_gantry = has("gantry");
    f.braking_boards = has("boards");
    f.corner_signs = has("signs");
    f.marshal_posts = has("marshal");
    f.pit_wall = has("pitwall");
    f.pit_signs = has("pitsigns");
    return f;
}

std::vector<section::Part> furniture_of(const doc::Doc& d, const std::vector<Dummy>& markers = {},
                                        bool pit_lane = true) {
    return furniture::parts(d, sampled(d), lap_of(d), pit_lane, markers);
}

const section::Part* find(const std::vector<section::Part>& parts, const std::string& name,
                          const std::string& mat_key, std::optional<std::string> surface = std::nullopt) {
    // An asset's material key carries its map suffixes ("metal_nm").
    const std::string asset_key = material::Mat::asset(mat_key).key();
    for (const section::Part& p : parts)
        if (p.name == name && (p.mat.key() == mat_key || p.mat.key() == asset_key) && p.surface == surface)
            return &p;
    return nullptr;
}

Vec3 centroid(const mesh::Mesh& m, size_t first, size_t count) {
    Vec3 sum{};
    for (size_t i = first; i < first + count; ++i) sum += m.vertices[i].pos;
    return sum / float(count);
}

void expect_sound(const std::vector<section::Part>& parts) {
    for (const section::Part& p : parts) {
        SCOPED_TRACE(p.name);
        EXPECT_FALSE(p.mesh.indices.empty());
        EXPECT_EQ(p.mesh.indices.size() % 3, 0u);
        for (uint32_t i : p.mesh.indices) ASSERT_LT(i, p.mesh.vertices.size());
        for (const mesh::Vertex& v : p.mesh.vertices)
            for (float f : {v.pos.x, v.pos.y, v.pos.z, v.normal.x, v.normal.y, v.normal.z, v.uv[0], v.uv[1]})
                ASSERT_TRUE(std::isfinite(f));
    }
}

// Samples 1 m apart along a path from the origin heading +x, made of pieces
// (length, turn in radians to the left over that length).
struct Piece {
    float length, turn;
};
std::vector<road::Sample> path(std::initializer_list<Piece> pieces, float width = 12.f) {
    std::vector<road::Sample> out;
    Vec3 p{};
    float heading = 0, s = 0;
    auto push = [&] {
        const Vec3 t{std::cos(heading), 0, -std::sin(heading)};  // turning left turns towards -z
        out.push_back({0, p, t, {t.z, 0, -t.x}, {0, 1, 0}, width, s});
    };
    push();
    for (const Piece& piece : pieces) {
        const int steps = int(std::lround(piece.length));
        for (int k = 0; k < steps; ++k) {
            const float dh = piece.turn / float(steps);
            const Vec3 mid{std::cos(heading + dh / 2), 0, -std::sin(heading + dh / 2)};
            p += mid * (piece.length / float(steps));
            heading += dh;
            s += piece.length / float(steps);
            push();
        }
    }
    return out;
}

// A doc of one main road and a lap driving the given samples as its own.
struct Synthetic {
    doc::Doc doc;
    furniture::Roads roads;
    lap::Lap lap;
    furniture::LapTables tables;
};
Synthetic synthetic(std::vector<road::Sample> samples, bool closed, float verge_m) {
    Synthetic t;
    doc::Road r = east(10);
    r.closed = closed;
    r.profile.verge_m = verge_m;
    t.doc.roads = {r};
    t.lap.samples = samples;
    t.lap.closed = closed;
    const size_t n = closed ? samples.size() - 1 : samples.size();
    for (size_t i = 0; i < samples.size(); ++i) t.lap.source.push_back({0, i % n});
    t.roads = furniture::roads_of(t.doc, {std::move(samples)});
    t.tables = furniture::lap_tables(t.roads, t.lap);
    return t;
}

// ---------------------------------------------------------------- gantry

std::vector<Dummy> gate_at(const char* name, const road::Sample& at) {
    return export_::track::gate(name, at);
}

TEST(Gate, FallsBackToTheStartGateAndNeedsBothMarkers) {
    doc::Doc d;
    d.roads = {east(1000)};
    d.furniture = only({"gantry"});
    const road::Sample at = sampled(d)[0][300];
    const std::vector<Dummy> time0 = gate_at("AC_TIME_0", at),
                             ab = gate_at("AC_AB_START", sampled(d)[0][500]);

    const auto g = furniture::gate(time0, "AC_TIME_0");
    ASSERT_TRUE(g);
    EXPECT_NEAR(g->first.x, 300.f, 1e-3f);
    EXPECT_NEAR(g->first.y, 0.f, 1e-5f);  // back down onto the road
    EXPECT_NEAR(g->first.z, 0.f, 1e-4f);
    EXPECT_EQ(g->second, (Vec3{1, 0, 0}));

    struct Case {
        const char* name;
        std::vector<Dummy> markers;
        float gantry_x;  // NaN: no gantry
    };
    const Case kCases[] = {
        {"timing gate", time0, 300},
        {"left timing marker alone: the start gate", {time0[0], ab[0], ab[1]}, 500},
        {"neither gate", {time0[0], ab[1]}, NAN},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto parts = furniture_of(d, c.markers);
        const section::Part* posts = find(parts, "gantry", "metal", "WALL");
        if (std::isnan(c.gantry_x)) {
            EXPECT_TRUE(parts.empty());
            continue;
        }
        expect_sound(parts);
        ASSERT_NE(posts, nullptr);
        EXPECT_NEAR(centroid(posts->mesh, 0, posts->mesh.vertices.size()).x, c.gantry_x, 1e-2f);
    }
}

TEST(Gantry, PostsClearOfOtherRoads) {
    doc::Doc d;
    d.roads = {east(1000)};
    d.furniture = only({"gantry"});
    const std::vector<Dummy> g = gate_at("AC_TIME_0", sampled(d)[0][300]);
    {
        SCOPED_TRACE("no other road: both posts at hw + 2.5");
        const auto parts = furniture_of(d, g);
        const section::Part* posts = find(parts, "gantry", "metal", "WALL");
        ASSERT_NE(posts, nullptr);
        ASSERT_EQ(posts->mesh.vertices.size(), 40u);
        EXPECT_NEAR(centroid(posts->mesh, 0, 20).z, -8.5f, 1e-4f);  // left of travel
        EXPECT_NEAR(centroid(posts->mesh, 20, 20).z, 8.5f, 1e-4f);
        const section::Part* beam = find(parts, "gantry", "paint_white");
        ASSERT_NE(beam, nullptr);
        float lo = INFINITY, hi = -INFINITY;
        for (const mesh::Vertex& v : beam->mesh.vertices)
            lo = std::min(lo, v.pos.z), hi = std::max(hi, v.pos.z);
        EXPECT_NEAR(hi - lo, 2 * 6 + 5.6f, 1e-4f);
        // The start lights look at the approaching cars.
        const section::Part* lights = find(parts, "gantry", "start_lights");
        ASSERT_NE(lights, nullptr);
        EXPECT_EQ(lights->mesh.vertices[0].normal, (Vec3{-1, 0, 0}));
    }
    {
        SCOPED_TRACE("a pit lane 3 m beside the straight pushes the left post out");
        d.roads.push_back(road_of(doc::RoadKind::Pit, {{-50, -13}, {1050, -13}}, 8));
        const auto parts = furniture_of(d, g);
        const section::Part* posts = find(parts, "gantry", "metal", "WALL");
        ASSERT_NE(posts, nullptr);
        // More than 4 + 3 m from the pit lane's centre at z = -13, in 0.5 m steps.
        EXPECT_NEAR(centroid(posts->mesh, 0, 20).z, -20.5f, 1e-4f);
        EXPECT_NEAR(centroid(posts->mesh, 20, 20).z, 8.5f, 1e-4f);
    }
}

// ---------------------------------------------------------------- corners

TEST(HardBraking, FromThePreviousCornerOrTheStart) {
    std::vector<road::Sample> lap(1001);
    for (size_t i = 0; i < lap.size(); ++i) lap[i].s = float(i);
    auto corner = [](uint64_t start, uint64_t end, float r) {
        return section::Corner{start, end, start, r, false};
    };
    struct Case {
        const char* name;
        bool closed;
        std::vector<section::Corner> corners;
        size_t i;
        bool hard;
    };
    const Case kCases[] = {
        {"200 m from an open lap's start", false, {corner(200, 220, 20)}, 0, true},
        {"150 m from an open lap's start", false, {corner(150, 170, 20)}, 0, false},
        {"250 m across the start line", true, {corner(100, 120, 20), corner(800, 850, 20)}, 0, true},
        {"140 m across the start line", true, {corner(100, 120, 20), corner(800, 960, 20)}, 0, false},
        {"161 m from the previous corner", false, {corner(100, 120, 20), corner(281, 300, 20)}, 1, true},
        {"160 m from the previous corner", false, {corner(100, 120, 20), corner(280, 300, 20)}, 1, false},
        {"a fast corner needs no braking", false, {corner(100, 120, 20), corner(320, 340, 250)}, 1, false},
        {"fast out of the last corner", false, {corner(100, 120, 250), corner(290, 300, 100)}, 1, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(furniture::hard_braking(lap, c.closed, c.corners, c.i), c.hard);
    }
}

// A closed loop starting 100 m before its first corner: four square left
// turns of radius 30 m joined by straights of 300 and 500 m.
std::vector<road::Sample> square_loop() {
    const float q = num::kPi / 2, arc = 30 * q;
    return path({{100, 0}, {arc, q}, {300, 0}, {arc, q}, {500, 0}, {arc, q}, {300, 0}, {arc, q}, {400, 0}});
}

TEST(BrakingBoards, OnTheOutsideWrappingOverTheStartWithTheVergeClamped) {
    for (const float verge : {8.f, 0.5f}) {
        SCOPED_TRACE(verge);
        Synthetic t = synthetic(square_loop(), true, verge);
        t.doc.furniture = only({"boards", "signs"});
        const auto parts = furniture::parts(t.doc, t.roads, t.lap, t.tables, true, {});
        expect_sound(parts);
        const size_t n = t.lap.samples.size() - 1;
        std::vector<section::Corner> corners = section::corners(t.lap.samples, true);
        ASSERT_EQ(corners.size(), 4u);
        std::stable_sort(corners.begin(), corners.end(),
                         [&](auto& a, auto& b) { return a.start % n < b.start % n; });
        ASSERT_LT(corners[0].start % n, 150u);
        // Every corner follows a long straight: three boards each, the first
        // corner's 150 m board taken from the end of the lap.
        for (const uint64_t dist : {150u, 100u, 50u}) {
            const section::Part* faces = find(parts, "boards", "sign_board_" + std::to_string(dist));
            ASSERT_NE(faces, nullptr);
            ASSERT_EQ(faces->mesh.vertices.size(), 16u);
            const size_t at =
                size_t(num::rem_euclid<int64_t>(int64_t(corners[0].start) - int64_t(dist), int64_t(n)));
            if (dist == 150) {
                EXPECT_GT(at, n - 150);
            }
            const road::Sample& s = t.lap.samples[at];
            const Vec3 centre = centroid(faces->mesh, 0, 4);
            // Left-hand corners: the boards stand to the right, 3 m (or 1.5 m) beyond the edge.
            EXPECT_NEAR(num::dot(centre - s.pos, s.side), -(6 + std::clamp(verge, 1.5f, 3.f)), 1e-3f);
            EXPECT_NEAR(centre.y, 0.25f + 0.375f, 1e-4f);
        }
        // Corner signs stand beyond the full verge + 1.5 m, numbered in lap order.
        for (size_t k = 0; k < 4; ++k) {
            const section::Part* sign = find(parts, "signs", "sign_corner_" + std::to_string(k + 1));
            ASSERT_NE(sign, nullptr);
            const road::Sample& s = t.lap.samples[corners[k].apex % n];
            EXPECT_NEAR(num::dot(centroid(sign->mesh, 0, 4) - s.pos, s.side), -(6 + verge + 1.5f), 0.05f);
        }
    }
}

// ---------------------------------------------------------------- marshal posts

TEST(MarshalPosts, SlotsEveryThreeHundredMetresFacingTheTrack) {
    struct Case {
        float length;
        size_t posts;
    };
    for (const Case c : {Case{1000, 3}, Case{299, 0}, Case{600, 2}}) {
        SCOPED_TRACE(c.length);
        doc::Doc d;
        d.roads = {east(c.length)};
        d.furniture = only({"marshal"});
        const auto parts = furniture_of(d);
        expect_sound(parts);
        const section::Part* legs = find(parts, "marshal", "metal", "WALL");
        const section::Part* roof = find(parts, "marshal", "steel_corrugated", "WALL");
        if (c.posts == 0) {
            EXPECT_TRUE(parts.empty());
            continue;
        }
        ASSERT_NE(legs, nullptr);
        ASSERT_NE(roof, nullptr);
        ASSERT_EQ(legs->mesh.vertices.size(), c.posts * 4 * 24);
        for (size_t k = 0; k < c.posts; ++k) {
            SCOPED_TRACE(k);
            // Targets 150, 450, 750 m; alternately left (-z) and right, 3 m
            // beyond the outer edge (6 + 8 m), sunk 0.2 m.
            const Vec3 at = centroid(legs->mesh, k * 96, 96);
            const float side = k % 2 == 0 ? -1.f : 1.f;
            EXPECT_NEAR(at.x, 150.f + 300.f * float(k), 1e-2f);
            EXPECT_NEAR(at.z, side * 17.f, 1e-3f);
            EXPECT_NEAR(at.y, 0.75f - 0.2f, 1e-4f);
            // The roof overhangs 1.4 m at the front, towards the road; the
            // right-hand posts face -z exactly (a half turn).
            float lo = INFINITY, hi = -INFINITY;
            for (size_t i = k * 120; i < (k + 1) * 120; ++i) {
                lo = std::min(lo, roof->mesh.vertices[i].pos.z);
                hi = std::max(hi, roof->mesh.vertices[i].pos.z);
            }
            EXPECT_NEAR(side < 0 ? hi - at.z : at.z - lo, 1.4f, 1e-3f);
            EXPECT_NEAR(side < 0 ? at.z - lo : hi - at.z, 1.3f, 1e-3f);
        }
    }
}

TEST(MarshalPosts, DroppedNearOtherRoadsAndEarlierPosts) {
    doc::Doc d;
    d.roads = {east(1000), road_of(doc::RoadKind::Pit, {{300, -30}, {600, -30}}, 8)};
    d.furniture = only({"marshal"});
    // The first slot's post (150 m, z = -17) is clear of the pit lane; the
    // third (750 m) too; the second stands right, away from it.
    auto posts = [&] {
        const auto parts = furniture_of(d);
        const section::Part* legs = find(parts, "marshal", "metal", "WALL");
        return legs ? legs->mesh.vertices.size() / 96 : 0;
    };
    EXPECT_EQ(posts(), 3u);
    // A pit lane within 4 + 8 m of the left-hand posts drops them, not moves them.
    d.roads[1] = road_of(doc::RoadKind::Pit, {{0, -25}, {1000, -25}}, 8);
    EXPECT_EQ(posts(), 1u);
}

// ---------------------------------------------------------------- pit wall and pit signs

TEST(PitAlongside, WhereTheMainRoadRunsBeside) {
    const road::SampleIndex main(path({{400, 0}}));
    struct Case {
        const char* name;
        float z;       // pit lane centre, 8 m wide
        int expected;  // in the middle of the pit lane
    };
    const Case kCases[] = {
        {"5 m apart, main road on the right", -15, -1},
        {"5 m apart, main road on the left", 15, 1},
        {"under 2.4 m apart", -12, 0},
        {"beyond 30 m", -40, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<road::Sample> pit = path({{300, 0}}, 8);
        for (road::Sample& s : pit) s.pos += Vec3{50, 0, c.z};
        const std::vector<int> along = furniture::pit_alongside(pit, main);
        ASSERT_EQ(along.size(), 301u);
        for (size_t i = 0; i < along.size(); ++i) {
            const bool ends = pit[i].s <= 25 || pit[i].s >= 275;
            ASSERT_EQ(along[i], ends ? 0 : c.expected) << i;
        }
    }
}

TEST(PitWall, OnTheMainRoadSideAwayFromTheEnds) {
    const road::SampleIndex main(path({{400, 0}}));
    std::vector<road::Sample> pit = path({{300, 0}}, 8);
    for (road::Sample& s : pit) s.pos += Vec3{50, 0, -15};  // main road to the right (+z)
    furniture::Kit kit;
    furniture::pit_wall(kit, pit, main);
    expect_sound(kit.pieces);
    const section::Part* strip = find(kit.pieces, "pitwall", "concrete", "ROAD");
    const section::Part* wall = find(kit.pieces, "pitwall", "concrete", "WALL");
    const section::Part* fence = find(kit.pieces, "pitwall", "fence", "WALL");
    const section::Part* posts = find(kit.pieces, "pitwall", "metal");
    ASSERT_TRUE(strip && wall && fence && posts);
    for (const mesh::Vertex& v : wall->mesh.vertices) {
        ASSERT_GE(v.pos.z, -15 + 4 + 1.4f - 1e-4f);
        ASSERT_LE(v.pos.z, -15 + 4 + 1.8f + 1e-4f);
        ASSERT_GE(v.pos.x, 50 + 25.f);
        ASSERT_LE(v.pos.x, 50 + 275.f);
    }
    // Fence posts every 3 m and stands every 16 m along the wall.
    EXPECT_NEAR(double(posts->mesh.vertices.size() / 20), 249.0 / 3, 2);
    const section::Part* roofs = find(kit.pieces, "pitstand", "steel_corrugated");
    ASSERT_NE(roofs, nullptr);
    EXPECT_NEAR(double(roofs->mesh.vertices.size() / 20), 243.0 / 16, 1);
    for (const mesh::Vertex& v : roofs->mesh.vertices) ASSERT_GT(v.pos.z, -15 + 4 + 1.4f - 0.55f - 1.6f);

    furniture::Kit none;
    for (road::Sample& s : pit) s.pos.z += 3;  // closer than 2.4 m edge to edge
    furniture::pit_wall(none, pit, main);
    EXPECT_TRUE(none.pieces.empty());
}

TEST(PitSigns, AwayFromTheMainRoadOnlyWithThePitLane) {
    doc::Doc d;
    d.roads = {east(1000), road_of(doc::RoadKind::Pit, {{200, -30}, {500, -30}, {800, -30}}, 8)};
    d.furniture = only({"pitsigns"});
    EXPECT_TRUE(furniture_of(d, {}, false).empty());
    const auto parts = furniture_of(d);
    expect_sound(parts);
    const section::Part* in = find(parts, "signs", "sign_pit_in");
    const section::Part* speed = find(parts, "signs", "sign_speed_60");
    const section::Part* out = find(parts, "signs", "sign_pit_out");
    ASSERT_TRUE(in && speed && out);
    // 10 m, 30 m and 15 m from the ends, beyond the pit lane's far edge,
    // facing against its travel.
    const std::vector<road::Sample> pit = sampled(d)[1];
    auto at = [&](float x) {
        return std::find_if(pit.begin(), pit.end(), [&](auto& s) { return s.s >= x; })->pos;
    };
    const float length = pit.back().s;
    EXPECT_NEAR(centroid(in->mesh, 0, 4).x, at(10).x - 0.025f, 1e-3f);
    EXPECT_NEAR(centroid(speed->mesh, 0, 4).x, at(30).x - 0.025f, 1e-3f);
    EXPECT_NEAR(centroid(out->mesh, 0, 4).x, at(length - 15).x - 0.025f, 1e-3f);
    EXPECT_NEAR(centroid(in->mesh, 0, 4).z, -30 - 4 - 1.2f, 1e-2f);
}

// ---------------------------------------------------------------- the whole furniture

TEST(Parts, NothingOnALapOfTwoSamples) {
    doc::Doc d;
    d.roads = {east(1000)};
    lap::Lap l = lap_of(d);
    l.samples.resize(2);
    l.source.resize(2);
    EXPECT_TRUE(furniture::parts(d, sampled(d), l, true, {}).empty());
}

// ---------------------------------------------------------------- automatic props

struct Spotted {
    float x, z;
};
std::vector<Spotted> where(const std::vector<doc::Prop>& props, const char* model) {
    std::vector<Spotted> out;
    for (const doc::Prop& p : props)
        if (p.model == model) out.push_back({p.pos.x, p.pos.z});
    return out;
}

TEST(AutoProps, NoneWithoutSwitchesOrAMainRoad) {
    doc::Doc d;
    d.roads = {east(1000)};
    EXPECT_TRUE(furniture::auto_props(d).empty());
    d.auto_billboards = true;
    d.night = doc::Night{};
    d.roads[0].points.pop_back();  // two points: no main road
    EXPECT_TRUE(furniture::auto_props(d).empty());
    d.roads.clear();
    EXPECT_TRUE(furniture::auto_props(d).empty());
}

TEST(AutoProps, BillboardsAlongTheLongestStraight) {
    doc::Doc d;
    d.roads = {east(1000)};
    d.auto_billboards = true;
    const std::vector<doc::Prop> props = furniture::auto_props(d);
    // A corner-free road is one straight: spots at 20, 70, ... 970 m,
    // alternating left (-z) and right, 4 m beyond the outer edge (6 + 8 m).
    ASSERT_EQ(props.size(), 20u);
    for (size_t i = 0; i < props.size(); ++i) {
        SCOPED_TRACE(i);
        const doc::Prop& p = props[i];
        EXPECT_EQ(p.model, "gen/billboard");
        EXPECT_TRUE(p.solid);
        EXPECT_EQ(p.scale, (Vec3{1, 1, 1}));
        EXPECT_FALSE(p.image);
        EXPECT_NEAR(p.pos.x, 20.f + 50.f * float(i), 1e-3f);
        EXPECT_NEAR(p.pos.z, (i % 2 == 0 ? -1.f : 1.f) * 18.f, 1e-3f);
        EXPECT_NEAR(p.pos.y, -0.1f, 1e-5f);
        // Facing the oncoming cars, turned 40 degrees towards the road.
        const Vec3 face = num::rotate({0, 0, 1}, num::normalize_or_zero({p.rot.x, p.rot.y, p.rot.z}),
                                      2 * std::acos(std::clamp(p.rot.w, -1.f, 1.f)));
        EXPECT_NEAR(face.x, -0.76604444f, 1e-4f);
        EXPECT_NEAR(face.z, (i % 2 == 0 ? 1.f : -1.f) * 0.6427876f, 1e-4f);
    }
}

TEST(AutoProps, ImagesInTurnSkippingDroppedSpots) {
    doc::Doc d;
    d.roads = {east(1000)};
    d.auto_billboards = true;
    for (const char* id : {"a", "b", "c"}) d.images.push_back({id, id, nullptr});
    std::vector<doc::Prop> props = furniture::auto_props(d);
    ASSERT_EQ(props.size(), 20u);
    for (size_t i = 0; i < props.size(); ++i) EXPECT_EQ(props[i].image, d.images[i % 3].id);

    // A road along the left drops the left-hand boards; the right-hand ones
    // take the images in turn.
    d.roads.push_back(road_of(doc::RoadKind::Shortcut, {{-100, -25}, {500, -25}, {1100, -25}}, 8));
    props = furniture::auto_props(d);
    ASSERT_EQ(props.size(), 10u);
    for (size_t i = 0; i < props.size(); ++i) {
        EXPECT_GT(props[i].pos.z, 0.f);
        EXPECT_EQ(props[i].image, d.images[i % 3].id);
    }
}

TEST(AutoProps, BillboardBeforeAHardBrakingCornerWraps) {
    // A closed loop whose first corner starts 100 m after the start: its
    // board stands 200 m before, near the end of the loop.
    doc::Doc d;
    const std::vector<road::Sample> loop = square_loop();
    doc::Road r;
    r.closed = true;
    for (size_t i = 0; i + 1 < loop.size(); i += 20) r.points.push_back({loop[i].pos, 12, 0, {}});
    d.roads = {r};
    d.auto_billboards = true;
    const auto s = road::sample(r, 1.f);
    const size_t n = s.size() - 1;
    std::vector<section::Corner> corners = section::corners(s, true);
    ASSERT_FALSE(corners.empty());
    std::stable_sort(corners.begin(), corners.end(),
                     [&](auto& a, auto& b) { return a.start % n < b.start % n; });
    ASSERT_TRUE(furniture::hard_braking(s, true, corners, 0));
    const float before = s[corners[0].start % n].s - 200;
    ASSERT_LT(before, 0.f);
    const road::Sample& at = s[size_t(num::rem_euclid<int64_t>(num::nint<int64_t>(before), int64_t(n)))];
    ASSERT_GT(at.s, s[n - 1].s - 150);
    bool found = false;
    for (const doc::Prop& p : furniture::auto_props(d))
        found = found || num::length(num::xz(p.pos) - num::xz(at.pos)) < 40.f;
    EXPECT_TRUE(found);
}

TEST(AutoProps, LampsAlternateSidesFacingTheRoad) {
    doc::Doc d;
    d.roads = {east(1000)};
    d.night = doc::Night{5};
    const std::vector<doc::Prop> props = furniture::auto_props(d);
    // Every 10 m at least: 5, 15, ... 995 m, 1.5 m beyond the outer edge.
    ASSERT_EQ(props.size(), 100u);
    for (size_t j = 0; j < props.size(); ++j) {
        SCOPED_TRACE(j);
        const doc::Prop& p = props[j];
        EXPECT_EQ(p.model, "gen/lamp");
        EXPECT_NEAR(p.pos.x, 5.f + 10.f * float(j), 1e-3f);
        EXPECT_NEAR(p.pos.z, (j % 2 == 0 ? -1.f : 1.f) * 15.5f, 1e-3f);
        for (float f : {p.rot.x, p.rot.y, p.rot.z, p.rot.w}) ASSERT_TRUE(std::isfinite(f));
        // The right-hand lamps face -z exactly: a half turn about y.
        EXPECT_EQ(p.rot, (j % 2 == 0 ? Quat{} : Quat{0, 1, 0, 0}));
    }
    d.roads = {east(95)};
    d.night = doc::Night{60};
    const auto one = where(furniture::auto_props(d), "gen/lamp");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].x, 30.f, 1e-3f);
    d.night = doc::Night{NAN};  // counts as 10 m
    EXPECT_EQ(furniture::auto_props(d).size(), 9u);
}

}  // namespace
