// The real-place picker window.
#include "app/app.hpp"

namespace app {

// slot: comes with the real-place picker.
void App::picker_window() {}

}  // namespace app
