#pragma once
// Skid marks: dark strips laid behind the car's sliding tyres on ROAD and
// KERB, as quads in the ring shared with the renderer.
#include "drive/physics.hpp"
#include "num.hpp"
#include "render/quad_ring.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

namespace drive::marks {

inline constexpr float kHalfWidth = 0.13f;  // m; strips are 0.26 m wide
inline constexpr float kLift = 0.012f;      // m above the contact point
inline constexpr float kSlide = 1.4f;       // combined slip above which a tyre marks
inline constexpr float kMinSegment = 0.3f;  // m between strip points
inline constexpr float kRestart = 2.0f;     // m; a longer jump starts a new strip

// The end of a wheel's current strip.
struct End {
    Vec3 point{};
    Vec3 axis{};  // the car's sideways axis when the point was laid
    float strength = 0;
    bool operator==(const End&) const = default;
};

struct Marks {
    std::array<std::optional<End>, 4> last;  // per wheel slot
    std::shared_ptr<render::SharedQuadRing> ring;

    // An empty ring with room for `capacity` quads (> 0; the drive uses 16384).
    explicit Marks(size_t capacity);

    // After every physics step: the car's wheels with its sideways axis.
    void update(const physics::Car& car);

    // Extends or ends each wheel's strip. A wheel marks while it touches
    // ROAD or KERB with a combined slip above 1.4; its strip grows by one
    // quad per 0.3 m or more and restarts after a jump of over 2 m. `axis`
    // is the car's sideways unit axis. Holds the ring's lock throughout.
    void lay(const std::array<physics::WheelState, 4>& wheels, Vec3 axis);

    // Removes every mark: the ring empties and counts one more clear.
    void clear();
};

// The quad of a strip from `from` to `to`: from − half, from + half,
// to + half, to − half (half = axis × 0.13); normals up, tangents +x, uv.x 0
// on the − side and 1 on the + side, uv.y the strength of the vertex's end.
render::Quad quad(const End& from, const End& to);

// Writes `q` at slot written % cap, appending while the ring is not full.
void write(render::QuadRing& ring, const render::Quad& q);

}  // namespace drive::marks
