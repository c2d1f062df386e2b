// The test drive's frames.
#include "app/app.hpp"

namespace app {

// slot: the drive session's frames come with the test drive.
bool App::drive_view() {
    return false;
}

}  // namespace app
