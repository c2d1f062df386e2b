// The 3D viewport in the central panel.
#include "app/app.hpp"
#include "app/painter.hpp"
#include "render/renderer.hpp"

#include <imgui.h>

namespace app {

// slot: the viewport tools and overlays fill this in. Until then it senses
// input over the whole area and draws the scene from the App's camera (the
// sky gradient alone without a GPU).
void App::viewport() {
    const ImVec2 a = ImGui::GetWindowPos();
    const ImVec2 s = ImGui::GetWindowSize();
    const Rect rect{{a.x, a.y}, {a.x + s.x, a.y + s.y}};
    read_input("##viewport", rect, view_memory, consumed);
    const render::camera::Rect view{{rect.min.x, rect.min.y}, {rect.max.x, rect.max.y}};
    const render::Mat4 view_proj = camera.view_proj(render::camera::aspect(view.width(), view.height()));
    render::paint(ctx.gpu, ImGui::GetWindowDrawList(), view, view_proj, camera.eye(), scene, std::nullopt,
                  show_grid);
}

}  // namespace app
