#pragma once
// The transform gizmo's state, kept across frames (configuration and the
// drag in progress); the gizmo itself draws on the GUI's draw lists.
namespace gizmo {

struct State {
    bool operator==(const State&) const = default;
};

}  // namespace gizmo
