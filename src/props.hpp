#pragma once
// Prop models: the parts a prop kind key stands for, and the lights that some
// kinds give at night.
#include "material.hpp"
#include "mesh.hpp"
#include "num.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace props {

// One part of a model: a mesh in the model frame (metres, y up, front +z)
// with one material. A part named "face" shows a placed prop's billboard image.
struct Part {
    std::string name;
    mesh::Mesh mesh;
    material::Mat mat;
    bool operator==(const Part&) const = default;
};

// A model: its parts in reading order (a part's index is its identity).
struct Model {
    std::vector<Part> parts;
    bool operator==(const Model&) const = default;
};

// A keep-out circle on the ground plane around a placed prop: trees stay
// outside it.
struct KeepOut {
    Vec2 centre{};      // (x, z), metres
    float radius = 0;   // metres
    bool operator==(const KeepOut&) const = default;
};

// One light of a prop kind, in the model frame: twelve floats.
struct LightDef {
    Vec3 pos{};                     // metres
    Vec3 dir{};                     // unit direction
    std::array<float, 3> colour{};  // r, g, b, 0..1
    float intensity = 0;
    float range_m = 0;
    float spot_deg = 0;  // spot angle
    bool operator==(const LightDef&) const = default;
};
static_assert(sizeof(LightDef) == 12 * sizeof(float));

// The street lamp's light, just under its glass.
extern const std::array<LightDef, 1> LAMP_LIGHTS;
// The floodlight's two lights, aimed forward and down.
extern const std::array<LightDef, 2> FLOODLIGHT_LIGHTS;

// The lights of a prop kind: those of "gen/lamp" and "gen/floodlight"
// (whole key, byte for byte); empty for any other key.
std::span<const LightDef> lights(std::string_view key);

}  // namespace props
