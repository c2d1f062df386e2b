#pragma once
// The application state: the one object that owns the document, its undo
// history, everything derived from it, the background job channels and the
// editor settings. The window owns one App and calls `ui` once per frame;
// everything else in the editor is a method of App or a function it calls.
#include "app/channel.hpp"
#include "app/context.hpp"
#include "app/gizmo.hpp"
#include "app/input.hpp"
#include "app/keys.hpp"
#include "app/messages.hpp"
#include "app/picker_state.hpp"
#include "app/profile_chart.hpp"
#include "app/style.hpp"
#include "app/tool.hpp"
#include "app/view.hpp"

#include "bridge.hpp"
#include "checks.hpp"
#include "doc.hpp"
#include "export/kn5.hpp"
#include "geo/osm.hpp"
#include "grid.hpp"
#include "lap.hpp"
#include "props.hpp"
#include "render/camera.hpp"
#include "render/scene.hpp"
#include "road.hpp"
#include "sculpt.hpp"
#include "terrain.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drive {
class Session;
struct CarVisual;
namespace audio {
class Audio;
}
}  // namespace drive

namespace app {

// A loaded real-world way with one piece of it clipped to the loaded square.
struct WayPiece {
    geo::osm::Way way;
    std::vector<Vec2> piece;  // map-frame points (x, z)
    bool operator==(const WayPiece&) const = default;
};

// A real-place load as asked for: the terrain source and whether roads came too.
struct LoadKey {
    doc::TerrainSrc src{};
    bool roads = false;
    bool operator==(const LoadKey&) const = default;
};

// One widget's gesture in a frame (see App::gesture).
struct Gesture {
    bool activated = false;    // the drag started or the field gained focus
    bool changed = false;      // the widget changed its value
    bool deactivated = false;  // the drag stopped or the field lost focus
};
// The last drawn ImGui item's gesture; `changed` is what the widget returned.
Gesture item_gesture(bool changed);

// Sizes of the resizable panels, kept while the program runs.
struct PanelSizes {
    float side_w = 250;     // "side", at least 96
    float profile_h = 210;  // "profile", at least 20
};

// The flat heightfield of a new program or a flat terrain source: 513 × 513
// nodes 3.90625 m apart (2000 m across) from (-1000, -1000), every height 0.
terrain::Heightfield flat_terrain();

// The camera placement of a `--look` value "x,z,distance,yaw,pitch": the
// five numbers when exactly five comma-separated pieces parse as finite
// 32-bit floats (white space trimmed; pieces that do not parse are skipped),
// else none.
std::optional<std::array<float, 5>> parse_look(std::string_view value);

// The scene meshes of placed props: each one's mesh and material, no view
// range, no gloss or metalness, opacity 1, no ground grid.
std::vector<render::SceneMesh> scene_meshes(const std::vector<props::SceneryMesh>& meshes);

// One point of the racing line: world position and target speed (m/s).
struct LinePoint {
    Vec3 pos{};
    float speed = 0;
    bool operator==(const LinePoint&) const = default;
};

// The translucent overlay over the road stretches a lap skips: per skipped
// span (road, first sample, last sample) the segments first .. last - 1 of
// that road's samples, swept as a flat band of the road's width 0.08 m above
// the centreline. Spans of roads without two samples add nothing.
mesh::Mesh unused_overlay(const std::vector<std::vector<road::Sample>>& samples,
                          const std::vector<lap::Skip>& skipped);

// The picking rule: a picked index is taken out (the others keep their
// order), any other is appended.
void toggle_picked(std::vector<size_t>& picked, size_t way);

// The display label of a prop kind key: the catalogue label of a built-in
// kind, else the last component of the key as a file path (invalid UTF-8
// replaced), else the key itself.
std::string file_label(std::string_view key);

struct RebuildCache;

struct App {
    // Builds the initial state (the first rebuild included) and applies the
    // command line: `--look x,z,distance,yaw,pitch` and project files.
    App(Context context, const std::vector<std::string>& args);
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    // ---------------------------------------------------------------- the field table
    doc::Doc doc{};                                        // the edited document
    doc::History history;                                  // undo and redo
    std::shared_ptr<const render::Scene> scene;            // what the viewport draws; replaced whole
    std::optional<std::filesystem::path> path;             // the document's project file
    std::string status;                                    // the status line; the last message wins
    std::string name_buf;                                  // edit buffer of the track name
    std::string tags_buf;                                  // edit buffer of the tags, joined with ", "
    std::optional<std::string> export_error;               // the last export refusal or failure
    std::optional<doc::Doc> panel_snapshot;                // snapshot of a side-panel or profile gesture
    std::shared_ptr<const terrain::Heightfield> base;      // flat or loaded from a real place
    std::shared_ptr<const terrain::Heightfield> sculpted;  // base with the sculpt grid applied
    // The grids last seen by the change detection; they never keep a grid alive.
    std::weak_ptr<const grid::Sculpt> seen_sculpt;
    std::weak_ptr<const grid::GroundPaint> seen_paint;
    std::weak_ptr<const grid::TreeDensity> seen_density;
    std::optional<render::Layer> terrain_layer;         // the terrain mesh in the scene
    // The terrain that mesh shows (conformed to the roads); none: the sculpted one.
    std::shared_ptr<const terrain::Heightfield> drawn_ground;
    std::optional<render::Layer> trees_layer;           // the forest tiles in the scene
    std::optional<Receiver<TerrainResult>> terrain_rx;  // while a terrain job runs
    std::vector<WayPiece> ways;                         // loaded real-world roads
    std::vector<size_t> picked;                         // indices into ways, in click order
    std::optional<Receiver<LoadResult>> load_rx;        // while a load job runs
    Picker picker;                                      // the real-place picker window
    std::vector<export_::kn5::Dummy> markers;           // gameplay markers of the last rebuild
    props::Library library;                             // model cache of the prop kinds in use
    std::string prop_kind = "gen/grandstand";           // what the place-props tool places
    gizmo::State gizmo;                                 // the prop transform gizmo
    std::vector<Vec3> stroke;                           // the sketch stroke being drawn
    std::optional<doc::Doc> drag_snapshot;              // snapshot of a viewport brush drag
    std::optional<Receiver<ExportResult>> export_rx;    // while an export job runs
    std::vector<checks::Issue> issues;                  // checks of the last rebuild
    std::vector<doc::Road> built_roads;                 // as-built roads of the last rebuild
    std::vector<std::vector<road::Sample>> built_samples;  // their samples at 1 m, one list per road
    std::vector<bridge::Crossing> crossings;            // crossings of the last rebuild
    std::vector<doc::Prop> built_props;                 // as-built props: placed and automatic
    std::vector<road::Sample> profile_samples;          // the profile panel's road; empty while hidden
    std::vector<LinePoint> racing_line;                 // of the last rebuild, empty unless shown
    std::unique_ptr<RebuildCache> rebuild_cache;        // pieces of the last rebuild by content key
    std::map<std::string, GuiTexturePtr, std::less<>> thumbnails;  // asset key, or "img_{}" with an image id
    std::shared_ptr<drive::Session> test_drive;         // the running test drive, if any
    std::optional<Receiver<DriveResult>> drive_rx;      // while a drive job runs
    std::optional<std::filesystem::path> drive_car_path;  // the car the running drive job loads
    std::shared_ptr<const drive::CarVisual> car;        // the car of the last drive job, reused
    std::optional<std::filesystem::path> car_path;      // chosen car; none = the built-in car
    std::shared_ptr<drive::audio::Audio> audio;         // sound of the running test drive, if any
    std::optional<size_t> selected_point;               // of the selected road
    std::optional<size_t> selected_prop;
    LoadKey last_load{};                 // the last real-place load started
    profile::ChartState chart;           // the profile chart's state
    std::optional<LoadKey> failed_load;  // offers "Retry"; stops the automatic reload
    Instant last_preview{};              // the last quick terrain preview
    sculpt::Brush brush{};               // radius 30, strength 3, target 0, Raise
    bool brush_target_pending = false;   // Flatten takes its target at the drag's first dab
    doc::TerrainSrc loaded{};            // source of the installed base heightfield
    std::optional<float> hover_s;        // distance along the profile road under the pointer
    Camera camera{};                     // target (0, 0, 0), yaw 0.8, pitch 0.6, 300 m
    size_t selected_road = 0;
    uint32_t paint_layer = 1;       // ground layer 0..3 the paint tool paints
    uint64_t terrain_gen = 0;       // the terrain generation
    size_t selected_layout = 0;     // clamped by every rebuild
    float tree_paint_density = 80;  // trees per hectare the tree painter aims at
    bool point_drag = false;        // a control point is being dragged
    bool terrain_dirty = true;      // terrain and tree layers must be rebuilt
    bool gizmo_drag = false;        // the selected prop is being moved with the gizmo
    bool show_profile = true;       // View menu "Elevation profile"
    bool show_grid = true;          // View menu "Ground grid"
    bool show_racing_line = false;  // View menu "Racing line"
    Tab tab = Tab::Track;           // active side-panel tab
    Tool tool = Tool::PlacePoints;  // active viewport tool

    // ---------------------------------------------------------------- surroundings and frame scratch
    Context ctx;
    PanelSizes panels;
    key::Set consumed;        // keys taken by a shortcut this frame (cleared by ui)
    InputMemory view_memory;  // the viewport's drag state between frames
    ViewFrame view;           // the viewport's values of this frame (lists reused)
    InputMemory drive_memory;  // the test drive's drag state between frames
    key::Set drive_keys;       // drive keys pressed since the test drive was asked for
    InputMemory profile_memory;  // the profile chart's drag state between frames

    // ---------------------------------------------------------------- the frame
    // One frame in the current ImGui context, in the fixed order of its steps.
    void ui();

    // ---------------------------------------------------------------- scene rebuild
    // Recomputes everything derived from the document and publishes a new
    // scene (static version + 1); marks the terrain out of date.
    void rebuild_scene();
    // A new scene with the same static meshes and the current layers.
    void publish_layers();

    // ---------------------------------------------------------------- edit transactions
    // Immediate edit: push a copy, apply `change`, clear the export error, rebuild.
    void edit(const std::function<void(doc::Doc&)>& change);
    // Gesture edit of a panel widget bound to the document: on activation the
    // panel snapshot is taken; on a change `write` applies the widget's value
    // (the export error is cleared unless `keep_export_error`) and the scene is
    // rebuilt; on deactivation the snapshot goes onto the history when the
    // document differs from it.
    void gesture(Gesture g, const std::function<void(doc::Doc&)>& write, bool keep_export_error = false);

    // ---------------------------------------------------------------- document commands
    // File "New": the default document as one undo step; the path is forgotten.
    void new_doc();
    // File "Open…": the open dialog, then open_path; cancelled changes nothing.
    void open();
    // Opens a project file: replaces the document and empties the history, or
    // reports "Could not open {}: {}".
    void open_path(const std::filesystem::path& p);
    // Saves to the project path, asking for one when there is none or `save_as`.
    void save(bool save_as);
    // Replaces the document and resets the per-document state (buffers,
    // selections, snapshot, running load), then rebuilds.
    void set_doc(doc::Doc d);
    // Writes the name buffer into the document when it differs, then commit_tags.
    void commit_name();
    // Writes the parsed tags buffer into the document when the list differs.
    void commit_tags();
    // Undo (or redo) with the road selection kept within the new document.
    void undo();
    void redo();

    // ---------------------------------------------------------------- terrain
    // Starts loading a terrain source: a flat one is installed at once.
    void start_load(const doc::TerrainSrc& src, bool roads);
    // Installs a new base heightfield (a new terrain generation).
    void set_terrain(terrain::Heightfield hf);
    // The quick terrain preview of a viewport drag: the sculpted terrain
    // without road conforming; the tree layer is left alone.
    void quick_preview();
    // Whether the loaded terrain matches the document's terrain source.
    bool terrain_ready() const;

    // ---------------------------------------------------------------- slots filled by the panel, tool and
    // job code
    void update_load();      // applies a polled load message
    void update_terrain();   // takes a finished terrain job's result
    void start_terrain();    // starts the terrain job
    void update_export();    // applies a polled export message
    void export_(bool zip);  // checks, asks for a destination and starts the export job
    void start_drive();      // starts preparing a test drive
    void update_drive();     // applies a polled drive message
    // The test drive's frame inside the central panel; false once it is over.
    bool drive_view();
    void menu_bar();       // inside the "menu" panel
    void picker_window();  // the real-place picker, while open
    void side_bar();       // inside the "side" panel: tabs and the active tab
    void profile_panel();  // inside the "profile" panel
    void viewport();       // inside the central panel

    // ---------------------------------------------------------------- real-world roads
    // The picked pieces, in order, become the only road (no bridges or
    // shortcuts) as one undo step; only while can_create_track().
    void create_track_from_picked();
    // Something is picked, no load runs and the ways came from the document's place.
    bool can_create_track() const;
    // The Track tab's "Create track" and "Clear" row under the picked count.
    void real_roads_buttons();

    // ---------------------------------------------------------------- side panel
    void side_panel();     // the Track tab
    void terrain_panel();  // the Terrain tab
    void scenery_panel();  // the Scenery tab
    // The texture picker of ("id", index): the asset key chosen in this
    // frame when it differs from `current`.
    std::optional<std::string> tex_picker(std::string_view id, uint32_t index, std::string_view current,
                                          std::span<const uint8_t> categories);
    // The 40 × 40 thumbnail of an asset key, made and cached on first use.
    GuiTexturePtr thumbnail(std::string_view key);
    // The Track tab's sections.
    void track_info();
    void layouts_panel();
    // The issues, one per row; "Show" puts the issue's place into `look`.
    void checks_panel(const std::vector<checks::Issue>& list, std::optional<Vec3>& look);
    void roads_panel();
    void selected_road_panel();
    // Draws `style` and writes an edit to `at` of the selected road (valid,
    // as is the point of StyleAt::Point): one undo step per click or gesture.
    void style_editor(const doc::Style& style, StyleAt at);
    void crossings_panel(const std::vector<bridge::Crossing>& list, const std::vector<doc::Road>& roads,
                         std::optional<Vec3>& look);
    // Removes road `index` (valid) as one undo step, shortcut entries kept
    // on their roads; selects road 0 and no point.
    void remove_road(size_t index);

    // ---------------------------------------------------------------- the viewport
    // One viewport frame from its input value, in the fixed order of its
    // steps: camera, keys, handles, the active tool, then `paint_scene` (the
    // 3D scene under the overlays; may be empty), then the overlays.
    void viewport_frame(const Input& in, Painter& painter, const std::function<void()>& paint_scene);
    void camera_input(const Input& in);  // pan, orbit and zoom
    // The ground under a viewport position; none unless the terrain is ready
    // (uses this frame's rectangle and the camera as it is now).
    std::optional<Vec3> ground_pick(Pt p) const;
    void viewport_keys(const Input& in);            // the tool, brush and camera keys
    void frame_roads();                             // all control points in view
    void delete_prop();                             // the selected prop, as one undo step
    void delete_point();                            // the selected control point, as one undo step
    void place_point(Vec3 hit);                     // appends to the selected road (a new one when none)
    void apply_stroke(const road::StrokeFit& fit);  // the selected road becomes the fitted stroke
    void select_tool();                             // the road tools read `view`
    void place_points_tool();
    void pick_roads_tool();
    void sketch_tool();
    // Slots of the prop, sculpt, paint and tree tools and the prop gizmo.
    bool prop_transform_active() const;  // a selected prop's gizmo has focus or is dragged
    void scenery_tool();                 // place props, sculpt, paint ground, paint trees
    void gizmo_overlay(Painter& painter);

    // ---------------------------------------------------------------- scenery tools (viewport)
    // The pointer for the place-props, sculpt, paint-ground and paint-trees
    // tools; other tools do nothing here.
    void prop_tools(const Input& in);
    // A new prop of `prop_kind` at `hit`: one undo step, selected.
    void place_prop(Vec3 hit);
    // One dab of each brush at ground point `at`, `amount` seconds.
    void sculpt_dab(Vec3 at, float amount);
    void paint_dab(Vec3 at, float amount);
    void forest_dab(Vec3 at, bool erase, float amount);
    // Whether a prop transform is in progress: the tools leave the pointer alone.
    bool gizmo_busy() const;
    // The gizmo of the selected prop, after the overlays.
    void prop_gizmo(const Input& in, Painter& painter);
    // Writes a transform reported by the gizmo into the selected prop (one
    // undo step per drag).
    void gizmo_write(const gizmo::Trs& t);

    // ---------------------------------------------------------------- Terrain and Scenery tabs
    void props_section();        // under "Props"
    void selected_prop_panel();  // the selected prop's widgets
    void billboards_panel();     // under "Billboards"
    // "Add image…": a picture file packed into the document.
    void add_image();
    // "Import glTF…": a model file loaded into the library.
    void import_gltf();

private:
    void apply_args(const std::vector<std::string>& args);
    void shortcuts();
    void watch_drive_keys();
    void watch_grids();
    void refresh_terrain();
    void status_line();
    void editor_panels();
};

}  // namespace app
