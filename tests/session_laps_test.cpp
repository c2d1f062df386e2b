// One lap of every example track, driven through the drive session with the
// built-in car on the lap's racing line by a simple controller that presses
// the drive keys: the car stays on its wheels, never leaves or hits the
// ground hard and its state stays finite.
#include "drive/car_visual.hpp"
#include "drive/session.hpp"
#include "export/track.hpp"
#include "lap.hpp"
#include "racing.hpp"
#include "reference_tracks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

using drive::DriveInput;
using drive::Session;

constexpr float kFrame = 1.0f / 60;  // four physics steps

// The editor's flat terrain: 513 × 513 nodes over 2000 m round the origin.
terrain::Heightfield editor_terrain() {
    return terrain::Heightfield::flat({-1000, -1000}, 513, 513, 2000.0f / 512.0f);
}

// The drive keys of one frame, pressed to follow a racing line: the
// steering by pure pursuit of a point ahead on the line, the speed by the
// line's target speeds (with a margin, since the line asks for 1.2 g). Each
// control takes the key whose smoothed value comes nearest to its goal.
struct Pilot {
    racing::Line line;
    bool closed = false;
    float wheelbase = 0;
    size_t at = 0;       // the line point nearest the car so far
    size_t passed = 0;   // line points passed in total
    float off_line = 0;  // the farthest the car came from the line after the first 50 m, m

    size_t ahead(size_t k) const {
        const size_t n = line.points.size();
        return closed ? (at + k) % n : std::min(at + k, n - 1);
    }

    bool done() const {
        const size_t n = line.points.size();
        return closed ? passed >= n : at + 3 >= n;
    }

    DriveInput keys(const Session& s) {
        const Vec3 o = s.origin();
        size_t best = at;
        float best_d = num::distance(line.points[at], o);
        for (size_t k = 1; k < 60; ++k) {
            const size_t j = ahead(k);
            const float d = num::distance(line.points[j], o);
            if (d < best_d) best = j, best_d = d;
        }
        passed += (best + line.points.size() - at) % line.points.size();
        at = best;
        if (passed > 50) off_line = std::max(off_line, best_d);

        const Vec3 forward = s.forward();
        const Vec3 left = num::rotate(s.car.orientation, {1, 0, 0});
        const float v = num::dot(s.car.velocity, forward);
        const float reach = std::max(6.0f, 0.5f * v);
        const Vec3 d = line.points[ahead(size_t(reach))] - o;
        const float alpha = std::atan2(num::dot(d, left), num::dot(d, forward));
        const float wheel = std::atan(2 * wheelbase * std::sin(alpha) / reach);
        const float steer = wheel / drive::physics::steer_limit(wheelbase, v);

        float goal = 1e9f;
        for (size_t k = 0; k < size_t(std::max(20.0f, 1.2f * v)); ++k)
            goal = std::min(goal, 0.8f * line.speeds[ahead(k)]);

        DriveInput in;
        const float options[3] = {1, 0, -1};
        float nearest = 1e9f;
        for (const float target : options) {
            const float next = drive::smooth(s.controls.steer, target, 3.5f, 6, kFrame);
            if (std::fabs(next - steer) < nearest) {
                nearest = std::fabs(next - steer);
                in.left = target > 0;
                in.right = target < 0;
            }
        }
        in.throttle = v < goal - 0.5f;
        in.brake = v > goal + 1.5f;
        return in;
    }
};

struct LapResult {
    float seconds = 0;
    float max_roll_deg = 0;
    float max_vertical = 0;  // m/s off the ground: along the ground's normal under the car
    float max_climb = 0;     // m/s, world vertical speed, the grades' share included
    float off_line = 0;      // m
    bool finished = false;
};

bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

TEST(DriveLaps, EveryExampleTrackOnItsRacingLine) {
    const Result<drive::CarVisual> car = drive::CarVisual::load(std::nullopt);
    ASSERT_TRUE(car.ok()) << car.error();
    const auto visual = std::make_shared<const drive::CarVisual>(*car);
    for (const reference::Track& t : reference::kTracks) {
        SCOPED_TRACE(t.file);
        const Result<doc::Doc> d = doc::load(std::string(VORBELL_TEST_DATA) + "/" + t.file);
        ASSERT_TRUE(d.ok()) << d.error();
        const doc::Doc built = d->built();
        const auto lap = lap::lap(built, export_::track::sample_roads(built.roads), built.layout(0));
        ASSERT_TRUE(lap.ok()) << lap.error();
        const auto markers = export_::track::markers_on(built.roads, *lap, built.layout(0));
        ASSERT_TRUE(markers.ok()) << markers.error();
        std::span<const road::Sample> samples = lap->samples;
        if (lap->closed) samples = samples.first(samples.size() - 1);

        Session s(*d, 0, editor_terrain(), *markers, visual);
        Pilot pilot{racing::line(samples, lap->closed), lap->closed,
                    visual->wheels[0].z - visual->wheels[2].z};
        ASSERT_GT(pilot.line.points.size(), 100u);
        const Vec3 o = s.origin();
        for (size_t j = 0; j < pilot.line.points.size(); ++j)
            if (num::distance(pilot.line.points[j], o) < num::distance(pilot.line.points[pilot.at], o))
                pilot.at = j;

        LapResult r;
        for (int frame = 0; frame < 400 * 60 && !pilot.done(); ++frame) {
            s.advance(pilot.keys(s), kFrame, nullptr);
            const drive::physics::Car& c = s.car;
            const Quat q = c.orientation;
            ASSERT_TRUE(finite(c.com) && finite(c.velocity) && finite(c.angular_velocity) &&
                        std::isfinite(q.x + q.y + q.z + q.w) && std::isfinite(c.rpm))
                << "frame " << frame;
            const Vec3 left = num::rotate(c.orientation, {1, 0, 0});
            const float roll = std::asin(num::clamp(std::fabs(left.y), 0.0f, 1.0f)) * 180 / num::kPi;
            r.max_roll_deg = std::max(r.max_roll_deg, roll);
            // note: up a ramp or a grade the car climbs with the road; its
            // speed off the road is the part along the ground's normal.
            const drive::world::Ground g = s.world.ground(s.origin() + Vec3{0, 1, 0});
            r.max_vertical = std::max(r.max_vertical, std::fabs(num::dot(c.velocity, g.normal)));
            r.max_climb = std::max(r.max_climb, std::fabs(c.velocity.y));
            r.seconds = float(frame + 1) * kFrame;
        }
        r.finished = pilot.done();
        r.off_line = pilot.off_line;
        std::printf(
            "%s: lap %.1f s, max roll %.1f deg, max speed off the ground %.2f m/s (climb %.2f m/s), "
            "off the line %.1f m\n",
            t.file, r.seconds, r.max_roll_deg, r.max_vertical, r.max_climb, r.off_line);
        EXPECT_TRUE(r.finished) << "after " << r.seconds << " s";
        EXPECT_LT(r.max_roll_deg, 60);
        EXPECT_LT(r.max_vertical, 3);
        EXPECT_LT(r.off_line, 6);  // it drove the line, not the verges
    }
}

}  // namespace
