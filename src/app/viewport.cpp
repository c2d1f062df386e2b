// The 3D viewport in the central panel: one pass of camera input, keys,
// the active tool, the scene and the overlays, in a fixed order.
#include "app/app.hpp"
#include "app/overlays.hpp"
#include "render/renderer.hpp"

#include <imgui.h>

namespace app {

void App::viewport() {
    // 1. All the space the central area offers senses clicks and drags.
    const ImVec2 a = ImGui::GetWindowPos();
    const ImVec2 s = ImGui::GetWindowSize();
    const Rect rect{{a.x, a.y}, {a.x + s.x, a.y + s.y}};
    const Input in = read_input("##viewport", rect, view_memory, consumed);
    ImDrawList* list = ImGui::GetWindowDrawList();
    DrawListPainter painter(list);
    viewport_frame(in, painter, [&] {
        render::paint(ctx.gpu, list, camera_rect(rect), view.view_proj, camera.eye(), scene, std::nullopt,
                      show_grid);
    });
}

void App::viewport_frame(const Input& in, Painter& painter, const std::function<void()>& paint_scene) {
    // 1. The frame values.
    view.in = in;
    view.aspect = render::camera::aspect(in.rect.width(), in.rect.height());
    view.ready = terrain_ready();

    // 2-4. Camera input, the hovered profile position, the target on the ground.
    camera_input(in);
    hover_s.reset();
    if (!profile_samples.empty() && in.hover)
        if (const auto hit = ground_pick(*in.hover)) hover_s = profile_hover(profile_samples, *hit);
    settle_camera(camera, *sculpted, {drawn_ground.get(), built_samples});

    // 5. Keys, unless a text field takes them.
    if (!in.text_focus) viewport_keys(in);

    // 6. What the tools pick from.
    // note: the near plane keeps clear of a hillside close before the eye;
    // of the ground as it is after the keys, which may have rebuilt it.
    view.near = near_plane(camera, view.aspect, *sculpted, {drawn_ground.get(), built_samples});
    view.view_proj = camera.view_proj(view.aspect, view.near);
    const render::camera::Rect cam_rect = camera_rect(in.rect);
    view.point_handles.clear();
    if (selected_road < doc.roads.size())
        for (const doc::CtrlPt& p : doc.roads[selected_road].points)
            view.point_handles.push_back(render::camera::to_screen_or_far(view.view_proj, p.pos, cam_rect));
    view.prop_handles.clear();
    for (const doc::Prop& p : doc.props)
        view.prop_handles.push_back(render::camera::to_screen_or_far(view.view_proj, p.pos, cam_rect));
    view.way_runs.resize(ways.size());
    for (size_t w = 0; w < ways.size(); ++w)
        way_runs(view.view_proj, in.rect, *sculpted, ways[w].piece, view.way_runs[w]);
    view.hovered_way.reset();
    if (tool == Tool::PickRoads && in.hover)
        view.hovered_way = nearest_way(view.way_runs, *in.hover, kWayPick);

    // 7. Another tool drops a half-drawn stroke.
    if (tool != Tool::SketchRoad) stroke.clear();

    // 8. The active tool, unless the prop gizmo holds the pointer.
    if (!prop_transform_active()) {
        switch (tool) {
            case Tool::Select:
                select_tool();
                break;
            case Tool::PlacePoints:
                place_points_tool();
                break;
            case Tool::PickRoads:
                pick_roads_tool();
                break;
            case Tool::SketchRoad:
                sketch_tool();
                break;
            case Tool::PlaceProps:
            case Tool::Sculpt:
            case Tool::PaintGround:
            case Tool::PaintTrees:
                scenery_tool();
                break;
        }
    }
    // note: any drag end ends a point drag, in whichever tool it ends.
    if (in.drag_stopped[size_t(Button::Primary)]) point_drag = false;

    // 9. The scene.
    if (paint_scene) paint_scene();

    // 10. Overlays, the prop gizmo and the brush ring.
    Overlay o;
    o.rect = in.rect;
    o.view_proj = view.view_proj;
    o.ways = ways;
    o.way_runs = view.way_runs;
    o.picked = picked;
    o.hovered_way = view.hovered_way;
    o.hover = in.hover;
    o.centrelines = built_samples;
    o.racing_line = racing_line;
    o.markers = markers;
    o.stroke = stroke;
    o.point_handles = view.point_handles;
    o.prop_handles = view.prop_handles;
    o.selected_point = selected_point;
    o.selected_prop = selected_prop;
    draw_overlays(painter, o);
    gizmo_overlay(painter);
    const bool brushing = tool == Tool::Sculpt || tool == Tool::PaintGround || tool == Tool::PaintTrees;
    if (brushing && in.hover)
        if (const auto hit = ground_pick(*in.hover))
            draw_brush_ring(painter, view.view_proj, in.rect, *sculpted, *hit, brush.radius);
}

}  // namespace app
