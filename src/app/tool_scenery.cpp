// The viewport's scenery tools: placing props and their transform gizmo,
// sculpting, ground paint and tree paint.
#include "app/app.hpp"

namespace app {

bool App::prop_transform_active() const {
    return gizmo_busy();
}

void App::scenery_tool() {
    prop_tools(view.in);
}

void App::gizmo_overlay(Painter& painter) {
    prop_gizmo(view.in, painter);
}

}  // namespace app
