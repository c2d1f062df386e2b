// The lengthwise profile chart: figures, layout, painting and gestures.
#include "app/profile_chart.hpp"

#include "num.hpp"
#include "numtext.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cassert>
#include <cmath>

namespace profile {
namespace {

using app::Color;
using app::Pt;
using app::Rect;

constexpr float kRedGrade = 18;   // percent: steeper is flagged
constexpr float kRedBank = 12;    // degrees: steeper is flagged
constexpr float kBankLimit = 15;  // degrees a banking drag reaches
constexpr float kGrabRadius = 7;  // points from a marker that pick it up
constexpr float kMarkerRadius = 4;
constexpr float kAxisFont = 11;

constexpr Color kRed{230, 80, 70};
constexpr Color kBackground{24, 24, 24};
constexpr Color kAxisText{160, 160, 160};
constexpr Color kZeroLine{60, 60, 60};
constexpr Color kStripe{255, 64, 64, 120};
constexpr Color kTerrain{70, 95, 55};
constexpr Color kHeightCurve{240, 200, 70};
constexpr Color kGradeCurve{120, 190, 255};
constexpr Color kBankCurve{200, 140, 255};
constexpr Color kSmoothSpan{120, 200, 255, 40};
constexpr Color kCursor{255, 140, 0};
constexpr Color kReadout{255, 180, 90};
constexpr Color kWhite{255, 255, 255};
constexpr Color kBlack{0, 0, 0};

constexpr const char* kUsage =
    "Drag a handle: height or banking. Shift-drag: smooth a stretch. Click: look there.";

std::string fixed(float v, int decimals) {
    return numtext::fixed(v, decimals);
}
// "{:+.1}": a plus sign on everything that does not print a minus.
std::string signed_1(float v) {
    std::string s = numtext::fixed(v, 1);
    return s.front() == '-' ? s : "+" + s;
}

float middle(const Rect& r) {
    return 0.5f * (r.min.y + r.max.y);
}

// A drag may run to the left, so the two x values are put in order first.
Rect span_rect(float x0, float x1, float top, float bottom) {
    return {{std::min(x0, x1), top}, {std::max(x0, x1), bottom}};
}

// The first of the markers within the grab radius of `o` that is nearest.
std::optional<size_t> grab(const std::vector<Pt>& markers, Pt o) {
    std::optional<size_t> best;
    float best_d = kGrabRadius;
    for (size_t i = 0; i < markers.size(); ++i) {
        const float d = app::distance(markers[i], o);
        // A marker exactly 7 points away still counts. After the first hit only a strictly nearer
        // one replaces it, so a tie goes to the earlier marker.
        if (d <= best_d && (!best || d < best_d)) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

}  // namespace

// Climb adds up the rises alone: heights 10, 12, 11, 14 give climb 5, high 14 and low 10. A trace
// without heights returns the default figures.
Figures figures(const Trace& t) {
    Figures f;
    if (t.heights.empty()) return f;
    f.high = f.low = t.heights[0];
    for (size_t i = 0; i < t.heights.size(); ++i) {
        if (i + 1 < t.heights.size()) f.climb += std::max(0.0f, t.heights[i + 1] - t.heights[i]);
        f.high = std::max(f.high, t.heights[i]);
        f.low = std::min(f.low, t.heights[i]);
    }
    // Magnitudes are compared, so a steep descent counts like a steep climb. A value that is not a
    // number fails the comparison inside `max` and leaves the figure as it was.
    for (float g : t.grades) f.max_grade = std::max(f.max_grade, std::fabs(g));
    for (float b : t.banks) f.max_bank = std::max(f.max_bank, std::fabs(b));
    return f;
}

std::vector<Label> header(const Trace& t) {
    using Tone = Label::Tone;
    // The same limit of two samples decides in `chart` and `show` whether a chart is drawn.
    if (t.samples.size() < 2) return {{kHint, Tone::Dim}};
    const Figures f = figures(t);
    return {
        {"Length " + fixed(t.length, 0) + " m", Tone::Plain},
        {"Climb " + fixed(f.climb, 0) + " m", Tone::Plain},
        {"High " + fixed(f.high, 1) + " m  Low " + fixed(f.low, 1) + " m", Tone::Plain},
        {"Max gradient " + fixed(f.max_grade, 1) + "%", f.max_grade > kRedGrade ? Tone::Red : Tone::Plain},
        {"Max banking " + fixed(f.max_bank, 1) + "\xC2\xB0", f.max_bank > kRedBank ? Tone::Red : Tone::Plain},
        {kUsage, Tone::Dim},
    };
}

// Stacks three bands in the plot: heights get two quarters, grade and banking one each, with two
// gaps of 6 points between them. A plot 212 high gives 100, 50 and 50. Below 12 the quarters turn
// negative, which `chart` checks before it allows a handle drag.
Layout layout(Rect r) {
    Layout l;
    l.chart = r;
    l.plot = {{r.min.x + 54, r.min.y + 4}, {r.max.x - 8, r.max.y - 4}};
    const Rect& p = l.plot;
    const float quarter = (p.height() - 12) / 4;
    l.a = {p.min, {p.max.x, p.min.y + 2 * quarter}};
    l.b = {{p.min.x, l.a.max.y + 6}, {p.max.x, l.a.max.y + 6 + quarter}};
    // Ends at the plot's own edge, so rounding in the sums above leaves no gap.
    l.c = {{p.min.x, l.b.max.y + 6}, {p.max.x, p.max.y}};
    return l;
}

// Paints the chart from back to front and reads the pointer in the same pass, returning at most
// one action per call. `state` carries the drag and its frozen scale from call to call. The trace
// is not changed here: the caller has to apply the action, and the curves show it once a new trace
// comes in.
std::optional<Action> chart(const Trace& t, ChartState& state, std::optional<float> hover_m,
                            const app::Input& in, app::Painter& painter) {
    const size_t n = t.samples.size();
    if (n < 2) return std::nullopt;
    // The arrays are all indexed by sample number without further checks, so their lengths must
    // agree.
    assert(t.heights.size() == n && t.ground.size() == n && t.grades.size() == n && t.banks.size() == n);

    const Layout l = layout(in.rect);
    const Rect &R = l.chart, &P = l.plot, &A = l.a, &B = l.b, &C = l.c;
    const float w = P.width();
    const Figures f = figures(t);
    // A length under 1 m counts as 1, which avoids a division by zero.
    auto x_of = [&](float d) { return P.min.x + w * d / std::max(t.length, 1.0f); };
    // The inverse of `x_of`, held within the track: a pointer left of the plot gives 0, one to the
    // right gives the full length. A plot without width gives 0 as well.
    auto d_of = [&](float x) {
        const float u = w > 0 ? (x - P.min.x) / w : 0.0f;
        return std::isfinite(u) ? num::clamp(u, 0.0f, 1.0f) * t.length : 0.0f;
    };

    // Height scale: frozen while a height drag runs, else at least 7 m.
    const bool height_drag = std::holds_alternative<Drag::Height>(state.drag.kind);
    float low = 0, high = 0;
    // With a live scale, each height change would shift the range, and a pointer held still would
    // then read a different height. The range is kept the first time this runs with a height drag
    // under way.
    if (height_drag && state.frozen_range) {
        std::tie(low, high) = *state.frozen_range;
    } else {
        float lo = f.low, hi = f.high;
        for (float g : t.ground) {
            lo = std::min(lo, g);
            hi = std::max(hi, g);
        }
        // Adds a metre at either end. With everything at 100 m the scale is 99 to 106.
        low = lo - 1;
        high = std::max(hi + 1, lo + 6);
        if (height_drag)
            state.frozen_range = {low, high};
        else
            state.frozen_range.reset();
    }
    // The scale never drops below these limits, so a gentle track looks gentle; steeper values
    // widen it and still fit the band.
    const float G = std::max(kRedGrade, f.max_grade), K = std::max(kBankLimit, f.max_bank);
    // Screen y grows downwards, hence the minus: `low` lies on the band's bottom edge and `high`
    // on its top. In the other two bands zero lies in the middle; with a band 50 high and `G` at
    // 18, a grade of 9 sits 12.5 points above it.
    auto yA = [&](float v) { return A.max.y - A.height() * (v - low) / (high - low); };
    auto yB = [&](float v) { return middle(B) - B.height() / 2 * v / G; };
    auto yC = [&](float v) { return middle(C) - C.height() / 2 * v / K; };

    painter.push_clip(R);
    painter.filled_rect(R, 2, kBackground);

    // Axis texts and zero lines.
    const float axis_x = P.min.x - 6;
    painter.text({axis_x, P.min.y + 6}, app::kRightCentre, kAxisFont, kAxisText, fixed(high, 0) + " m");
    painter.text({axis_x, A.max.y - 6}, app::kRightCentre, kAxisFont, kAxisText, fixed(low, 0) + " m");
    painter.text({axis_x, middle(B)}, app::kRightCentre, kAxisFont, kAxisText, "grade");
    painter.text({axis_x, middle(C)}, app::kRightCentre, kAxisFont, kAxisText, "bank");
    painter.segment({P.min.x, middle(B)}, {P.max.x, middle(B)}, 1, kZeroLine);
    painter.segment({P.min.x, middle(C)}, {P.max.x, middle(C)}, 1, kZeroLine);

    // Warning stripes, one rectangle per run of steep neighbouring pairs.
    auto stripes = [&](const std::vector<float>& v, float limit, const Rect& band) {
        for (size_t i = 0; i + 1 < n;) {
            // Written as a negation so that a value that is not a number counts as not steep.
            if (!(std::fabs(v[i]) > limit)) {
                ++i;
                continue;
            }
            // The run ends at the first sample that is not steep, or at the last one: steep
            // samples 3 and 4 give one stripe from 3 to 5. `j` moves at least one step, so the
            // outer loop always advances.
            size_t j = i;
            while (j + 1 < n && std::fabs(v[j]) > limit) ++j;
            painter.filled_rect(span_rect(x_of(t.samples[i].s), x_of(t.samples[j].s), band.min.y, band.max.y),
                                0, kStripe);
            i = j;
        }
    };
    stripes(t.grades, kRedGrade, B);
    stripes(t.banks, kRedBank, C);

    // Columns: about one sample per point of the plot's width, and the last.
    const size_t columns = std::max<size_t>(num::floor_to<size_t>(std::max(w, 1.0f)), 1);
    // Whole division: for 300 columns, 1000 samples give step 3 and 500 samples give step 1, which
    // keeps them all.
    const size_t step = std::max<size_t>(1, n / columns);
    std::vector<size_t> cols;
    cols.reserve(n / step + 2);
    for (size_t i = 0; i < n; i += step) cols.push_back(i);
    // Without the last sample the curves could stop short of the plot's right edge.
    if (cols.back() != n - 1) cols.push_back(n - 1);

    // Terrain fill between band A's bottom and the ground, not above A's top.
    {
        std::vector<Pt> verts;
        std::vector<uint32_t> idx;
        verts.reserve(2 * cols.size());
        idx.reserve(6 * cols.size());
        for (size_t j = 0; j < cols.size(); ++j) {
            const float x = x_of(t.samples[cols[j]].s);
            verts.push_back({x, A.max.y});
            verts.push_back({x, std::max(yA(t.ground[cols[j]]), A.min.y)});
            if (j > 0) {
                // Each column adds a bottom and a ground vertex, and two triangles join it to the
                // column before. For `j` = 1, `v` is 2 and the triangles are 0, 1, 2 and 1, 3, 2.
                const auto v = uint32_t(2 * j);
                idx.insert(idx.end(), {v - 2, v - 1, v, v - 1, v + 1, v});
            }
        }
        const Color fill[] = {kTerrain};
        painter.triangles(verts, idx, fill);
    }

    // Curves through the chosen samples.
    std::vector<Pt> line(cols.size());
    // All three curves refill the same buffer, which works because the painters shown use or copy
    // the points during the call.
    auto curve = [&](const std::vector<float>& v, auto&& y_of, Color c) {
        for (size_t j = 0; j < cols.size(); ++j) line[j] = {x_of(t.samples[cols[j]].s), y_of(v[cols[j]])};
        painter.polyline(line, 1.5f, c, false);
    };
    curve(t.heights, yA, kHeightCurve);
    curve(t.grades, yB, kGradeCurve);
    curve(t.banks, yC, kBankCurve);

    // Markers of the handles on the height and banking curves.
    std::vector<Pt> height_marks, bank_marks;
    height_marks.reserve(t.handles.size());
    bank_marks.reserve(t.handles.size());
    for (const Handle& h : t.handles) {
        // The marker stands at the handle's own distance but takes its height and banking from a
        // sample. Both lists keep the order of `t.handles`, so an index from `grab` also names the
        // handle.
        const size_t k = sample_at(t, h.s);
        height_marks.push_back({x_of(h.s), yA(t.heights[k])});
        bank_marks.push_back({x_of(h.s), yC(t.banks[k])});
    }

    // Gestures.
    // note: a handle drag needs bands of positive height, or the pointer
    // could not be limited to band A nor scaled in band C.
    const bool bands_ok = A.height() > 0 && C.height() > 0;
    const std::optional<Pt> pointer = in.interact ? in.interact : in.hover;
    const bool dragging = in.dragging[size_t(app::Button::Primary)];
    std::optional<Action> action;
    if (in.drag_started[size_t(app::Button::Primary)] && in.press_origin) {
        // Tested where the press began, as the pointer may have left the marker by the time the
        // drag is reported.
        const Pt o = *in.press_origin;
        // Cleared first, so a drag that starts on no marker stays empty and produces no action,
        // not even an end.
        state.drag = {};
        // Shift is tested before the markers, so a stretch can also start on top of a handle.
        if (in.shift) {
            state.drag.kind = Drag::Smooth{d_of(o.x)};
        } else if (bands_ok) {
            // Where both kinds of marker are in reach, the height marker wins.
            if (auto i = grab(height_marks, o))
                state.drag.kind = Drag::Height{t.handles[*i].point};
            else if (auto j = grab(bank_marks, o))
                state.drag.kind = Drag::Bank{t.handles[*j].point};
        }
    }
    if (dragging && pointer) {
        const Pt p = *pointer;
        if (const auto* s = std::get_if<Drag::Smooth>(&state.drag.kind)) {
            painter.filled_rect(span_rect(x_of(s->start_m), p.x, P.min.y, P.max.y), 0, kSmoothSpan);
        } else if (const auto* b = std::get_if<Drag::Bank>(&state.drag.kind); b && bands_ok) {
            // Undoes `yC`. In a band 50 high with `K` at 15, a pointer 10 points above the middle
            // gives 6 degrees. `K` can exceed 15 on a steeply banked track, so the result is
            // clamped separately.
            const float v = (middle(C) - p.y) / (C.height() / 2) * K;
            action = Action{Action::SetBank{b->point, num::clamp(v, -kBankLimit, kBankLimit)}};
        } else if (const auto* h = std::get_if<Drag::Height>(&state.drag.kind); h && bands_ok) {
            // Keeps the new height between `low` and `high`: on a scale of 99 to 106, the band's
            // middle gives 102.5.
            const float y = num::clamp(p.y, A.min.y, A.max.y);
            action = Action{Action::SetHeight{h->point, low + (high - low) * (A.max.y - y) / A.height()}};
        }
    }
    // note: a drag ends in the frame the input no longer drags, also when the
    // release fell in a frame without the chart.
    if (!dragging && !state.drag.none()) {
        // Smoothing is reported once, at the end, with the smaller distance first whichever way
        // the drag ran. If the pointer is gone by then, the stretch is dropped. Height and banking
        // drags sent their values along the way and only need the end marked.
        if (const auto* s = std::get_if<Drag::Smooth>(&state.drag.kind)) {
            if (pointer) {
                const float d = d_of(pointer->x);
                action = Action{Action::Smooth{std::min(s->start_m, d), std::max(s->start_m, d)}};
            }
        } else {
            action = Action{Action::DragEnd{}};
        }
        // Both are cleared together, so the next height drag takes a fresh scale.
        state.drag = {};
        state.frozen_range.reset();
    }
    // An action from a drag takes precedence over a click in the same frame.
    if (in.clicked && pointer && !action) action = Action{Action::LookAt{d_of(pointer->x)}};

    // Drawn after the gestures, so the markers lie on top of the smoothing span.
    for (const std::vector<Pt>* marks : {&height_marks, &bank_marks}) {
        for (const Pt& m : *marks) {
            painter.filled_circle(m, kMarkerRadius, kWhite);
            painter.circle(m, kMarkerRadius, 1, kBlack);
        }
    }

    // Cursor and readout: the 3D view's hover first, else the chart's pointer.
    std::optional<float> cursor;
    // A hover that is not finite falls through to the chart's own pointer.
    if (hover_m && std::isfinite(*hover_m))
        cursor = hover_m;
    else if (pointer && R.contains(*pointer))
        cursor = d_of(pointer->x);
    if (cursor) {
        const float x = x_of(*cursor);
        // The readout shows the values of one sample, while the line and the printed distance use
        // the exact position.
        const size_t k = sample_at(t, *cursor);
        painter.segment({x, P.min.y}, {x, P.max.y}, 1, kCursor);
        painter.text({x + 4, P.min.y + 2}, app::kLeftTop, kAxisFont, kReadout,
                     fixed(*cursor, 0) + " m  " + fixed(t.heights[k], 1) + " m  " + signed_1(t.grades[k]) +
                         "%  " + signed_1(t.banks[k]) + "\xC2\xB0");
    }
    painter.pop_clip();
    return action;
}

// Writes the header into the current ImGui window, then gives the chart the space left below it.
// The window must already be open, and `state` and `memory` must be the same objects on every
// frame for a drag to carry on.
std::optional<Action> show(const Trace& t, ChartState& state, std::optional<float> hover_m,
                           app::InputMemory& memory, const app::key::Set& consumed) {
    const std::vector<Label> labels = header(t);
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) {
            ImGui::SameLine();
            ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
            ImGui::SameLine();
        }
        const Label& l = labels[i];
        switch (l.tone) {
            case Label::Tone::Plain:
                ImGui::TextUnformatted(l.text.c_str());
                break;
            case Label::Tone::Red:
                // Passed through "%s" because the label holds a percent sign, which would
                // otherwise be read as a format.
                ImGui::TextColored({kRed.r / 255.0f, kRed.g / 255.0f, kRed.b / 255.0f, 1}, "%s",
                                   l.text.c_str());
                break;
            case Label::Tone::Dim:
                ImGui::TextDisabled("%s", l.text.c_str());
                break;
        }
    }
    if (t.samples.size() < 2) return std::nullopt;
    // Read after the labels, so the chart starts below them.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const Rect r{{at.x, at.y}, {at.x + avail.x, at.y + avail.y}};
    const app::Input in = app::read_input("##profile_chart", r, memory, consumed);
    app::DrawListPainter painter(ImGui::GetWindowDrawList());
    return chart(t, state, hover_m, in, painter);
}

}  // namespace profile
