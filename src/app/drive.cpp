// The test drive: preparing it off the UI thread and its frames.
#include "app/app.hpp"

namespace app {

// slot: the drive job and session come with the test drive.
void App::start_drive() {}
void App::update_drive() {}

}  // namespace app
