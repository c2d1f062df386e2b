// The brush tools of the viewport (sculpt, paint ground, paint trees): one
// dab per frame of a drag on the ground, the whole drag one undo step.
#include "app/app.hpp"
#include "app/view.hpp"

#include "ground.hpp"
#include "trees.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>

namespace app {
namespace {

// Longest time one dab stands for, seconds: a slow frame is not a huge dab.
constexpr float kMaxDab = 0.1f;

// The ground under `p` in this input's rectangle (the tools also run
// outside a viewport frame, from their own input).
std::optional<Vec3> pick(const App& a, const Input& in, Pt p) {
    if (!a.terrain_ready() || !a.sculpted) return std::nullopt;
    return ground_pick(a.camera, *a.sculpted, in.rect, p);
}

bool is_brush(Tool t) {
    return t == Tool::Sculpt || t == Tool::PaintGround || t == Tool::PaintTrees;
}

void brush_gesture(App& a, const Input& in) {
    const size_t p = size_t(Button::Primary);
    std::optional<Vec3> dab;
    if (in.hover) dab = pick(a, in, *in.hover);
    if (in.drag_started[p] && in.down[p]) {
        a.drag_snapshot = a.doc;
        if (a.tool == Tool::Sculpt) {
            // note: a drag that starts over the sky takes Flatten's target at
            // its first dab on the ground, not 0.
            a.brush.target = dab ? dab->y : 0;
            a.brush_target_pending = !dab;
        }
    }
    if (in.dragging[p] && in.down[p] && a.drag_snapshot && dab) {
        const float amount = in.dt > 0 ? std::min(in.dt, kMaxDab) : 0.0f;
        switch (a.tool) {
            case Tool::Sculpt:
                if (a.brush_target_pending) {
                    a.brush.target = dab->y;
                    a.brush_target_pending = false;
                }
                a.sculpt_dab(*dab, amount);
                a.export_error.reset();
                break;
            case Tool::PaintGround:
                a.paint_dab(*dab, amount);
                a.export_error.reset();
                break;
            case Tool::PaintTrees:
                a.forest_dab(*dab, in.shift, amount);  // tree painting leaves the export error
                break;
            default:
                break;
        }
        a.ctx.repaint(std::chrono::milliseconds(0));
    }
    // note: a release in a frame the drag did not report as stopped (the
    // button went up outside the toolkit's drag) still ends the gesture.
    if ((in.drag_stopped[p] || !in.down[p]) && a.drag_snapshot) {
        doc::Doc before = std::move(*a.drag_snapshot);
        a.drag_snapshot.reset();
        a.brush_target_pending = false;
        a.history.push_if_changed(std::move(before), a.doc);
    }
}

}  // namespace

void App::prop_tools(const Input& in) {
    if (tool == Tool::PlaceProps) {
        if (in.clicked && in.interact)
            if (const std::optional<Vec3> hit = pick(*this, in, *in.interact)) place_prop(*hit);
        return;
    }
    if (is_brush(tool)) brush_gesture(*this, in);
}

void App::sculpt_dab(Vec3 at, float amount) {
    assert(base);
    // Grids are shared copy-on-write and noticed by identity: every dab
    // writes a new one, so a snapshot or a running job keeps its cells.
    std::shared_ptr<grid::Sculpt> g =
        doc.sculpt && doc.sculpt->same_cells(*base)
            ? std::make_shared<grid::Sculpt>(*doc.sculpt)
            : std::make_shared<grid::Sculpt>(grid::Sculpt::matching(*base, 0.0f));  // old offsets dropped
    sculpt::apply(*g, *base, brush, at.x, at.z, amount);
    doc.sculpt = std::move(g);
}

void App::paint_dab(Vec3 at, float amount) {
    assert(sculpted);
    std::shared_ptr<grid::GroundPaint> g =
        doc.paint && doc.paint->same_cells(*sculpted)
            ? std::make_shared<grid::GroundPaint>(*doc.paint)
            // none: the slope default; cells off the terrain: the old paint resampled
            : std::make_shared<grid::GroundPaint>(ground::weights(*sculpted, doc.paint.get()));
    ground::paint_dab(*g, int(std::min<uint32_t>(paint_layer, 3)), at.x, at.z, brush.radius, brush.strength,
                      amount);
    doc.paint = std::move(g);
}

void App::forest_dab(Vec3 at, bool erase, float amount) {
    assert(sculpted);
    std::shared_ptr<grid::TreeDensity> g =
        doc.tree_density && doc.tree_density->same_cells(*sculpted)
            ? std::make_shared<grid::TreeDensity>(*doc.tree_density)
            : std::make_shared<grid::TreeDensity>(grid::TreeDensity::matching(*sculpted, 0));
    const uint8_t value =
        erase ? 0 : uint8_t(num::clamp(num::nint<int>(tree_paint_density / 250 * 255), 0, 255));
    trees::forest_dab(*g, value, {at.x, at.z}, brush.radius, brush.strength, amount);
    doc.tree_density = std::move(g);
}

}  // namespace app
