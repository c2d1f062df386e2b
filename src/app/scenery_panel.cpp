// The Scenery tab.
#include "app/app.hpp"

namespace app {

// slot: the trees, props and billboards come with the scenery tools.
void App::scenery_panel() {}

}  // namespace app
