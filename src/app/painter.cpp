/*
 * Turns the painter interface's calls either into ImGui draw list commands or into plain shape
 * records. The draw-list side converts points and colours and hands them on at once, so it needs a
 * live ImGui context for the font and the white texel. The recording side draws nothing: it
 * appends one record per call to `shapes`, even for input the other side drops, such as a
 * one-point line or a triangle with a bad index.
 */
#include "app/painter.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

namespace app {
namespace {

ImU32 col(Color c) {
    return IM_COL32(c.r, c.g, c.b, c.a);
}
ImVec2 iv(Pt p) {
    return {p.x, p.y};
}

}  // namespace

// The last argument intersects with the current clip, so a nested clip can only shrink the visible
// area.
void DrawListPainter::push_clip(Rect r) {
    list_->PushClipRect(iv(r.min), iv(r.max), true);
}

void DrawListPainter::pop_clip() {
    list_->PopClipRect();
}

void DrawListPainter::polyline(std::span<const Pt> points, float width, Color c, bool closed) {
    if (points.size() < 2) return;
    // note: Pt and ImVec2 are both two packed floats, so the points pass as they are.
    static_assert(sizeof(Pt) == sizeof(ImVec2));
    list_->AddPolyline(reinterpret_cast<const ImVec2*>(points.data()), int(points.size()), col(c),
                       closed ? ImDrawFlags_Closed : ImDrawFlags_None, width);
}

void DrawListPainter::segment(Pt a, Pt b, float width, Color c) {
    list_->AddLine(iv(a), iv(b), col(c), width);
}

void DrawListPainter::circle(Pt centre, float radius, float width, Color c) {
    // Zero segments lets ImGui pick the number from the radius.
    list_->AddCircle(iv(centre), radius, col(c), 0, width);
}

void DrawListPainter::filled_circle(Pt centre, float radius, Color c) {
    list_->AddCircleFilled(iv(centre), radius, col(c));
}

void DrawListPainter::filled_rect(Rect r, float rounding, Color c) {
    list_->AddRectFilled(iv(r.min), iv(r.max), col(c), rounding);
}

void DrawListPainter::text(Pt at, Anchor anchor, float size, Color c, std::string_view text) {
    ImFont* font = ImGui::GetFont();
    const char* b = text.data();
    const char* e = b + text.size();
    // FLT_MAX and a wrap width of 0 measure the text without wrapping. The anchor then shifts it
    // by a share of that box: a text 40 wide starts 20 left of `at.x` with anchor 0.5 and 40 left
    // with anchor 1.
    const ImVec2 box = font->CalcTextSizeA(size, FLT_MAX, 0.0f, b, e);
    list_->AddText(font, size, {at.x - box.x * anchor.x, at.y - box.y * anchor.y}, col(c), b, e);
}

void DrawListPainter::triangles(std::span<const Pt> vertices, std::span<const uint32_t> indices,
                                std::span<const Color> colors) {
    // `colors[0]` is the fallback below, so an empty list has to leave here.
    if (colors.empty()) return;
    // When the counts differ, the whole mesh takes the first colour.
    const bool per_vertex = colors.size() == vertices.size();
    // Every vertex samples the font texture's white pixel, which leaves its colour unchanged.
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    // note: each triangle gets its own three vertices, written in batches, so
    // a mesh of any size stays within the draw list's 16-bit indices.
    constexpr size_t kBatch = 4096;  // triangles
    const size_t n = vertices.size();
    // One or two leftover indices at the end are dropped by the division.
    const size_t tris = indices.size() / 3;
    // A triangle with an index past the vertices is skipped whole, which keeps the reads of
    // `vertices` and `colors` below in range.
    auto valid = [&](size_t t) {
        return indices[3 * t] < n && indices[3 * t + 1] < n && indices[3 * t + 2] < n;
    };
    for (size_t t0 = 0; t0 < tris; t0 += kBatch) {
        const size_t t1 = std::min(tris, t0 + kBatch);
        int count = 0;
        // The count must match what the second loop writes, since that much space is reserved;
        // both loops therefore use the same test. A full batch is 12288 vertices.
        for (size_t t = t0; t < t1; ++t) count += valid(t) ? 3 : 0;
        if (count == 0) continue;
        // note: without vertex offsets (a renderer that lacks them) a list
        // holds at most 2^16 vertices; the rest of the mesh is left out.
        const bool can_offset = (list_->Flags & ImDrawListFlags_AllowVtxOffset) != 0;
        // At index 60000 a full batch would reach 72288, so drawing stops there; batches already
        // written stay.
        if (sizeof(ImDrawIdx) == 2 && !can_offset && list_->_VtxCurrentIdx + unsigned(count) > 0xFFFF) return;
        // Where offsets are allowed, this call may start a new one and restart `_VtxCurrentIdx` at
        // 0, so the index is read only after it.
        list_->PrimReserve(count, count);
        for (size_t t = t0; t < t1; ++t) {
            if (!valid(t)) continue;
            for (size_t j = 0; j < 3; ++j) {
                const uint32_t v = indices[3 * t + j];
                // The index goes first because writing the vertex advances `_VtxCurrentIdx`; in
                // the other order it would point one past its vertex.
                list_->PrimWriteIdx(ImDrawIdx(list_->_VtxCurrentIdx));
                list_->PrimWriteVtx(iv(vertices[v]), uv, col(per_vertex ? colors[v] : colors[0]));
            }
        }
    }
}

// ---------------------------------------------------------------- recording

void RecordingPainter::push_clip(Rect r) {
    Shape s;
    s.kind = Shape::Kind::PushClip;
    s.points = {r.min, r.max};
    shapes.push_back(std::move(s));
}

void RecordingPainter::pop_clip() {
    Shape s;
    s.kind = Shape::Kind::PopClip;
    shapes.push_back(std::move(s));
}

void RecordingPainter::polyline(std::span<const Pt> points, float width, Color c, bool closed) {
    Shape s;
    s.kind = Shape::Kind::Polyline;
    // Copied, because a caller may refill its buffer between calls, as the chart does for its
    // curves.
    s.points.assign(points.begin(), points.end());
    s.width = width;
    s.color = c;
    s.closed = closed;
    shapes.push_back(std::move(s));
}

void RecordingPainter::segment(Pt a, Pt b, float width, Color c) {
    Shape s;
    s.kind = Shape::Kind::Segment;
    s.points = {a, b};
    s.width = width;
    s.color = c;
    shapes.push_back(std::move(s));
}

void RecordingPainter::circle(Pt centre, float radius, float width, Color c) {
    Shape s;
    s.kind = Shape::Kind::Circle;
    s.points = {centre};
    s.radius = radius;
    s.width = width;
    s.color = c;
    shapes.push_back(std::move(s));
}

void RecordingPainter::filled_circle(Pt centre, float radius, Color c) {
    Shape s;
    s.kind = Shape::Kind::FilledCircle;
    s.points = {centre};
    s.radius = radius;
    s.color = c;
    shapes.push_back(std::move(s));
}

void RecordingPainter::filled_rect(Rect r, float rounding, Color c) {
    Shape s;
    s.kind = Shape::Kind::FilledRect;
    s.points = {r.min, r.max};
    s.radius = rounding;
    s.color = c;
    shapes.push_back(std::move(s));
}

void RecordingPainter::text(Pt at, Anchor anchor, float size, Color c, std::string_view text) {
    Shape s;
    s.kind = Shape::Kind::Text;
    s.points = {at};
    s.width = size;
    s.color = c;
    s.anchor = anchor;
    s.text = std::string(text);
    shapes.push_back(std::move(s));
}

void RecordingPainter::triangles(std::span<const Pt> vertices, std::span<const uint32_t> indices,
                                 std::span<const Color> colors) {
    Shape s;
    s.kind = Shape::Kind::Triangles;
    s.points.assign(vertices.begin(), vertices.end());
    // Indices are kept as given, without the range test of the draw-list side.
    s.indices.assign(indices.begin(), indices.end());
    s.colors.assign(colors.begin(), colors.end());
    if (!colors.empty()) s.color = colors[0];
    shapes.push_back(std::move(s));
}

std::vector<Shape> RecordingPainter::of(Shape::Kind kind) const {
    std::vector<Shape> out;
    for (const Shape& s : shapes)
        if (s.kind == kind) out.push_back(s);
    return out;
}

}  // namespace app
