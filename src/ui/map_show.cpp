// Drawing the map into the current ImGui window.
#include "ui/map.hpp"

#include <imgui.h>

namespace ui::map {

void show(TileSource& source, Memory& memory, LonLat followed, app::Pt size, const Overlay& overlay) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##map", {size.x, size.y});
    const ImGuiIO& io = ImGui::GetIO();
    LonLat centre = memory.detached().value_or(followed);
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f) &&
        (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)) {
        memory.drag(centre, {io.MouseDelta.x, io.MouseDelta.y});
        centre = *memory.detached();
    }
    if (ImGui::IsItemHovered() && io.MouseWheel != 0)
        memory.set_zoom(memory.zoom() + (io.MouseWheel > 0 ? 1 : -1));

    const app::Rect rect{{at.x, at.y}, {at.x + size.x, at.y + size.y}};
    const Projector proj(centre, memory.zoom(), rect);
    const std::vector<Placed> tiles = visible_tiles(proj);
    std::vector<TileId> ids;
    ids.reserve(tiles.size());
    for (const Placed& t : tiles) ids.push_back(t.id);
    source.request(ids);

    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRect(at, {rect.max.x, rect.max.y}, true);
    list->AddRectFilled(at, {rect.max.x, rect.max.y}, IM_COL32(200, 200, 196, 255));
    for (const Placed& t : tiles)
        if (app::GuiTexturePtr tex = source.texture(t.id))
            list->AddImage(tex->id, {t.rect.min.x, t.rect.min.y}, {t.rect.max.x, t.rect.max.y});
    if (overlay) {
        app::DrawListPainter painter(list);
        overlay(proj, memory.zoom(), painter);
    }
    list->PopClipRect();
}

}  // namespace ui::map
