// The 3D viewport in the central panel.
#include "app/app.hpp"
#include "app/painter.hpp"

#include <imgui.h>

#include <array>

namespace app {

// slot: the renderer and the viewport tools fill this in. Until then it
// senses input over the whole area and paints the sky gradient the renderer
// draws behind the scene.
void App::viewport() {
    const ImVec2 a = ImGui::GetWindowPos();
    const ImVec2 s = ImGui::GetWindowSize();
    const Rect rect{{a.x, a.y}, {a.x + s.x, a.y + s.y}};
    read_input("##viewport", rect, view_memory, consumed);
    DrawListPainter painter(ImGui::GetWindowDrawList());
    const std::array<Pt, 4> corners = {rect.min, Pt{rect.max.x, rect.min.y}, Pt{rect.min.x, rect.max.y},
                                       rect.max};
    const std::array<uint32_t, 6> tris = {0, 1, 2, 1, 3, 2};
    const Color top{107, 153, 216, 255}, bottom{188, 209, 229, 255};
    const std::array<Color, 4> colors = {top, top, bottom, bottom};
    painter.triangles(corners, tris, colors);
}

}  // namespace app
