// The per-frame update: the jobs, the shortcuts, the terrain and the panels,
// in a fixed order, so panels drawn later see the effects of earlier steps.
#include "app/app.hpp"
#include "app/panels.hpp"

#include <imgui.h>

#include <chrono>

namespace app {
namespace {

// How soon a frame is asked for again while a load or export job runs.
constexpr auto kJobPoll = std::chrono::milliseconds(100);

}  // namespace

void App::ui() {
    consumed.clear();
    const ImGuiIO& io = ImGui::GetIO();
    const Rect screen{{0, 0}, {io.DisplaySize.x, io.DisplaySize.y}};

    // 1-2. The drive job, then a running test drive takes the whole window.
    if (drive_rx || test_drive) watch_drive_keys();
    update_drive();
    if (test_drive) {
        panel::begin_central("drive", screen);
        const bool on = drive_view();
        panel::end();
        if (!on) {
            test_drive.reset();
            audio.reset();
        }
        return;
    }

    // 3-4. Undo, redo and save.
    shortcuts();

    // 5. The menu bar.
    Rect free = screen;
    float menu_h = std::max(20.0f, ImGui::GetFrameHeight());
    panel::begin("menu", panel::Side::Top, menu_h, free,
                 {.min_size = 20, .padding = {0, 0}, .menu_bar = true});
    menu_bar();
    panel::end();

    // 6-7. The load job and the reload rule.
    update_load();
    if (load_rx) ctx.repaint(kJobPoll);
    if (!load_rx && !failed_load && !(doc.terrain == loaded)) start_load(doc.terrain, false);

    // 8-10. Grid changes, the terrain job's result and the terrain refresh.
    watch_grids();
    update_terrain();
    refresh_terrain();

    // 11. The export job.
    update_export();
    if (export_rx) ctx.repaint(kJobPoll);

    // 12-16. The panels and the viewport.
    float status_h = std::max(20.0f, ImGui::GetFrameHeight() + 4.0f);
    panel::begin("status", panel::Side::Bottom, status_h, free, {.min_size = 20, .padding = {8, 2}});
    status_line();
    panel::end();

    picker_window();

    panel::begin("side", panel::Side::Left, panels.side_w, free, {.min_size = 96, .resizable = true});
    side_bar();
    panel::end();

    const bool profile_shown =
        show_profile && selected_road < doc.roads.size() && doc.roads[selected_road].points.size() >= 2;
    if (profile_shown) {
        panel::begin("profile", panel::Side::Bottom, panels.profile_h, free,
                     {.min_size = 20, .resizable = true});
        profile_panel();
        panel::end();
    } else {
        profile_samples.clear();
    }

    panel::begin_central("viewport", free);
    viewport();
    panel::end();
}

}  // namespace app
