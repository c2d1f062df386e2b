#pragma once
// Test-drive fixtures: small collision worlds from pieces over flat (or
// tilted) terrain, the test car and helpers to run it.
// note: header-only, since the build gathers tests by name.
#include "drive/car_visual.hpp"
#include "drive/physics.hpp"
#include "drive/world.hpp"
#include "export/track.hpp"
#include "grid.hpp"
#include "reference_tracks.hpp"
#include "road.hpp"
#include "terrain.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace drive_fixture {

using drive::physics::Car;
using drive::physics::Controls;
using drive::world::Circle;
using drive::world::DriveWorld;
using drive::world::Piece;

constexpr float kDt = 1.0f / 240;

// A piece of one quad a-b-c-d, as the triangles (a, b, c) and (a, c, d).
inline Piece quad(std::string key, Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
    Piece p;
    p.key = std::move(key);
    for (Vec3 v : {a, b, c, d}) {
        mesh::Vertex vx;
        vx.pos = v;
        p.mesh.vertices.push_back(vx);
    }
    p.mesh.indices = {0, 1, 2, 0, 2, 3};
    return p;
}

// A flat ground quad 40 m wide (x -20..20) and 400 m long (z -200..200) at
// height y, facing up.
inline Piece ground(std::string key, float y = 0) {
    return quad(std::move(key), {-20, y, -200}, {-20, y, 200}, {20, y, 200}, {20, y, -200});
}

// A wall across the road at z, from x -20 to 20 and 2 m high, blocking
// what comes from lower z.
inline Piece wall_across(float z, float bottom = 0, float top = 2) {
    return quad("WALL", {20, bottom, z}, {-20, bottom, z}, {-20, top, z}, {20, top, z});
}

// Terrain of 61 × 61 nodes 10 m apart round the origin at height f(x).
template <class F>
inline terrain::Heightfield field(F&& f) {
    const Vec2 origin{-300, -300};
    return terrain::Heightfield::from_fn(origin, 61, 61, 10,
                                         [&](uint64_t i, uint64_t) { return f(origin.x + float(i) * 10); });
}

inline DriveWorld world_of(std::vector<Piece> pieces, std::vector<Circle> circles = {},
                           terrain::Heightfield terrain = field([](float) { return 0.0f; })) {
    grid::GroundPaint paint = grid::GroundPaint::matching(terrain, {255, 0, 0, 0});
    return DriveWorld::from_pieces(
        pieces, circles, std::move(terrain), std::move(paint),
        {drive::world::kGrass, drive::world::kGrass, drive::world::kGrass, drive::world::kGrass});
}

// The flat 400 × 40 m ROAD quad over flat terrain (or another surface key).
inline DriveWorld flat(std::string key = "ROAD") {
    return world_of({ground(std::move(key))});
}

// The test car: wheels at x ±0.8, z ±1.3, 0.33 m up, radius 0.33, body
// half extents (0.9, 0.6, 2.2).
inline Car test_car() {
    return Car({Vec3{0.8f, 0.33f, 1.3f}, Vec3{-0.8f, 0.33f, 1.3f}, Vec3{0.8f, 0.33f, -1.3f},
                Vec3{-0.8f, 0.33f, -1.3f}},
               {0.9f, 0.6f, 2.2f}, 0.33f);
}

// The built-in car of the test drive (the wheels, body box and radius of
// its visual); none when it does not load.
inline std::optional<Car> builtin_car() {
    const Result<drive::CarVisual> v = drive::CarVisual::load(std::nullopt);
    if (!v) return std::nullopt;
    return Car(v->wheels, v->half_extents, v->wheel_radius);
}

// The car origin (below the middle of the wheels, on the ground at rest).
inline Vec3 origin(const Car& car) {
    return render::translation(car.matrix());
}

inline float speed(const Car& car) {
    return num::length(car.velocity);
}

// Column c of a transform: an axis (c < 3) or the translation (c = 3).
inline Vec3 column(const render::Mat4& m, int c) {
    return {m.at(c, 0), m.at(c, 1), m.at(c, 2)};
}

// Heading about y in degrees, 0 along +z.
inline float yaw_deg(const Car& car) {
    const Vec3 f = num::rotate(car.orientation, {0, 0, 1});
    return std::atan2(f.x, f.z) * 180.0f / num::kPi;
}

inline void run(Car& car, const DriveWorld& w, const Controls& c, int steps) {
    for (int i = 0; i < steps; ++i) car.step(c, w, kDt);
}

// A car at rest on the ground of `w` at (x, z), facing +z, settled for 1 s.
inline Car settled(const DriveWorld& w, float x = 0, float z = -180) {
    Car car = test_car();
    car.reset({x, w.ground({x, 100, z}).height, z}, {0, 0, 1});
    run(car, w, {}, 240);
    return car;
}

// The grand-prix circuit's drive as the session builds it: the as-built
// document on the editor's 2000 m field (513 × 513 nodes) conformed to its
// roads, layout 0, and the start pose (the first grid slot, else the first
// centreline sample).
struct Track {
    doc::Doc built;
    DriveWorld world;
    Vec3 start{};
    Vec3 direction{0, 0, 1};
};

// The same drive of any as-built document.
inline Track conformed(doc::Doc built) {
    Track t;
    t.built = std::move(built);
    terrain::Heightfield hf = terrain::Heightfield::flat({-1000, -1000}, 513, 513, 3.90625f);
    hf.heights = terrain::conform(hf, t.built.roads);
    t.world = DriveWorld::build(t.built, 0, std::move(hf));
    const auto markers = export_::track::gameplay_markers(t.built, 0);
    bool found = false;
    if (markers.ok())
        for (const auto& m : *markers)
            if (!found && m.name == "AC_START_0") {
                t.start = {m.matrix[3][0], m.matrix[3][1], m.matrix[3][2]};
                t.direction = {m.matrix[2][0], m.matrix[2][1], m.matrix[2][2]};
                found = true;
            }
    if (!found) {
        const std::vector<road::Sample> s = road::sample(t.built.roads.at(0), 1.0f);
        t.start = s.at(0).pos;
        t.direction = s.at(0).tangent;
    }
    return t;
}

inline Track grand_prix() {
    return conformed(reference::grand_prix().built());
}

// The same world without its barriers, walls and trunks: the ground alone.
inline DriveWorld without_solids(DriveWorld w) {
    w.walls.clear();
    w.circles.clear();
    w.wall_grid = {};
    w.circle_grid = {};
    return w;
}

// The largest loss of speed within 0.5 s of a drive, and where the car was
// when it ended.
struct SpeedLoss {
    float worst = 0;
    Vec3 at{};
    std::deque<float> last;  // speeds of the last 0.5 s of steps

    void update(const Car& car) {
        last.push_back(speed(car));
        if (last.size() > 121) last.pop_front();
        if (last.front() - last.back() > worst) worst = last.front() - last.back(), at = origin(car);
    }
};

// A scripted driver round the main road's centreline: steers at a point
// ahead, holds a speed for the bend ahead by throttle and brake.
struct Driver {
    std::vector<road::Sample> line;
    size_t at = 0;       // nearest sample so far
    size_t passed = 0;   // samples passed in total
    float off_line = 0;  // largest distance from the centreline, m

    Controls controls(const Car& car) {
        const Vec3 o = origin(car);
        const size_t n = line.size();
        size_t best = at;
        float best_d = num::distance(line[at].pos, o);
        for (size_t k = 1; k < 60; ++k) {
            const size_t j = (at + k) % n;
            const float d = num::distance(line[j].pos, o);
            if (d < best_d) best = j, best_d = d;
        }
        passed += (best + n - at) % n;
        at = best;
        off_line = std::max(off_line, best_d);

        const float v = speed(car);
        const Vec3 target = line[(at + size_t(8 + v * 0.6f)) % n].pos;
        const Vec3 d = target - o;
        const float ahead = num::dot(d, num::rotate(car.orientation, {0, 0, 1}));
        const float left = num::dot(d, num::rotate(car.orientation, {1, 0, 0}));
        Controls c;
        c.steer = num::clamp(std::atan2(left, ahead) / 0.35f, -1.0f, 1.0f);
        // Each bend of the next 150 m allows 0.6 g round it and 5 m/s² of
        // braking before it.
        float goal = 40;
        for (size_t k = 0; k < 150; k += 5) {
            const Vec3 a = line[(at + k) % n].tangent, b = line[(at + k + 5) % n].tangent;
            const float turn = std::acos(num::clamp(num::dot(a, b), -1.0f, 1.0f));
            const float corner = std::sqrt(0.6f * 9.81f * 5 / std::max(turn, 1e-4f));
            goal = std::min(goal, std::sqrt(corner * corner + 2 * 5 * float(k)));
        }
        goal = std::max(goal, 8.0f);
        c.throttle = num::clamp((goal - v) / 3, 0.0f, 1.0f);
        c.brake = num::clamp((v - goal) / 4, 0.0f, 1.0f);
        return c;
    }
};

// A driver round `line` from its sample nearest to `o`.
inline Driver driver_from(std::vector<road::Sample> line, Vec3 o) {
    Driver d{std::move(line)};
    for (size_t j = 0; j < d.line.size(); ++j)
        if (num::distance(d.line[j].pos, o) < num::distance(d.line[d.at].pos, o)) d.at = j;
    return d;
}

// The car reset at the track's start pose as the session places it.
inline Car at_start(const Track& t) {
    Car car = test_car();
    car.reset({t.start.x, t.world.ground(t.start + Vec3{0, 2, 0}).height + 0.05f, t.start.z}, t.direction);
    return car;
}

}  // namespace drive_fixture
