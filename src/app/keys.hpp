#pragma once
// Keyboard keys as the GUI sees them: ImGui 1.86 indexes its key state by the
// platform's scancode (the SDL backend maps SDL scancodes straight through),
// so these are the USB HID usage numbers SDL uses, spelled out here so the
// application needs no SDL header.
#include <bitset>

namespace app::key {

inline constexpr int kCount = 512;  // ImGuiIO::KeysDown entries

inline constexpr int A = 4, B = 5, C = 6, D = 7, E = 8, F = 9, G = 10, H = 11, I = 12, J = 13, K = 14, L = 15,
                     M = 16, N = 17, O = 18, P = 19, Q = 20, R = 21, S = 22, T = 23, U = 24, V = 25, W = 26,
                     X = 27, Y = 28, Z = 29;
inline constexpr int Return = 40, Escape = 41, Backspace = 42, Tab = 43, Space = 44;
inline constexpr int LeftBracket = 47, RightBracket = 48;  // "[" and "]"
inline constexpr int Insert = 73, Home = 74, PageUp = 75, Delete = 76, End = 77, PageDown = 78;
inline constexpr int Right = 79, Left = 80, Down = 81, Up = 82;
inline constexpr int KeypadEnter = 88;
inline constexpr int LeftCtrl = 224, LeftShift = 225, LeftAlt = 226, LeftSuper = 227;
inline constexpr int RightCtrl = 228, RightShift = 229, RightAlt = 230, RightSuper = 231;

// Ctrl, Shift, Alt or Super, on either side.
constexpr bool is_modifier(int k) {
    return k >= LeftCtrl && k <= RightSuper;
}

// A set of keys, for example those pressed or consumed in one frame.
struct Set {
    std::bitset<kCount> bits;
    bool has(int k) const { return k >= 0 && k < kCount && bits.test(size_t(k)); }
    void add(int k) {
        if (k >= 0 && k < kCount) bits.set(size_t(k));
    }
    void remove(int k) {
        if (k >= 0 && k < kCount) bits.reset(size_t(k));
    }
    void clear() { bits.reset(); }
    bool operator==(const Set&) const = default;
};

}  // namespace app::key
