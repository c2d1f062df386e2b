// The side panel: the tab row and the active tab's content.
#include "app/app.hpp"

namespace app {

// slot: the tabs come with the side-panel code.
void App::side_bar() {}

}  // namespace app
