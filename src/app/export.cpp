// Exporting the track: the checks before, the export job and its message.
#include "app/app.hpp"

namespace app {

// slot: the export comes with the document commands.
void App::export_(bool) {}
void App::update_export() {}

}  // namespace app
