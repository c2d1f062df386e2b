// Drawing the map into the current ImGui window.
#include "ui/map.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string>

namespace ui::map {

void show(TileSource& source, Memory& memory, LonLat followed, app::Pt size, const Overlay& overlay) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The button reserves the map's area and must come before the item queries below, which refer
    // to the last item submitted.
    ImGui::InvisibleButton("##map", {size.x, size.y});
    const ImGuiIO& io = ImGui::GetIO();
    LonLat centre = memory.detached().value_or(followed);
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f) &&
        (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)) {
        // Starting from the centre now shown, the first drag leaves the followed position without
        // a jump. The result is read back because drag() clamps and wraps it.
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
    // This must precede the texture() calls: it uploads finished tiles, so they show in this same
    // frame. A drag, zoom or newly followed position counts as movement and skips the retry
    // pauses.
    source.request(ids, memory.shown(centre));

    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRect(at, {rect.max.x, rect.max.y}, true);
    list->AddRectFilled(at, {rect.max.x, rect.max.y}, IM_COL32(200, 200, 196, 255));
    // The draw list keeps just the id, while `tex` ends with each pass. The source's own entry
    // keeps the texture alive for rendering, since eviction happens only inside request(). Tiles
    // not ready leave the grey background visible.
    for (const Placed& t : tiles)
        if (app::GuiTexturePtr tex = source.texture(t.id))
            list->AddImage(tex->id, {t.rect.min.x, t.rect.min.y}, {t.rect.max.x, t.rect.max.y});
    if (overlay) {
        app::DrawListPainter painter(list);
        overlay(proj, memory.zoom(), painter);
    }
    if (const auto why = trouble(source, tiles)) {
        // note: over the tiles, so a map without any still tells why.
        const std::string text = "Map tiles could not be loaded: " + *why;
        ImFont* font = ImGui::GetFont();
        // A width of 400 wraps at 352; the minimum of 1 matters because ImGui takes a wrap width
        // of 0 as no wrapping.
        const float pad = 8, wrap = std::max(size.x - 6 * pad, 1.0f);
        // Measured with the same font, size and wrap width as the drawing below, or the box would
        // not fit the text.
        const ImVec2 box = font->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, wrap, text.c_str());
        const ImVec2 mid{(rect.min.x + rect.max.x) / 2, (rect.min.y + rect.max.y) / 2};
        const ImVec2 at_text{mid.x - box.x / 2, mid.y - box.y / 2};
        list->AddRectFilled({at_text.x - pad, at_text.y - pad},
                            {at_text.x + box.x + pad, at_text.y + box.y + pad}, IM_COL32(40, 40, 40, 220),
                            4.0f);
        list->AddText(font, ImGui::GetFontSize(), at_text, IM_COL32(255, 255, 255, 255), text.c_str(),
                      nullptr, wrap);
    }
    list->PopClipRect();
}

}  // namespace ui::map
