#pragma once
// One frame of pointer and keyboard input over an interactive rectangle, as
// plain values: read from ImGui once per frame, so tools and charts are
// driven the same way by the program and by tests.
#include "app/keys.hpp"
#include "app/screen.hpp"

#include <array>
#include <optional>

namespace app {

enum class Button : uint8_t { Primary, Secondary, Middle };
inline constexpr size_t kButtons = 3;

struct Input {
    Rect rect;                          // the rectangle, screen points
    std::optional<Pt> hover;            // the pointer while it is over the rectangle
    std::optional<Pt> press_origin;     // where the primary button went down, while it is down
    std::optional<Pt> interact;         // the pointer during this rectangle's click or drag
    std::array<bool, kButtons> down{};  // buttons held
    // Drags of the rectangle per button: began this frame, in progress (the
    // frame it began included), ended this frame.
    std::array<bool, kButtons> drag_started{};
    std::array<bool, kButtons> dragging{};
    std::array<bool, kButtons> drag_stopped{};
    bool clicked = false;  // a primary press and release on the rectangle without a drag
    float scroll_y = 0;    // vertical scroll while hovered, points (positive away from the user)
    float dx = 0, dy = 0;  // pointer movement this frame, points
    bool shift = false;
    key::Set keys;            // keys pressed this frame and not taken by a shortcut
    bool text_focus = false;  // a text field has keyboard focus
    float dt = 0;             // the frame time, seconds

    bool pressed(int k) const { return keys.has(k); }
    bool drag(Button b) const { return dragging[size_t(b)]; }
};

// What `read_input` remembers between frames for one rectangle.
struct InputMemory {
    std::array<bool, kButtons> dragging{};
    int button = -1;  // the button holding the rectangle, -1 none
};

// Points of scroll per wheel step (the platform reports steps).
inline constexpr float kScrollPointsPerStep = 50.0f;

// Adds an invisible item over `rect` that senses all three buttons and
// reads this frame's input for it. Keys in `consumed` are left out.
Input read_input(const char* id, Rect rect, InputMemory& memory, const key::Set& consumed);

}  // namespace app
