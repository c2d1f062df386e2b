// The Terrain tab.
#include "app/app.hpp"

namespace app {

// slot: the sculpt and ground-paint content comes with the terrain tools.
void App::terrain_panel() {}

}  // namespace app
