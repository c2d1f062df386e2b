// The sketch-road tool: a primary drag over the ground draws a stroke that
// becomes the selected road when the drag ends.
#include "app/app.hpp"

namespace app {

void App::sketch_tool() {
    const Input& in = view.in;
    if (in.drag(Button::Primary) && in.down[size_t(Button::Primary)] && in.interact)
        if (const auto hit = ground_pick(*in.interact))
            if (stroke.empty() || num::distance(*hit, stroke.back()) > 0.5f) stroke.push_back(*hit);
    if (!in.drag_stopped[size_t(Button::Primary)]) return;
    const std::vector<Vec3> taken = std::move(stroke);
    stroke.clear();
    if (const auto fit = road::fit_stroke(taken))
        apply_stroke(*fit);
    else
        status = "Sketch a longer stroke (at least 20 m).";
}

}  // namespace app
