#pragma once
// The test-drive car read from glTF: its draw parts in the car frame, the
// four wheels in their slots with their parts in each wheel's own frame, the
// wheel radius and the steering wheel's centre.
//
// Car frame: origin on the ground below the middle of the four wheel centres,
// y up, +z forward (rear axle to front axle), +x to the car's left. Wheel
// slots: 0 front left, 1 front right, 2 rear left, 3 rear right. A wheel
// frame has its origin at the wheel centre and the wheel rolling along z.
#include "material.hpp"
#include "mesh.hpp"
#include "num.hpp"
#include "result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drive::car_model {

// One triangle primitive of the car with its finish.
struct DrawPart {
    mesh::Mesh mesh;
    material::Mat mat;
    float gloss = 0;      // 0..1
    float metalness = 0;  // 0..1
    float opacity = 1;    // 0..1
    bool operator==(const DrawPart&) const = default;
};

// A scene node recognised as a wheel, in the order the walk finds them.
struct WheelNode {
    std::vector<DrawPart> spin;   // turn with the wheel
    std::vector<DrawPart> fixed;  // move with it but do not turn: brake pads, calipers
    bool front = false;           // front axle, else rear
    bool operator==(const WheelNode&) const = default;
};

// A wheel in its slot: parts in the wheel frame, centre in the car frame.
struct Wheel {
    std::vector<DrawPart> spin;
    std::vector<DrawPart> fixed;
    Vec3 centre{};
    bool operator==(const Wheel&) const = default;
};

struct Model {
    std::vector<DrawPart> body;  // every part of no wheel, car frame, walk order
    std::array<Wheel, 4> wheels;
    std::optional<Vec3> eye;  // centre of the steering wheel's box; none without one
    float wheel_radius = 0;
    bool operator==(const Model&) const = default;
};

// The label of the built-in car in messages and texture names.
inline constexpr std::string_view kBuiltinLabel = "CarConcept";

enum class Axle : uint8_t { Front, Rear };

// The axle a node name stands for, none when it is no wheel name: the name
// lower-cased must begin "wheel"; after that, leading spaces, "-", "." and
// "_" are dropped and the rest decides: beginning "front", "fl" or "fr" is
// the front axle, beginning "rear", "back", "rl" or "rr" the rear axle;
// anything else (fewer than two characters too) is no wheel. Left and right
// are never read from the name.
std::optional<Axle> wheel_axle(std::string_view name);

// Reads a car: the built-in one without a path, else the glTF or GLB file
// (its buffers and images only from inside its folder or data: URIs).
// Every triangle primitive becomes a part through `props::read_primitive`;
// nodes named as wheels (see `wheel_axle`) take their subtrees along, where
// nodes whose names contain "brakepad" or "caliper" are fixed parts. Fails
// with "Could not load car {label}: " and the reader's message, "no scene",
// "it needs four wheel nodes named WheelFrontL, WheelFrontR, WheelRearL and
// WheelRearR", "its front and rear wheels are in the same place" or "two
// wheels sit on the same corner"; the built-in car's reading error is the
// reader's message alone.
Result<Model> load(const std::optional<std::filesystem::path>& path);

}  // namespace drive::car_model
