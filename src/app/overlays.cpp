// The viewport overlays, drawn every frame from the current data.
#include "app/overlays.hpp"

#include "workers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace app {
namespace {

using render::camera::ScreenPt;

// None for a point that does not project, which callers treat as a gap or leave out.
std::optional<Pt> on_screen(const Overlay& o, Vec3 p) {
    const auto s = render::camera::to_screen(o.view_proj, p, camera_rect(o.rect));
    if (!s) return std::nullopt;
    return Pt{s->x, s->y};
}

bool finite(ScreenPt p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// The position is read from matrix[3], the last of the four inner arrays, not from the last
// element of each.
Vec3 translation(const export_::kn5::Dummy& d) {
    return {d.matrix[3][0], d.matrix[3][1], d.matrix[3][2]};
}

// An open polyline, when it has a segment at all.
void line(Painter& p, std::span<const Pt> pts, float width, Color c) {
    if (pts.size() >= 2) p.polyline(pts, width, c);
}

void runs(Painter& p, const Runs& rs, float width, Color c) {
    for (const std::vector<Pt>& run : rs) line(p, run, width, c);
}

bool is_picked(const Overlay& o, size_t way) {
    for (size_t w : o.picked)
        if (w == way) return true;
    return false;
}

// Shapes 1 to 5: ways to pick from, picked ways with their numbers, the
// hovered way and its class.
void ways(Painter& p, const Overlay& o) {
    // The two lists run in parallel; taking the shorter length lets the index checks below drop
    // picked or hovered ways that lie beyond either.
    const size_t n = std::min(o.ways.size(), o.way_runs.size());
    // Plain ways come first so that picked and hovered ones are painted over them.
    for (size_t w = 0; w < n; ++w)
        if (!is_picked(o, w) && o.hovered_way != w) runs(p, o.way_runs[w], 1.5f, kWayColor);
    for (size_t k = 0; k < o.picked.size(); ++k) {
        const size_t w = o.picked[k];
        if (w >= n) continue;
        // A way both picked and hovered turns white here and keeps its width of 4; the hover step
        // below therefore skips picked ways.
        runs(p, o.way_runs[w], 4, o.hovered_way == w ? kWhite : kPickedColor);
        // The number sits on the middle of the longest run (the last of equals).
        const std::vector<Pt>* longest = nullptr;
        for (const std::vector<Pt>& run : o.way_runs[w])
            if (!run.empty() && (!longest || run.size() >= longest->size())) longest = &run;
        if (!longest) continue;
        // A real vertex of the run, not a midpoint by length: index 2 for 4 or 5 points. Empty
        // runs were passed over, so the index is valid.
        const Pt at = (*longest)[longest->size() / 2];
        p.filled_circle(at, 10, kPickedColor);
        p.text(at, kCentre, 13, {0, 0, 0, 255}, std::to_string(k + 1));
    }
    if (o.hovered_way && *o.hovered_way < n) {
        const size_t w = *o.hovered_way;
        if (!is_picked(o, w)) runs(p, o.way_runs[w], 3, kWhite);
        if (o.hover) p.text(*o.hover + Pt{12, -12}, kLeftBottom, 13, kWhite, o.ways[w].way.class_);
    }
}

// Shape 6: each road's centreline at 1 m, joined where consecutive samples show.
// note: a long circuit has tens of thousands of samples, so they are put on
// the screen block by block side by side, then joined in order.
void centrelines(Painter& p, const Overlay& o) {
    // Both buffers live outside the loop so that their memory is reused from road to road.
    std::vector<std::optional<Pt>> shown;
    std::vector<Pt> run;
    for (const std::vector<road::Sample>& samples : o.centrelines) {
        shown.resize(samples.size());
        // Each block writes only its own elements of `shown`, so no lock is needed. The joining
        // loop reads them all, so for_blocks must have finished every block when it returns.
        workers::for_blocks(samples.size(), 1024, 4096, [&](size_t first, size_t last) {
            for (size_t i = first; i < last; ++i) shown[i] = on_screen(o, samples[i].pos);
        });
        run.clear();
        for (const std::optional<Pt>& q : shown) {
            if (q) {
                run.push_back(*q);
                continue;
            }
            // A hidden sample ends the run: two shown, one hidden and three shown give two
            // separate lines. A lone shown sample draws nothing.
            line(p, run, 2, kCentreline);
            run.clear();
        }
        // The last run has no hidden sample after it to end it.
        line(p, run, 2, kCentreline);
    }
}

// Shape 7: the closed racing line coloured by target speed.
void racing_line(Painter& p, const Overlay& o) {
    const size_t n = o.racing_line.size();
    if (n == 0) return;
    // Empty when no point has a usable speed; the line is then drawn wholly in the slowest colour
    // by passing NAN below.
    const auto range = speed_range(o.racing_line);
    const Vec3 up{0, 0.1f, 0};
    for (size_t i = 0; i < n; ++i) {
        const auto a = on_screen(o, o.racing_line[i].pos + up);
        // The remainder closes the loop: with 100 points, point 99 joins point 0.
        const auto b = on_screen(o, o.racing_line[(i + 1) % n].pos + up);
        if (!a || !b) continue;
        const Color c =
            range ? speed_color(o.racing_line[i].speed, range->first, range->second) : speed_color(NAN, 0, 0);
        p.segment(*a, *b, 3, c);
    }
}

// Shapes 8 and 9: timing gates and start and pit markers.
void markers(Painter& p, const Overlay& o) {
    for (size_t i = 0; i < o.markers.size(); ++i) {
        // Starting only from the left marker draws each gate once; a left marker without a partner
        // is skipped.
        if (!o.markers[i].name.ends_with("_L")) continue;
        const auto j = gate_partner(o.markers, i);
        if (!j) continue;
        const auto a = on_screen(o, translation(o.markers[i]));
        const auto b = on_screen(o, translation(o.markers[*j]));
        if (a && b) p.segment(*a, *b, 2, kWhite);
    }
    for (const export_::kn5::Dummy& m : o.markers) {
        const bool start = m.name.starts_with("AC_START_");
        if (!start && !m.name.starts_with("AC_PIT_")) continue;
        if (const auto a = on_screen(o, translation(m)))
            p.filled_circle(*a, 4, start ? kStartColor : kPitColor);
    }
}

// Shapes 10 to 12: the sketch stroke, control points and props.
void stroke_and_handles(Painter& p, const Overlay& o) {
    if (!o.stroke.empty()) {
        std::vector<Pt> pts;
        pts.reserve(o.stroke.size());
        // Hidden points are dropped without splitting the stroke, so the line runs straight across
        // the gap, unlike a centreline.
        for (const Vec3& v : o.stroke)
            if (const auto q = on_screen(o, v)) pts.push_back(*q);
        line(p, pts, 3, kPickedColor);
    }
    for (size_t i = 0; i < o.point_handles.size(); ++i) {
        // A handle without finite coordinates is skipped but keeps its place in the list, so that
        // i still matches the selected index.
        const ScreenPt h = o.point_handles[i];
        if (finite(h)) p.filled_circle({h.x, h.y}, 6, o.selected_point == i ? kSelected : kWhite);
    }
    for (size_t i = 0; i < o.prop_handles.size(); ++i) {
        const ScreenPt h = o.prop_handles[i];
        if (finite(h)) p.circle({h.x, h.y}, 5, 2, o.selected_prop == i ? kSelected : kPropColor);
    }
}

}  // namespace

// Blends linearly between four colour stops, slow to fast, over three equal spans. For v 40 in a
// range of 20 to 60, t is 0.5 and x is 1.5, so k is 1 and f is 0.5: halfway from the second stop
// to the third, which gives 145, 210, 65.
Color speed_color(float v, float lo, float hi) {
    static constexpr std::array<std::array<float, 3>, 4> kStops = {
        {{40, 110, 255}, {40, 200, 90}, {250, 220, 40}, {235, 50, 40}}};
    // The floor of 0.001 avoids dividing by zero when all speeds are equal; that speed then gets
    // the slowest colour.
    float t = num::clamp((v - lo) / std::max(hi - lo, 0.001f), 0.0f, 1.0f);
    // note: a speed that is not a number (or a range of infinities) takes
    // the slowest colour rather than an undefined index.
    if (std::isnan(t)) t = 0;
    const float x = 3 * t;
    // At the top speed x is 3; capping k at 2 gives f = 1, exactly the last stop, where k = 3
    // would read past the table.
    const int k = std::min(num::floor_to<int>(x), 2);
    const float f = x - float(k);
    Color c;
    for (size_t ch = 0; ch < 3; ++ch) {
        const float a = kStops[size_t(k)][ch], b = kStops[size_t(k) + 1][ch];
        const uint8_t u = num::sat<uint8_t>(num::clamp(a + (b - a) * f, 0.0f, 255.0f));
        (ch == 0 ? c.r : ch == 1 ? c.g : c.b) = u;
    }
    c.a = 255;
    return c;
}

// Skips speeds that are not numbers and starts both ends from the first usable one. Empty when
// there is none; infinities do count.
std::optional<std::pair<float, float>> speed_range(std::span<const LinePoint> line) {
    std::optional<std::pair<float, float>> r;
    for (const LinePoint& p : line) {
        if (std::isnan(p.speed)) continue;
        if (!r) r = {p.speed, p.speed};
        r->first = std::min(r->first, p.speed);
        r->second = std::max(r->second, p.speed);
    }
    return r;
}

// Finds the first marker whose name is that of marker i with its last two characters replaced by
// "_R", so "GATE_0_L" finds "GATE_0_R". The ending of marker i is not checked here, and i must be
// a valid index. Equal length is required because a longer name could share both the stem and the
// ending.
std::optional<size_t> gate_partner(std::span<const export_::kn5::Dummy> markers, size_t i) {
    const std::string& l = markers[i].name;
    if (l.size() < 2) return std::nullopt;
    const std::string_view stem = std::string_view(l).substr(0, l.size() - 2);
    for (size_t j = 0; j < markers.size(); ++j) {
        const std::string& r = markers[j].name;
        if (r.size() == l.size() && r.starts_with(stem) && r.ends_with("_R")) return j;
    }
    return std::nullopt;
}

// Later shapes cover earlier ones, so this order keeps handles on top of the lines. The clip
// pushed first must be popped at the end, or it would stay in force for what the painter draws
// next.
void draw_overlays(Painter& p, const Overlay& o) {
    p.push_clip(o.rect);
    ways(p, o);
    centrelines(p, o);
    racing_line(p, o);
    markers(p, o);
    stroke_and_handles(p, o);
    p.pop_clip();
}

void draw_brush_ring(Painter& p, const render::Mat4& view_proj, Rect rect, const terrain::Heightfield& ground,
                     Vec3 hit, float radius) {
    std::array<Pt, 65> ring;
    size_t n = 0;
    // 64 steps but 65 points: the last repeats the first angle, which closes the ring although it
    // is drawn as an open line.
    for (int k = 0; k <= 64; ++k) {
        const float a = 2 * num::kPi * float(k) / 64;
        const float x = hit.x + radius * std::cos(a), z = hit.z + radius * std::sin(a);
        // The height is sampled at each point, so the ring follows the slopes; the extra 0.3 lifts
        // it above the surface.
        const auto s =
            render::camera::to_screen(view_proj, {x, ground.height_at(x, z) + 0.3f, z}, camera_rect(rect));
        // Points that do not project are left out and their neighbours joined directly. With fewer
        // than two left, nothing is drawn.
        if (s) ring[n++] = {s->x, s->y};
    }
    p.push_clip(rect);
    line(p, std::span<const Pt>(ring.data(), n), 2, kBrushColor);
    p.pop_clip();
}

}  // namespace app
