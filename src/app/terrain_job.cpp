// The terrain job: the terrain fitted to the roads, its ground material and
// the forest, shaped off the UI thread.
#include "app/app.hpp"

namespace app {

// slot: the terrain job comes with the background jobs.
void App::update_terrain() {}
void App::start_terrain() {}

}  // namespace app
