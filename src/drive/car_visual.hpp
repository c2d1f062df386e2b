#pragma once
// The loaded test-drive car as the drive and the renderer use it: one render
// mesh per draw part with how it is posed each frame, the wheel centres and
// radius, the body's half size, the driver's eye and a process-unique
// identity (the renderer uploads the car's meshes once per identity).
// All points are in the car frame (see drive/car_model.hpp).
#include "num.hpp"
#include "render/scene.hpp"
#include "result.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drive {

// How a mesh is posed: with the body, or with wheel `index` (slot 0..3),
// turning with the wheel's spin when `spins` (brake pads and calipers
// follow only its suspension and steering).
struct Role {
    enum class Kind : uint8_t { Body, Wheel };
    Kind kind = Kind::Body;
    uint32_t index = 0;  // wheel slot; 0 for the body
    bool spins = false;

    static Role body() { return {}; }
    static Role wheel(uint32_t index, bool spins) { return {Kind::Wheel, index, spins}; }
    bool operator==(const Role&) const = default;
};

// The identities of car visuals: the next one to hand out, starting at 1.
extern std::atomic<uint64_t> NEXT;

// The credit line shown with the built-in car.
inline constexpr std::string_view kBuiltinCredit = "Car: CarConcept by the vorbell developers, CC0 1.0";

struct CarVisual {
    // The body parts, then for slots 0 to 3 each wheel's spinning parts and
    // then its fixed parts.
    render::MeshList meshes;
    std::vector<Role> roles;       // one per mesh, same order
    uint64_t id = 0;               // unique among the visuals of this process
    std::array<Vec3, 4> wheels{};  // wheel centres in slot order
    float wheel_radius = 0;
    Vec3 half_extents{};                // half the body's box; see `load`
    Vec3 eye{};                         // the driver's eye
    std::optional<std::string> credit;  // the built-in car's only

    // Reads the car at `path` (none: the built-in car) with
    // `drive::car_model::load` and returns its error unchanged. The eye is
    // 0.33 m above and 0.6 m behind the steering wheel's centre, else
    // (0.36, 0.95, -0.2). The half extents are those of the body parts' box;
    // a car whose every part belongs to a wheel takes the wheel centres' box
    // grown by the radius. A failed read draws no identity.
    static Result<CarVisual> load(const std::optional<std::filesystem::path>& path);
};

}  // namespace drive
