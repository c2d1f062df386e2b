// The pick-roads tool: a click on a real-world way adds it to the picked
// list, or takes it out again.
#include "app/app.hpp"

#include <algorithm>

namespace app {

void App::pick_roads_tool() {
    if (!view.in.clicked || !view.hovered_way) return;
    const size_t w = *view.hovered_way;
    const auto it = std::find(picked.begin(), picked.end(), w);
    if (it != picked.end())
        picked.erase(it);
    else
        picked.push_back(w);
}

}  // namespace app
