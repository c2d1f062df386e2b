#pragma once
// Screen-space vocabulary of the panels and the viewport: points and
// rectangles in GUI points (y down) and 8-bit display colours.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace app {

struct Pt {
    float x = 0, y = 0;
    bool operator==(const Pt&) const = default;
};
inline Pt operator+(Pt a, Pt b) {
    return {a.x + b.x, a.y + b.y};
}
inline Pt operator-(Pt a, Pt b) {
    return {a.x - b.x, a.y - b.y};
}
inline Pt operator*(Pt a, float s) {
    return {a.x * s, a.y * s};
}
inline float distance(Pt a, Pt b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

struct Rect {
    Pt min, max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    bool contains(Pt p) const { return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y; }
    bool operator==(const Rect&) const = default;
};

// 8-bit RGBA, not premultiplied; no colour-space conversion anywhere.
struct Color {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Color&) const = default;
};

}  // namespace app
