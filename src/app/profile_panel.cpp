// The profile panel: the selected road's lengthwise profile, and the chart's
// actions applied to the document through the edit transactions.
#include "app/app.hpp"
#include "app/profile_chart.hpp"
#include "profile.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace app {
namespace {

constexpr float kLookDistance_m = 80;  // the farthest a LookAt leaves the camera

}  // namespace

void App::profile_panel() {
    if (selected_road >= doc.roads.size()) {
        profile_samples.clear();
        return;
    }
    assert(sculpted);
    // note: a pit lane is traced as drawn, since the as-built one gains merge
    // points and its handles would not name the document's points.
    const doc::Road& own = doc.roads[selected_road];
    const bool as_drawn = own.kind == doc::RoadKind::Pit || selected_road >= built_roads.size();
    profile::Trace t = profile::trace(as_drawn ? own : built_roads[selected_road], *sculpted);
    const std::optional<profile::Action> action = profile::show(t, chart, hover_s, profile_memory, consumed);

    const size_t road = selected_road;
    auto point_of = [&](size_t p) -> doc::CtrlPt* {
        auto& pts = doc.roads[road].points;
        return p < pts.size() ? &pts[p] : nullptr;
    };
    // note: the chart's values are finite for a sane trace; a non-finite one
    // is dropped, never written into a control point.
    if (!action) {
    } else if (const auto* h = std::get_if<profile::Action::SetHeight>(&action->kind)) {
        if (const doc::CtrlPt* pt = point_of(h->point)) {
            float offset = 0;
            const auto handle = std::find_if(t.handles.begin(), t.handles.end(),
                                             [&](const profile::Handle& e) { return e.point == h->point; });
            if (handle != t.handles.end()) offset = t.heights[profile::sample_at(t, handle->s)] - pt->pos.y;
            const float y = h->value - offset;
            if (std::isfinite(y)) {
                selected_point = h->point;
                gesture(
                    {false, true, false}, [&](doc::Doc& d) { d.roads[road].points[h->point].pos.y = y; },
                    true);
            }
        }
    } else if (const auto* b = std::get_if<profile::Action::SetBank>(&action->kind)) {
        if (point_of(b->point) && std::isfinite(b->value)) {
            selected_point = b->point;
            gesture(
                {false, true, false},
                [&](doc::Doc& d) { d.roads[road].points[b->point].bank_deg = b->value; }, true);
        }
    } else if (const auto* s = std::get_if<profile::Action::Smooth>(&action->kind)) {
        std::optional<size_t> first, last;
        for (const profile::Handle& e : t.handles) {
            if (e.s < s->from_m || e.s > s->to_m) continue;
            first = std::min(first.value_or(e.point), e.point);
            last = std::max(last.value_or(e.point), e.point);
        }
        if (first)
            edit([&](doc::Doc& d) {
                doc::Road& r = d.roads[road];
                profile::smooth_heights(r.points, *first, *last, r.closed);
            });
    } else if (const auto* l = std::get_if<profile::Action::LookAt>(&action->kind)) {
        if (!t.samples.empty()) {
            camera.target = t.samples[profile::sample_at(t, l->at_m)].pos;
            camera.distance = std::min(camera.distance, kLookDistance_m);
        }
    } else if (std::holds_alternative<profile::Action::DragEnd>(action->kind)) {
        gesture({false, false, true}, [](doc::Doc&) {});
    }
    profile_samples = std::move(t.samples);
}

}  // namespace app
