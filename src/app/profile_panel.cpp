// The profile panel: the selected road's lengthwise profile and its edits.
#include "app/app.hpp"

namespace app {

// slot: comes with the profile editor.
void App::profile_panel() {}

}  // namespace app
