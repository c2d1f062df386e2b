#pragma once
// The 2D painter the viewport overlays and the profile chart draw with: one
// interface, an adapter onto an ImGui draw list for the program and a
// recording painter for tests and benchmarks.
#include "app/screen.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ImDrawList;

namespace app {

// Where a text's anchor point lies on its box: 0 left/top, 0.5 centre,
// 1 right/bottom.
struct Anchor {
    float x = 0, y = 0;
    bool operator==(const Anchor&) const = default;
};
inline constexpr Anchor kLeftTop{0, 0}, kCentre{0.5f, 0.5f}, kLeftBottom{0, 1}, kRightCentre{1, 0.5f};

class Painter {
public:
    virtual ~Painter() = default;
    // Clips what follows to `r` (intersected with the current clip) until
    // the matching pop.
    virtual void push_clip(Rect r) = 0;
    virtual void pop_clip() = 0;
    // An open (or closed) line through `points`; fewer than two draw nothing.
    virtual void polyline(std::span<const Pt> points, float width, Color c, bool closed = false) = 0;
    virtual void segment(Pt a, Pt b, float width, Color c) = 0;
    // A ring of `radius` drawn with a stroke of `width`.
    virtual void circle(Pt centre, float radius, float width, Color c) = 0;
    virtual void filled_circle(Pt centre, float radius, Color c) = 0;
    virtual void filled_rect(Rect r, float rounding, Color c) = 0;
    // `text` at font size `size` (points) with its `anchor` at `at`.
    virtual void text(Pt at, Anchor anchor, float size, Color c, std::string_view text) = 0;
    // Filled triangles, three indices each; `colors` holds one colour for
    // all vertices or one per vertex.
    virtual void triangles(std::span<const Pt> vertices, std::span<const uint32_t> indices,
                           std::span<const Color> colors) = 0;
};

// Paints into an ImGui draw list with the current font.
class DrawListPainter final : public Painter {
public:
    explicit DrawListPainter(ImDrawList* list) : list_(list) {}
    void push_clip(Rect r) override;
    void pop_clip() override;
    void polyline(std::span<const Pt> points, float width, Color c, bool closed) override;
    void segment(Pt a, Pt b, float width, Color c) override;
    void circle(Pt centre, float radius, float width, Color c) override;
    void filled_circle(Pt centre, float radius, Color c) override;
    void filled_rect(Rect r, float rounding, Color c) override;
    void text(Pt at, Anchor anchor, float size, Color c, std::string_view text) override;
    void triangles(std::span<const Pt> vertices, std::span<const uint32_t> indices,
                   std::span<const Color> colors) override;

private:
    ImDrawList* list_;
};

// One painted shape as the recording painter keeps it.
struct Shape {
    enum class Kind : uint8_t {
        PushClip,
        PopClip,
        Polyline,
        Segment,
        Circle,
        FilledCircle,
        FilledRect,
        Text,
        Triangles
    };
    Kind kind = Kind::Polyline;
    std::vector<Pt> points;  // polyline points; segment ends; circle centre; rect corners; text anchor point
    float width = 0;         // stroke width, or the font size of a text
    float radius = 0;        // circles; rounding of a rect
    Color color{};           // the first colour of triangles
    bool closed = false;     // polylines
    Anchor anchor{};         // texts
    std::string text;        // texts
    std::vector<uint32_t> indices;  // triangles
    std::vector<Color> colors;      // triangles
    bool operator==(const Shape&) const = default;
};

// Keeps every call in order; clips are recorded, not applied.
class RecordingPainter final : public Painter {
public:
    std::vector<Shape> shapes;
    void clear() { shapes.clear(); }

    void push_clip(Rect r) override;
    void pop_clip() override;
    void polyline(std::span<const Pt> points, float width, Color c, bool closed) override;
    void segment(Pt a, Pt b, float width, Color c) override;
    void circle(Pt centre, float radius, float width, Color c) override;
    void filled_circle(Pt centre, float radius, Color c) override;
    void filled_rect(Rect r, float rounding, Color c) override;
    void text(Pt at, Anchor anchor, float size, Color c, std::string_view text) override;
    void triangles(std::span<const Pt> vertices, std::span<const uint32_t> indices,
                   std::span<const Color> colors) override;

    // The recorded shapes of one kind, in order.
    std::vector<Shape> of(Shape::Kind kind) const;
};

}  // namespace app
