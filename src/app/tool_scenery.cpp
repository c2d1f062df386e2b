// The viewport's scenery tools: placing props and their transform gizmo,
// sculpting, ground paint and tree paint.
#include "app/app.hpp"

namespace app {

// slot: the prop gizmo comes with the scenery tools.
bool App::prop_transform_active() const {
    return selected_prop && gizmo_drag;
}

// slot: place props, sculpt, paint ground and paint trees.
void App::scenery_tool() {}

// slot: the gizmo of the selected prop, drawn over the overlays.
void App::gizmo_overlay(Painter&) {}

}  // namespace app
