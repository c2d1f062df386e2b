#pragma once
// Window input events on their way into ImGui 1.86, which keeps only the
// latest state of each key and mouse button. A press and its release that
// reach one frame would cancel out, so a frame takes the waiting events only
// up to the second change of a key or button and leaves the rest for the next
// frame, which the loop runs at once. Nor does a frame keep the order of keys
// and buttons: its steps run in a fixed order (the shortcuts before the
// panels, the panels before the viewport's keys), so a key and a click that
// shared a frame could act the wrong way round; a frame therefore also ends
// before a key that follows a button's change, and before a button's release
// (where a click counts) that follows a key's press. ImGui also keeps one set
// of modifiers per frame, those of the frame's last key event, so a frame
// ends before a change of the modifiers that follows a key's press: a chord
// whose Ctrl is let go before its Z (as keyboard macros send it) is seen as
// Ctrl+Z, however the frames cut it. And a GUI context that takes over the
// input from another one (the file browser's frames) starts with every key
// and button up, since a key pressed in one context and released in the
// other would stay down in the first.
//
// ImGui 1.86 also keeps one pointer position per frame, and its SDL backend
// reads the live pointer, which the queue may already have moved on. So each
// button, wheel and motion event carries its own position, a frame sees the
// pointer where its events left it, and a frame ends before an event that
// would move the pointer away from where a button went down or up or the
// wheel turned in it (a press, a release, a click and a wheel notch act where
// they happened), and before a release that follows a move (a drag ends where
// the pointer ended). The wheel keeps its order with the keys as a click does.
#include "app/keys.hpp"
#include "app/screen.hpp"

#include <array>
#include <bitset>
#include <cfloat>
#include <cstdint>
#include <optional>

struct ImGuiIO;

namespace app::events {

// The modifier keys held.
struct Mods {
    bool ctrl = false, shift = false, alt = false, super = false;
    bool operator==(const Mods&) const = default;
};

inline constexpr int kButtons = 3;  // primary, secondary, middle

// The pointer position of a pointer that left the window (ImGui's "none").
inline constexpr Pt kOutside{-FLT_MAX, -FLT_MAX};

// One window event as far as the batching needs to know it.
struct Event {
    enum class Kind : uint8_t { Other, Key, Button, Motion, Wheel };
    Kind kind = Kind::Other;
    int code = 0;  // Key: the scancode (keys.hpp); Button: 0 primary, 1 secondary, 2 middle
    bool down = false;
    Mods mods{};  // Key: the modifiers held once the event happened
    // Button, Motion and Wheel: where the pointer was, window points
    // (kOutside once it left the window); none leaves it where it was.
    std::optional<Pt> at;
};

// The events of one frame, taken one by one from the front of the queue.
class Batch {
public:
    // `pointer`: where the events before this batch put the pointer.
    explicit Batch(std::optional<Pt> pointer = {}) : at_(pointer) {}

    // Whether `e` still goes into this frame; it is counted when it does.
    // The first event always does. These do not:
    // - a key or button event that undoes what an earlier event of this
    //   batch did to the same key or button (an up after a down, a down
    //   after an up), so the frame sees the press and the next one the
    //   release; repeats of a held key change nothing and stay in;
    // - a key event after a button went down or up or the wheel turned in
    //   this batch, so the click, drag or zoom acts before the key (and with
    //   the modifiers it had);
    // - a button's release or a wheel event after a key other than a
    //   modifier went down in this batch, so the key acts first;
    // - a key event with other modifiers than the batch's last key event,
    //   after a key other than a modifier went down in this batch, so the
    //   frame sees the key with the modifiers it was pressed with;
    // - an event that puts the pointer elsewhere than where a button of this
    //   batch went down or up or the wheel of this batch turned, so the
    //   press, release or notch is seen where it happened;
    // - a button's release after the pointer moved in this batch, so a frame
    //   sees the move with the button still held (a drag ends where the
    //   pointer ended).
    bool take(const Event& e);

private:
    bool any_ = false;
    bool button_changed_ = false;  // a button went down or up, or the wheel turned, in this batch
    bool key_pressed_ = false;     // a key other than a modifier went down in this batch
    bool moved_ = false;           // an event of this batch moved the pointer
    Mods mods_{};                  // the modifiers of the batch's last key event
    std::optional<Pt> at_;         // where the events so far put the pointer
    std::bitset<key::kCount> key_seen_, key_down_;
    std::array<bool, kButtons> button_seen_{}, button_down_{};
};

// The mouse buttons as the events tell them, for ImGui's MouseDown.
struct Buttons {
    std::array<bool, kButtons> held{};     // down by the events handed over so far
    std::array<bool, kButtons> pressed{};  // went down since the last frame

    void on(const Event& e);  // a Button event handed to this frame
    // Sets io.MouseDown for a new frame: down when pressed since the last
    // frame (even when the platform already saw the release, which waits for
    // the next frame), else when held and `platform` (the buttons the
    // platform holds down now) agrees, so a release the platform never
    // reported cannot keep a button down. Clears `pressed`.
    void frame(ImGuiIO& io, std::array<bool, kButtons> platform);
};

// The buttons the platform holds down now, as of the events handed over so
// far: the platform has already seen the events still waiting, so a button
// whose next waiting event is its release is still down, and one whose next
// waiting event is its press still up.
struct Platform {
    std::array<bool, kButtons> down{};

    // `now`: the buttons as the platform reports them.
    explicit Platform(std::array<bool, kButtons> now) : down(now) {}
    // Tells of the next waiting event; call it for each, in queue order.
    void waiting(const Event& e);

private:
    std::array<bool, kButtons> decided_{};
};

// The pointer as the events handed over so far put it, for ImGui's MousePos.
struct Pointer {
    std::optional<Pt> at;  // none until an event tells

    void on(const Event& e);  // an event handed to this frame
    // Sets io.MousePos for a new frame when an event has told where the
    // pointer is; else leaves what the platform reported.
    void frame(ImGuiIO& io) const;
};

// Hands a Key event to the current context: its key state and the modifiers.
void key(ImGuiIO& io, const Event& e);

// For the context that takes over the input: every key and mouse button up,
// typed characters not yet read dropped, and the modifiers `now` (read from
// the platform at that moment). Its next frame sees presses made from now on.
void take_over(ImGuiIO& io, Buttons& buttons, Mods now);

}  // namespace app::events
