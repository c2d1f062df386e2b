// The built-in car driven off the asphalt and back, as a driver who runs
// wide does: across the mouths where a shortcut or the pit lane parts from
// the main road, and weaving out past both edges of every example's main
// road. The ground beside a road never stops the car (the barriers, walls
// and trunks that may are taken away for these drives).
#include "drive_fixture.hpp"
#include "section.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace {

using namespace drive_fixture;

// Steers by pure pursuit of a point ahead on `line` and holds `goal` m/s.
struct Follow {
    const std::vector<Vec3>& line;
    bool closed;
    size_t at = 0, passed = 0;

    Controls controls(const Car& car, float goal) {
        const Vec3 o = origin(car);
        const size_t n = line.size();
        size_t best = at;
        for (size_t k = 1; k < 40; ++k) {
            const size_t j = closed ? (at + k) % n : std::min(at + k, n - 1);
            if (num::distance(line[j], o) < num::distance(line[best], o)) best = j;
        }
        passed += (best + n - at) % n;
        at = best;
        const float v = speed(car);
        const size_t ahead = size_t(6 + v * 0.5f);
        const Vec3 d = line[closed ? (at + ahead) % n : std::min(at + ahead, n - 1)] - o;
        Controls c;
        c.steer = num::clamp(std::atan2(num::dot(d, num::rotate(car.orientation, {1, 0, 0})),
                                        num::dot(d, num::rotate(car.orientation, {0, 0, 1}))) /
                                 0.35f,
                             -1.0f, 1.0f);
        c.throttle = num::clamp((goal - v) / 3, 0.0f, 1.0f);
        c.brake = num::clamp((v - goal) / 4, 0.0f, 1.0f);
        return c;
    }
};

Car rolling(const DriveWorld& w, Vec3 at, Vec3 dir, float mps) {
    Car car = *builtin_car();
    car.reset({at.x, w.ground(at + Vec3{0, 5, 0}).height, at.z},
              num::normalize_or_zero(Vec3{dir.x, 0, dir.z}));
    run(car, w, {}, 120);
    car.velocity = num::rotate(car.orientation, {0, 0, 1}) * mps;
    for (auto& wh : car.wheels) wh.omega = mps / wh.radius;
    return car;
}

TEST(OffTheRoad, EveryMouthOfTheGrandPrixLetsTheCarAcross) {
    ASSERT_TRUE(builtin_car());
    const Track t = grand_prix();
    const DriveWorld w = without_solids(t.world);
    const doc::Road& main = t.built.roads.at(0);
    const std::vector<road::Sample> ms = road::sample(main, 1.0f);
    const std::vector<section::Sides> sides = section::sides_along(main, ms);
    const size_t n = ms.size();
    int mouths = 0, drives = 0;
    for (size_t k = 1; k < t.built.roads.size(); ++k) {
        const std::vector<road::Sample> bs = road::sample(t.built.roads[k], 1.0f);
        if (bs.size() < 2 || t.built.roads[k].closed) continue;
        for (const bool first : {true, false}) {
            const road::Sample& end = first ? bs.front() : bs.back();
            size_t i0 = 0;
            for (size_t i = 1; i < n; ++i)
                if (num::length(num::xz(ms[i].pos - end.pos)) < num::length(num::xz(ms[i0].pos - end.pos)))
                    i0 = i;
            if (num::length(num::xz(ms[i0].pos - end.pos)) > 30) continue;  // an end that joins no main road
            ++mouths;
            const int side = num::dot(end.pos - ms[i0].pos, ms[i0].side) > 0 ? 0 : 1;
            const float sign = side == 0 ? 1.0f : -1.0f;
            const float reach = ms[i0].width / 2 + sides[i0].at(side).verge_m + 1;
            // Along the main road past the whole mouth, where the two roads
            // part (120 m after the branch's start, or before its end), on a
            // line beside the main road's centreline, every 0.5 m out to
            // beyond the verge.
            const size_t from = first ? i0 + n - 40 : i0 + n - 120;
            for (float x = 0; x <= reach; x += 0.5f)
                for (const float kmh : {60.0f, 120.0f}) {
                    SCOPED_TRACE(testing::Message()
                                 << "road " << k << " end at " << end.pos.x << ", " << end.pos.z << ": " << x
                                 << " m out, " << kmh << " km/h");
                    std::vector<Vec3> line;
                    bool folded = false;  // a line inside a bend tighter than x
                    for (size_t j = 0; j <= 160; ++j) {
                        const road::Sample& s = ms[(from + j) % n];
                        line.push_back(s.pos + s.side * (sign * x));
                        if (j > 0 && num::dot(line[j] - line[j - 1], s.tangent) < 0.3f) folded = true;
                    }
                    if (folded) continue;
                    // note: off the asphalt the car holds about 0.4 g; where the
                    // line bends it goes no faster than that allows.
                    float v = kmh / 3.6f;
                    for (size_t j = 0; j + 10 < line.size(); ++j) {
                        const Vec2 a = num::normalize_or_zero(num::xz(line[j + 5] - line[j]));
                        const Vec2 b = num::normalize_or_zero(num::xz(line[j + 10] - line[j + 5]));
                        const float turn = std::acos(num::clamp(num::dot(a, b), -1.0f, 1.0f));
                        const float step = num::length(num::xz(line[j + 10] - line[j])) / 2;
                        if (turn > 1e-4f) v = std::min(v, std::sqrt(4.0f * step / turn));
                    }
                    Follow f{line, false};
                    Car car = rolling(w, line[0], line[1] - line[0], v);
                    SpeedLoss stops;
                    for (int i = 0; i < 40 * 240 && f.at + 3 < line.size(); ++i) {
                        car.step(f.controls(car, v), w, kDt);
                        ASSERT_GT(num::rotate(car.orientation, {0, 1, 0}).y, 0.5f) << "step " << i;
                        stops.update(car);
                    }
                    ++drives;
                    EXPECT_GE(f.at + 3, line.size()) << "the car never got past the mouth";
                    EXPECT_LT(stops.worst, 10.0f) << "at " << stops.at.x << ", " << stops.at.z;
                }
        }
    }
    EXPECT_EQ(mouths, 4);  // the shortcut's and the pit lane's ends
    EXPECT_GT(drives, 200);
}

// A start on the grand prix's ground: where, which way in radians from +x
// towards +z, and how fast.
struct Start {
    float x, z, heading;
    float kmh = 50;
};

// The largest loss of speed over two seconds from a start, the car held at
// its speed.
SpeedLoss drive_from(const DriveWorld& w, const Start& st) {
    const float v = st.kmh / 3.6f;
    Car car = rolling(w, {st.x, 0, st.z}, {std::cos(st.heading), 0, std::sin(st.heading)}, v);
    SpeedLoss stops;
    for (int i = 0; i < 2 * 240; ++i) {
        Controls c;
        c.throttle = num::clamp((v - speed(car)) / 3, 0.0f, 1.0f);
        car.step(c, w, kDt);
        stops.update(car);
    }
    return stops;
}

// Drives from each start over the grand prix's ground (barriers, walls and
// trunks taken away): none is stopped.
void expect_none_stopped(std::initializer_list<Start> starts) {
    ASSERT_TRUE(builtin_car());
    const Track t = grand_prix();
    const DriveWorld w = without_solids(t.world);
    for (const Start& st : starts) {
        SCOPED_TRACE(testing::Message() << "from " << st.x << ", " << st.z << " heading " << st.heading
                                        << " at " << st.kmh << " km/h");
        const SpeedLoss stops = drive_from(w, st);
        EXPECT_LT(stops.worst, 10.0f) << "at " << stops.at.x << ", " << stops.at.z;
    }
}

TEST(OffTheRoad, FromTheGrassWestOfThePitHairpinOntoTheLane) {
    // Where the pit lane's entry and the first leg of its hairpin part at
    // about 60 degrees, the first leg's verge turns across the road as it
    // stops reaching out; straight across its edge from the grass at 50 km/h.
    expect_none_stopped({
        {-670, -537, 0.20f},
        {-670, -532, 0.20f},
        {-665, -542, 0.99f},
        {-665, -537, 0.20f},
        {-665, -532, 0.20f},
        {-660, -537, 0.99f},
        {-660, -532, 0.20f},
        {-655, -532, 0.20f},
        {-655, -532, 0.99f},
        {-655, -532, 1.77f},
    });
}

TEST(OffTheRoad, AcrossTheApexOfThePitHairpin) {
    // From the north, over the first leg's verge and across the point where
    // the pieces of both legs gather on the hairpin's inside, at 50 km/h.
    expect_none_stopped({Start{-645, -522, 4.91f}, Start{-630, -527, 4.13f}});
}

TEST(OffTheRoad, OverTheGrassInsideTheBendBesideTheShortcutsEnd) {
    // Round the centre of the main road's bend beside the shortcut's end,
    // where one sample's verge reaches out to the shortcut, at 80 km/h.
    expect_none_stopped({
        {-150, 355, 0.20f, 80},
        {-140, 345, 0.99f, 80},
        {-135, 350, 0.99f, 80},
        {-130, 360, 0.99f, 80},
        {-125, 355, 2.56f, 80},
    });
}

TEST(OffTheRoad, OverTheGrassBesideWhereThePitLaneStarts) {
    // 25-30 m beyond the main road where the pit lane leaves it, at 80 km/h.
    expect_none_stopped(
        {Start{-725, -495, 0.99f, 80}, Start{-710, -480, 0.99f, 80}, Start{-700, -480, 2.56f, 80}});
}

TEST(OffTheRoad, OverTheGrassBeyondTheBendAtTheWestEnd) {
    // 20-30 m beyond the main road's bend at the circuit's west end, round
    // its centre, where the bend's side starts to meet the pit lane, at
    // 80 km/h.
    expect_none_stopped({
        {-715, -460, 4.91f, 80},
        {-710, -475, 4.91f, 80},
        {-705, -465, 4.13f, 80},
        {-690, -445, 4.13f, 80},
    });
}

TEST(OffTheRoad, WhereThreeSeamsMeetEastOfThePitHairpinNoGroundShowsBetweenThePieces) {
    // The verges of the main road and of both legs of the pit hairpin meet
    // at one point; straight edges between samples cut its corner, leaving
    // a sliver of bare ground 0.14 m below them. Every step of the drive's
    // ground 5 cm apart round that point stays within 0.10 m.
    const Track t = grand_prix();
    const DriveWorld w = without_solids(t.world);
    auto at = [&](float x, float z) { return w.ground({x, w.terrain.height_at(x, z) + 2.0f, z}).height; };
    float worst = 0;
    Vec2 where{};
    for (float z = -539.0f; z <= -536.5f; z += 0.05f)
        for (float x = -625.5f; x <= -622.5f; x += 0.05f) {
            const float h = at(x, z);
            for (const float step : {std::fabs(at(x + 0.05f, z) - h), std::fabs(at(x, z + 0.05f) - h)})
                if (step > worst) worst = step, where = {x, z};
        }
    EXPECT_LT(worst, 0.10f) << "at " << where.x << ", " << where.z;
}

TEST(OffTheRoad, WeavingPastBothEdgesOfEveryExample) {
    ASSERT_TRUE(builtin_car());
    for (const reference::Track& rt : reference::kTracks) {
        SCOPED_TRACE(rt.file);
        const Track t = conformed(rt.build().built());
        const DriveWorld w = without_solids(t.world);
        const doc::Road& main = t.built.roads.at(0);
        const std::vector<road::Sample> ms = road::sample(main, 1.0f);
        const std::vector<section::Sides> sides = section::sides_along(main, ms);
        // Out to 1 m beyond each verge's edge and back, every 240 m; on a
        // bridge (the road over 1 m above the ground beside it) the car keeps
        // to the road, and it comes in from the verge over the 50 m before.
        const size_t n = ms.size();
        std::vector<float> out(n), eased(n);
        for (size_t i = 0; i < n; ++i) {
            const float wave = std::sin(2 * num::kPi * ms[i].s / 240);
            const float reach = ms[i].width / 2 + sides[i].at(wave > 0 ? 0 : 1).verge_m + 1;
            const Vec3 far = ms[i].pos + ms[i].side * (wave > 0 ? reach : -reach);
            out[i] = ms[i].pos.y - w.terrain.height_at(far.x, far.z) > 1 ? ms[i].width / 2 - 1.5f : reach;
        }
        for (size_t i = 0; i < n; ++i) {
            eased[i] = out[i];
            for (size_t k = 1; k <= 50; ++k)
                eased[i] = std::min({eased[i], out[std::min(i + k, n - 1)], out[i >= k ? i - k : 0]});
        }
        std::vector<Vec3> line;
        for (size_t i = 0; i < n; ++i) {
            float sum = 0;
            for (size_t k = 0; k <= 40; ++k) sum += eased[std::min(n - 1, i + k >= 20 ? i + k - 20 : 0)];
            line.push_back(ms[i].pos + ms[i].side * (std::sin(2 * num::kPi * ms[i].s / 240) * sum / 41));
        }
        Follow f{line, main.closed};
        Car car = rolling(w, line[0], line[1] - line[0], 10);
        SpeedLoss stops;
        const size_t goal = line.size() - 10;
        int i = 0;
        for (; i < 600 * 240 && f.passed < goal; ++i) {
            car.step(f.controls(car, 20), w, kDt);
            ASSERT_GT(num::rotate(car.orientation, {0, 1, 0}).y, 0.5f) << "step " << i;
            stops.update(car);
        }
        EXPECT_GE(f.passed, goal) << "stuck at " << origin(car).x << ", " << origin(car).z << " after "
                                  << float(i) * kDt << " s";
        EXPECT_LT(stops.worst, 10.0f) << "at " << stops.at.x << ", " << stops.at.z;
    }
}

}  // namespace
