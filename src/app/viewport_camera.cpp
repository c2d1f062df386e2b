// The viewport camera: pointer gestures, keeping the eye above the ground,
// framing the roads and the ground pick every tool uses.
#include "app/app.hpp"
#include "app/view.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace app {

namespace {

// The near plane: rays across the view each way (corners, edges and centre),
// steps along each to the usual near plane, and halvings that find where a
// ray meets the ground; a point nearer than the near plane keeps this far
// above the ground.
constexpr int kNearRays = 5, kNearSteps = 16, kNearHalvings = 10;
constexpr float kNearMargin = 0.1f;  // metres

}  // namespace

std::optional<Vec3> ground_pick(const Camera& cam, const terrain::Heightfield& ground, Rect rect, Pt p) {
    const float aspect = render::camera::aspect(rect.width(), rect.height());
    const float x = (p.x - rect.min.x) / rect.width() * 2 - 1;
    const float y = 1 - (p.y - rect.min.y) / rect.height() * 2;
    const render::camera::Ray ray = cam.ray(x, y, aspect);
    return ground.raycast(ray.origin, ray.dir);
}

void camera_gestures(Camera& cam, const Input& in) {
    const bool pan = in.drag(Button::Middle) || (in.drag(Button::Secondary) && in.shift);
    if (pan) {
        // Metres per point at the target, so the ground follows the pointer.
        const float k = 2 * cam.distance * std::tan(num::kPi / 6) / std::max(in.rect.height(), 1.0f);
        const float c = std::cos(cam.yaw), s = std::sin(cam.yaw);
        cam.target.x -= (c * in.dx + s * in.dy) * k;
        cam.target.z += (s * in.dx - c * in.dy) * k;
    } else if (in.drag(Button::Secondary)) {
        cam.yaw -= 0.005f * in.dx;
        cam.pitch = num::clamp(cam.pitch + 0.005f * in.dy, kMinPitch, kMaxPitch);
    }
    if (in.hover && in.scroll_y != 0)
        cam.distance = num::clamp(cam.distance * std::exp(-0.002f * in.scroll_y), kMinDistance, kMaxDistance);
}

namespace {

// One piece of road between two samples, flattened to the ground plane.
struct RoadPiece {
    Vec2 a, d;             // start and direction to the end, (x, z)
    float ya = 0, yb = 0;  // centreline heights at the ends
    float half_a = 0, half_b = 0;
    float tilt = 0;  // the larger rise of the banked surface per metre across
};

RoadPiece piece_of(const road::Sample& a, const road::Sample& b) {
    return {{a.pos.x, a.pos.z},
            {b.pos.x - a.pos.x, b.pos.z - a.pos.z},
            a.pos.y,
            b.pos.y,
            a.width / 2,
            b.width / 2,
            std::max(std::fabs(a.side.y), std::fabs(b.side.y))};
}

// Where along the piece (0 to 1) lies the point nearest `p`.
float along(const RoadPiece& r, Vec2 p) {
    const float len2 = num::dot(r.d, r.d);
    if (!(len2 > 1e-12f)) return 0;
    return num::clamp(num::dot(p - r.a, r.d) / len2, 0.0f, 1.0f);
}

float distance_to(const RoadPiece& r, Vec2 p) {
    return num::length(p - (r.a + r.d * along(r, p)));
}

// The surface's highest height over `p`, none when `p` lies off the piece
// (beside it, or before or after it).
std::optional<float> surface_at(const RoadPiece& r, Vec2 p) {
    const float len2 = num::dot(r.d, r.d);
    const float t = len2 > 1e-12f ? num::dot(p - r.a, r.d) / len2 : 0.0f;
    if (!(t >= 0 && t <= 1)) return std::nullopt;
    const float half = r.half_a + (r.half_b - r.half_a) * t;
    if (!(num::length(p - (r.a + r.d * t)) <= half)) return std::nullopt;
    return r.ya + (r.yb - r.ya) * t + r.tilt * half;
}

// Whether two flat segments, from a along da and from b along db, cross.
bool cross(Vec2 a, Vec2 da, Vec2 b, Vec2 db) {
    const auto side = [](Vec2 o, Vec2 d, Vec2 p) { return d.x * (p.z - o.z) - d.z * (p.x - o.x); };
    const float s1 = side(a, da, b), s2 = side(a, da, b + db);
    const float s3 = side(b, db, a), s4 = side(b, db, a + da);
    return ((s1 < 0) != (s2 < 0)) && ((s3 < 0) != (s4 < 0));
}

// Whether the piece from `a` to `b`, grown by `reach`, misses the box from
// `lo` to `hi` (flat).
bool off_box(const road::Sample& a, const road::Sample& b, float reach, Vec2 lo, Vec2 hi) {
    return std::min(a.pos.x, b.pos.x) - reach > hi.x || std::max(a.pos.x, b.pos.x) + reach < lo.x ||
           std::min(a.pos.z, b.pos.z) - reach > hi.z || std::max(a.pos.z, b.pos.z) + reach < lo.z;
}

// The pieces of road that come within their half width of the flat segment
// from `from` to `to`.
std::vector<RoadPiece> pieces_near(std::span<const std::vector<road::Sample>> roads, Vec2 from, Vec2 to) {
    std::vector<RoadPiece> out;
    const RoadPiece line{from, to - from, 0, 0, 0, 0, 0};
    const Vec2 lo{std::min(from.x, to.x), std::min(from.z, to.z)};
    const Vec2 hi{std::max(from.x, to.x), std::max(from.z, to.z)};
    for (const std::vector<road::Sample>& samples : roads)
        for (size_t i = 1; i < samples.size(); ++i) {
            const road::Sample &a = samples[i - 1], &b = samples[i];
            const float reach = std::max(a.width, b.width) / 2;
            // note: most pieces lie far from the line; their boxes tell at once.
            if (off_box(a, b, reach, lo, hi)) continue;
            const RoadPiece r = piece_of(a, b);
            const bool near = cross(r.a, r.d, line.a, line.d) || distance_to(r, line.a) <= reach ||
                              distance_to(r, line.a + line.d) <= reach || distance_to(line, r.a) <= reach ||
                              distance_to(line, r.a + r.d) <= reach;
            if (near) out.push_back(r);
        }
    return out;
}

// The pieces of road whose boxes, grown by their half width, meet the flat
// box from `lo` to `hi`.
std::vector<RoadPiece> pieces_in(std::span<const std::vector<road::Sample>> roads, Vec2 lo, Vec2 hi) {
    std::vector<RoadPiece> out;
    for (const std::vector<road::Sample>& samples : roads)
        for (size_t i = 1; i < samples.size(); ++i) {
            const road::Sample &a = samples[i - 1], &b = samples[i];
            if (!off_box(a, b, std::max(a.width, b.width) / 2, lo, hi)) out.push_back(piece_of(a, b));
        }
    return out;
}

std::optional<float> highest(std::span<const RoadPiece> pieces, Vec2 p, float y, float above) {
    std::optional<float> best;
    for (const RoadPiece& r : pieces)
        if (const auto h = surface_at(r, p))
            if (*h <= y + above && (!best || *h > *best)) best = *h;
    return best;
}

}  // namespace

std::optional<float> road_surface_at(std::span<const std::vector<road::Sample>> roads, float x, float z,
                                     float y, float above) {
    const std::vector<RoadPiece> pieces = pieces_near(roads, {x, z}, {x, z});
    return highest(pieces, {x, z}, y, above);
}

void settle_camera(Camera& cam, const terrain::Heightfield& ground, const DrawnGround& drawn) {
    cam.target.y = ground.height_at(cam.target.x, cam.target.z);
    // note: tilting up moves the eye along the flat line towards the target,
    // so only the road pieces near that line can lie under it.
    const Vec3 eye0 = cam.eye();
    const std::vector<RoadPiece> pieces =
        pieces_near(drawn.roads, {cam.target.x, cam.target.z}, {eye0.x, eye0.z});
    const auto clear = [&](Vec3 eye) {
        float floor = ground.height_at(eye.x, eye.z);
        if (drawn.terrain) floor = std::max(floor, drawn.terrain->height_at(eye.x, eye.z));
        // note: a deck overhead counts once the eye comes within the
        // clearance under it, so the eye never passes into it.
        if (const auto road = highest(pieces, {eye.x, eye.z}, eye.y, kEyeClearance))
            floor = std::max(floor, *road);
        return eye.y >= floor + kEyeClearance;
    };
    // note: at most (1.55 - 0.05) / 0.02 = 75 steps; a NaN pitch never enters.
    while (cam.pitch < kMaxPitch) {
        if (clear(cam.eye())) break;
        cam.pitch = std::min(cam.pitch + 0.02f, kMaxPitch);
    }
}

float near_plane(const Camera& cam, float aspect, const terrain::Heightfield& ground,
                 const DrawnGround& drawn) {
    const float usual = cam.near_m();
    if (!(usual > kMinNear)) return usual;
    // One metre of view depth along the view direction, and across it to the
    // edges of the view.
    const render::Mat4 v = cam.view();
    const Vec3 side{v.at(0, 0), v.at(1, 0), v.at(2, 0)}, up{v.at(0, 1), v.at(1, 1), v.at(2, 1)};
    const Vec3 ahead{-v.at(0, 2), -v.at(1, 2), -v.at(2, 2)};
    const float half_h = 1 / render::camera::kFocal, half_w = half_h * aspect;
    const Vec3 eye = cam.eye();
    std::array<Vec3, kNearRays * kNearRays> rays;
    Vec2 lo{eye.x, eye.z}, hi = lo;
    for (int i = 0; i < kNearRays; ++i)
        for (int j = 0; j < kNearRays; ++j) {
            const float x = 2.0f * float(i) / (kNearRays - 1) - 1, y = 2.0f * float(j) / (kNearRays - 1) - 1;
            const Vec3 d = ahead + side * (x * half_w) + up * (y * half_h);
            rays[size_t(i * kNearRays + j)] = d;
            const Vec3 end = eye + d * usual;
            lo = {std::min(lo.x, end.x), std::min(lo.z, end.z)};
            hi = {std::max(hi.x, end.x), std::max(hi.z, end.z)};
        }
    const std::vector<RoadPiece> pieces = pieces_in(drawn.roads, lo, hi);
    const auto clear = [&](Vec3 p) {
        float floor = ground.height_at(p.x, p.z);
        if (drawn.terrain) floor = std::max(floor, drawn.terrain->height_at(p.x, p.z));
        if (const auto road = highest(pieces, {p.x, p.z}, p.y, kEyeClearance)) floor = std::max(floor, *road);
        return !(p.y < floor + kNearMargin);
    };
    // note: along each ray, the depth up to which it keeps clear of the
    // ground: stepped to the usual near plane, then halved down to the
    // crossing. On a plane the nearest crossing lies on a corner ray.
    float near = usual;
    for (const Vec3& d : rays) {
        float clear_to = 0;
        for (int k = 1; k <= kNearSteps; ++k) {
            const float t = usual * float(k) / kNearSteps;
            if (clear(eye + d * t)) {
                clear_to = t;
                continue;
            }
            float blocked = t;
            for (int b = 0; b < kNearHalvings; ++b) {
                const float mid = (clear_to + blocked) / 2;
                (clear(eye + d * mid) ? clear_to : blocked) = mid;
            }
            break;
        }
        near = std::min(near, clear_to);
    }
    return std::max(near, kMinNear);
}

std::optional<float> profile_hover(std::span<const road::Sample> samples, Vec3 hit) {
    const road::Sample* best = nullptr;
    float best_d = 0;
    for (const road::Sample& s : samples) {
        const float d = num::distance(s.pos, hit);
        if (!best || d < best_d) {
            best = &s;
            best_d = d;
        }
    }
    if (!best) return std::nullopt;
    if (!(num::distance(num::xz(best->pos), num::xz(hit)) < best->width / 2 + 20)) return std::nullopt;
    return best->s;
}

bool frame_points(Camera& cam, std::span<const doc::Road> roads) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    Vec3 lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
    bool any = false;
    for (const doc::Road& r : roads)
        for (const doc::CtrlPt& p : r.points) {
            any = true;
            lo = {std::min(lo.x, p.pos.x), std::min(lo.y, p.pos.y), std::min(lo.z, p.pos.z)};
            hi = {std::max(hi.x, p.pos.x), std::max(hi.y, p.pos.y), std::max(hi.z, p.pos.z)};
        }
    if (!any) return false;
    cam.target = (lo + hi) * 0.5f;
    const float d = 0.9f * num::distance(lo, hi);
    cam.distance = d > 60 ? d : 60.0f;
    return true;
}

// ---------------------------------------------------------------- the application's camera

void App::camera_input(const Input& in) {
    camera_gestures(camera, in);
}

std::optional<Vec3> App::ground_pick(Pt p) const {
    if (!view.ready || !sculpted) return std::nullopt;
    return app::ground_pick(camera, *sculpted, view.in.rect, p);
}

void App::frame_roads() {
    frame_points(camera, doc.roads);
}

}  // namespace app
