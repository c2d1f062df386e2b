#pragma once
// The lengthwise profile chart's state kept across frames, and the one
// action a frame of the chart can ask for.
#include <cstddef>
#include <optional>
#include <utility>
#include <variant>

namespace profile {

namespace drag {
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
}  // namespace drag

// The gesture in progress: none, a height or banking handle, or smoothing.
using Drag = std::variant<std::monostate, drag::Height, drag::Bank, drag::Smooth>;

struct ChartState {
    Drag drag;
    std::optional<std::pair<float, float>> frozen_range;  // (low, high) metres while a height drag runs
    bool operator==(const ChartState&) const = default;
};

namespace action {
struct SetHeight {
    size_t point = 0;
    float value = 0;  // metres on the chart's height scale
};
struct SetBank {
    size_t point = 0;
    float value = 0;  // degrees, -15..15
};
struct Smooth {
    float from_m = 0, to_m = 0;  // from <= to
};
struct LookAt {
    float at_m = 0;
};
struct DragEnd {};
}  // namespace action

using Action =
    std::variant<action::SetHeight, action::SetBank, action::Smooth, action::LookAt, action::DragEnd>;

}  // namespace profile
