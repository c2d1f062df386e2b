// The pick-roads tool: a click on a real-world way adds it to the picked
// list, or takes it out again.
#include "app/app.hpp"

#include <algorithm>

namespace app {

void App::pick_roads_tool() {
    if (!view.in.clicked || !view.hovered_way) return;
    toggle_picked(picked, *view.hovered_way);
}

}  // namespace app
