#pragma once
// The lengthwise profile chart: three stacked bands against distance along
// the road (centreline height over the terrain, gradient, banking), a row of
// key figures above, handles on the height and banking curves and a cursor.
// It changes no document; it turns this frame's pointer gestures into at most
// one action for the profile panel to apply. Everything below `show` works on
// plain input and a painter, so every gesture runs without a window.
#include "app/input.hpp"
#include "app/painter.hpp"
#include "profile.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace profile {

// The gesture in progress on the chart.
struct Drag {
    struct Height {
        size_t point = 0;
        bool operator==(const Height&) const = default;
    };
    struct Bank {
        size_t point = 0;
        bool operator==(const Bank&) const = default;
    };
    struct Smooth {
        float start_m = 0;  // distance along the road where the drag began
        bool operator==(const Smooth&) const = default;
    };
    std::variant<std::monostate, Height, Bank, Smooth> kind;
    bool none() const { return std::holds_alternative<std::monostate>(kind); }
    bool operator==(const Drag&) const = default;
};

// Kept by the application across frames (also those without the chart) and
// changed only by the chart. Initially no drag and no frozen range.
struct ChartState {
    Drag drag;
    // (low, high) metres of the height band, held from the second frame of a
    // height drag to its end so the handle does not run away from the pointer.
    std::optional<std::pair<float, float>> frozen_range;
    bool operator==(const ChartState&) const = default;
};

// What the user asked for in one frame.
struct Action {
    struct SetHeight {
        size_t point = 0;
        float value = 0;  // metres on the chart's height scale
        bool operator==(const SetHeight&) const = default;
    };
    struct SetBank {
        size_t point = 0;
        float value = 0;  // degrees, -15..15
        bool operator==(const SetBank&) const = default;
    };
    struct Smooth {
        float from_m = 0, to_m = 0;  // from <= to
        bool operator==(const Smooth&) const = default;
    };
    struct LookAt {
        float at_m = 0;
        bool operator==(const LookAt&) const = default;
    };
    // A height or banking drag has ended.
    struct DragEnd {
        bool operator==(const DragEnd&) const = default;
    };
    std::variant<SetHeight, SetBank, Smooth, LookAt, DragEnd> kind;
    bool operator==(const Action&) const = default;
};

// The text shown instead of the chart for a road with fewer than two samples.
inline constexpr const char* kHint = "Place at least two points to see this road's profile.";

// The key figures of a trace: total climb (sum of the rises between
// neighbouring samples), highest and lowest centreline height, largest
// |gradient| and |banking| (0 without samples).
struct Figures {
    float climb = 0, high = 0, low = 0, max_grade = 0, max_bank = 0;
};
Figures figures(const Trace& t);

// One label of the header row.
struct Label {
    enum class Tone : uint8_t { Plain, Red, Dim };
    std::string text;
    Tone tone = Tone::Plain;
    bool operator==(const Label&) const = default;
};
// The header row in order: length, climb, high and low, maximum gradient (red
// above 18 %), maximum banking (red above 12°) and the dimmed usage hint; for
// fewer than two samples only the dimmed `kHint`.
std::vector<Label> header(const Trace& t);

// The chart's geometry inside its rectangle R: the plot area P (R less 54 on
// the left for the axis texts, 4 at the top, 8 on the right, 4 at the bottom)
// and the bands A (height, half of P's height less 12), B (gradient) and C
// (banking), a quarter each, 6 apart. A small R gives bands without positive
// height.
struct Layout {
    app::Rect chart, plot, a, b, c;
};
Layout layout(app::Rect chart);

// One frame of the chart over `in.rect`: paints it (clipped to the rectangle)
// and reads the gestures: a drag from within 7 points of a handle's height
// marker (else of its banking marker) edits that point, a Shift-drag
// smooths the stretch it covers, a click looks at a distance. `hover_m` is
// the distance under the pointer in the 3D view, shown as the cursor. While
// band A or C has no positive height no handle drag starts or reports. With
// fewer than two samples it paints and reports nothing and leaves `state`.
std::optional<Action> chart(const Trace& t, ChartState& state, std::optional<float> hover_m,
                            const app::Input& in, app::Painter& painter);

// The chart in the current ImGui window: the header row, then the chart over
// the rest of the window, its input read with `memory` (keys in `consumed`
// left out).
std::optional<Action> show(const Trace& t, ChartState& state, std::optional<float> hover_m,
                           app::InputMemory& memory, const app::key::Set& consumed);

}  // namespace profile
