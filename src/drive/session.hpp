#pragma once
// One running test drive: the collision world of the as-built track, the
// car, the smoothed driver inputs, the start poses, the skid marks, the
// fixed-step clock and the three cameras. Built off the UI thread (the
// constructor), then advanced and drawn once per frame on the UI thread.
// This is the headless frame (`advance`, `frame`, `hud`); the application's
// drive view reads the keyboard and pointer into a DriveInput and draws the
// frame with the renderer and the HUD's shapes.
//
// World frame: metres, y up. Car frame: +z forward, +y up, +x to the
// driver's left.
#include "doc.hpp"
#include "drive/car_visual.hpp"
#include "drive/marks.hpp"
#include "drive/physics.hpp"
#include "drive/world.hpp"
#include "export/kn5.hpp"
#include "render/camera.hpp"
#include "render/matrix.hpp"
#include "render/scene.hpp"
#include "result.hpp"
#include "terrain.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace drive {

namespace audio {
struct Params;
}

inline constexpr size_t kMarkQuads = 16384;  // capacity of the skid-mark ring
inline constexpr double kMaxTicks = 24;      // physics steps of one frame at most (0.1 s)

enum class CameraMode : uint8_t { Chase = 0, Driver = 1, Orbit = 2 };

// A place and heading to start from.
struct Pose {
    Vec3 position{};
    Vec3 direction{0, 0, 1};
    bool operator==(const Pose&) const = default;
};

// One frame of the driver's input as plain values.
struct DriveInput {
    // Held: W or Up, S or Down, A or Left, D or Right, Space.
    bool throttle = false, brake = false, left = false, right = false, handbrake = false;
    // Pressed this frame: Escape, R, C, X.
    bool leave = false, reset = false, camera = false, traction = false;
    bool dragging = false;           // the drive area is dragged
    float drag_dx = 0, drag_dy = 0;  // pointer movement of the drag, points
    bool hovered = false;            // the pointer is over the drive area
    float scroll_y = 0;              // vertical scroll while hovered, points
};

// The camera of one frame and whether the driver asked to leave.
struct DriveView {
    Vec3 eye{}, target{};
    float fov_deg = 55;   // vertical field of view
    float near_m = 0.5f;  // near plane; the far plane is 20000 m
    bool leave = false;   // Escape this frame (the frame still ran in full)

    // Right-handed perspective (depth 0 at the near plane, 1 at the far
    // plane) times the right-handed look-at from eye to target, up +y.
    // `aspect` is width over height (render::camera::aspect).
    render::Mat4 view_proj(float aspect) const;
};

// One steering, throttle or brake control after a frame of `dt` s toward
// `target`: build-up rate `up` when |target| > |v|, else the return rate
// `down` when the target is 0 or on v's side, else `up`; per second.
float smooth(float v, float target, float up, float down, float dt);

// The head-up display as shapes, painted in order. Colours are RGBA,
// premultiplied; positions in points, y down.
struct HudItem {
    enum class Kind : uint8_t { Box, Line, Text };
    Kind kind = Kind::Box;
    render::camera::Rect rect{};  // a box; a line's ends (min to max); a text's anchor point in min
    float radius = 0;             // box corners
    float width = 0;              // line width
    float size = 0;               // font size of a text
    float anchor_x = 0;           // a text's anchor: 0 left-top, 1 right-top
    float wrap = 0;               // a text's wrap width, 0 none
    std::array<uint8_t, 4> color{};
    std::string text;
};

// What the HUD shows.
struct HudIn {
    render::camera::Rect rect{};  // the drive area
    float forward_speed = 0;      // velocity · forward, m/s
    int32_t gear = 1;
    float rpm = 0;
    bool tc_on = true;
    std::optional<std::string> credit;  // the car's credit line
    bool sound = true;                  // an audio output runs
    float help_w = 0, help_h = 0;       // the help text laid out at size 13, wrapped at 600
};

// The drive's help line (one line break).
extern const char* const kHelp;

// The HUD's shapes: the panel with speed (km/h, rounded to even), unit,
// gear ("R" in reverse), rev bar and red line; "TC off"; the help text on
// its box (neither when the laid-out help is empty); the credit; "No sound
// device" without sound.
std::vector<HudItem> hud(const HudIn& in);

class Session {
public:
    // The drive of layout `layout` of `doc` (its as-built copy) on
    // `heightfield` conformed to its roads, starting at the marker
    // "AC_START_0", else the first centreline sample, else the origin
    // facing +z. `visual` is not null. Cannot fail.
    Session(const doc::Doc& doc, uint64_t layout, const terrain::Heightfield& heightfield,
            const std::vector<export_::kn5::Dummy>& markers, std::shared_ptr<const CarVisual> visual);

    // The drive as the constructor makes it, refused before anything is
    // built when the as-built track's props make more vertices than can be
    // built: then the words of the checks and the export (props::too_many).
    static Result<std::shared_ptr<Session>> open(const doc::Doc& doc, uint64_t layout,
                                                 const terrain::Heightfield& heightfield,
                                                 const std::vector<export_::kn5::Dummy>& markers,
                                                 std::shared_ptr<const CarVisual> visual);

    world::DriveWorld world;
    physics::Car car;
    physics::Controls controls;
    std::vector<Pose> starts;  // every centreline sample of every road, at 1 m
    marks::Marks marks;
    std::shared_ptr<const CarVisual> visual;
    Pose start;          // the pose chosen at construction
    double ticks = 0;    // simulated time not yet stepped, in whole physics steps, 0..24
    uint64_t steps = 0;  // physics steps run so far
    Vec3 cam_eye{};      // chase camera, smoothed between frames
    Vec3 cam_target{};
    float orbit_yaw = 0;  // radians
    float orbit_pitch = 0.35f;
    float orbit_distance = 8;  // m
    CameraMode camera = CameraMode::Chase;

    // One frame of `frame_dt` seconds (at most 0.1 s count; not a number or
    // below 0 counts as 0): smoothing, R (reset to the nearest start, marks
    // cleared), C (next camera), X (traction control), the 240 Hz steps with
    // their skid marks, the sound parameters (when given) and the camera.
    DriveView advance(const DriveInput& input, float frame_dt, audio::Params* params);

    // One model matrix per entry of the visual's roles, in order.
    std::vector<render::Mat4> frame() const;

    // The car origin (on the ground below the middle of the wheel centres)
    // and the car's forward axis.
    Vec3 origin() const;
    Vec3 forward() const;

    // Puts the car at `pose` on the ground below it (probed 2 m above,
    // lifted 0.05 m; at the pose's height when there is no ground) and the
    // chase camera behind it.
    void place(const Pose& pose);

    // The HUD's input for the drive area `rect`.
    HudIn hud_in(render::camera::Rect rect, bool sound, float help_w, float help_h) const;

private:
    explicit Session(std::shared_ptr<const CarVisual> visual);
    // The world, the starts and the first pose of the as-built `built`.
    void begin(const doc::Doc& built, props::Library& library, uint64_t layout,
               const terrain::Heightfield& heightfield, const std::vector<export_::kn5::Dummy>& markers);
};

}  // namespace drive
