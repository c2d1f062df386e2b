// The status line: the last message, "Retry" after a failed load and what
// the background jobs are doing.
#include "app/app.hpp"
#include "app/widgets.hpp"

#include <imgui.h>

namespace app {

// Builds one row from the app's current state. Export, loading and terrain shaping exclude one
// another in that order, while the test drive is shown independently. `next` joins each item after
// the first to the row, so it has to run just before the widget it places.
void App::status_line() {
    bool first = true;
    auto next = [&] {
        if (!first) ImGui::SameLine();
        first = false;
    };
    ImGui::AlignTextToFramePadding();
    if (!status.empty()) {
        next();
        ImGui::TextUnformatted(status.c_str());
    }
    if (failed_load) {
        next();
        if (ImGui::Button("Retry")) {
            // Copied out so that start_load's arguments do not refer into `failed_load` while it
            // runs.
            const LoadKey again = *failed_load;
            start_load(again.src, again.roads);
        }
    }
    if (export_rx) {
        next();
        widget::spinner();
        next();
        widget::weak("Exporting…");
    } else if (load_rx) {
        next();
        widget::spinner();
        next();
        widget::weak("Loading elevation and roads…");
    } else if (terrain_rx) {
        next();
        widget::weak("Shaping terrain…");
    }
    if (drive_rx) {
        next();
        widget::spinner();
        next();
        widget::weak("Preparing test drive…");
    }
}

}  // namespace app
