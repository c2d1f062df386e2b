// Edit transactions: every user change is one undo step followed by a scene
// rebuild; a gesture (drag, typed field) is at most one.
#include "app/app.hpp"

#include <imgui.h>

namespace app {

Gesture item_gesture(bool changed) {
    return {ImGui::IsItemActivated(), changed, ImGui::IsItemDeactivated()};
}

void App::edit(const std::function<void(doc::Doc&)>& change) {
    history.push(doc);
    change(doc);
    export_error.reset();
    rebuild_scene();
}

void App::gesture(Gesture g, const std::function<void(doc::Doc&)>& write, bool keep_export_error) {
    if (g.activated) panel_snapshot = doc;
    if (g.changed) {
        // note: a change without a snapshot (the gesture began before an undo
        // dropped it, or the widget changed without being activated) takes
        // one first, so the change is still one undo step.
        if (!panel_snapshot) panel_snapshot = doc;
        write(doc);
        if (!keep_export_error) export_error.reset();
        rebuild_scene();
    }
    if (g.deactivated && panel_snapshot) {
        doc::Doc before = std::move(*panel_snapshot);
        panel_snapshot.reset();
        history.push_if_changed(std::move(before), doc);
    }
}

}  // namespace app
