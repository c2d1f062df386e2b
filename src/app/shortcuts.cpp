// The editor's keyboard shortcuts. Each is handled here only; a matched
// press is taken, so no later test in the frame sees it.
#include "app/app.hpp"

#include <imgui.h>

namespace app {

void App::shortcuts() {
    const ImGuiIO& io = ImGui::GetIO();
    // The platform's command key: Command on macOS, Ctrl elsewhere.
    const bool command = io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl;
    // A press of `k` with the command key (extra Shift or Alt allowed), taken once.
    auto take = [&](int k, bool repeat) {
        if (!command || consumed.has(k) || !ImGui::IsKeyPressed(k, repeat)) return false;
        consumed.add(k);
        return true;
    };
    if (!io.WantTextInput) {
        // Redo first, so Command+Shift+Z never also undoes.
        if (io.KeyShift && take(key::Z, true)) redo();
        if (take(key::Z, true)) undo();
    }
    if (take(key::S, false)) save(false);
}

}  // namespace app
