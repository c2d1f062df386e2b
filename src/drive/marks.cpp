// Skid marks: strips per wheel into the shared quad ring.
#include "drive/marks.hpp"

#include <cassert>

namespace drive::marks {

namespace {

// Lays tyre strips as quads in a ring buffer. Each step, the car's x axis is turned into the world
// and each wheel's contact is compared with the strip end kept for its slot; once far enough away,
// the two ends become a quad and the new end replaces the old. Neighbouring quads therefore share
// an edge.
mesh::Vertex corner(Vec3 pos, float u, float strength) {
    mesh::Vertex v;
    v.pos = pos;
    v.normal = {0, 1, 0};
    v.uv[0] = u;
    v.uv[1] = strength;
    v.tangent = {1, 0, 0};
    return v;
}

}  // namespace

Marks::Marks(size_t capacity) : ring(std::make_shared<render::SharedQuadRing>()) {
    assert(capacity > 0);
    ring->ring.quads.reserve(capacity);
    ring->ring.cap = capacity;
}

void Marks::update(const physics::Car& car) {
    lay(car.wheels, num::rotate(car.orientation, {1, 0, 0}));
}

void Marks::lay(const std::array<physics::WheelState, 4>& wheels, Vec3 axis) {
    std::lock_guard lock(ring->mutex);
    for (size_t i = 0; i < 4; ++i) {
        const physics::WheelState& w = wheels[i];
        // Forgetting the end here keeps the next slide from being joined to this one across the
        // gap. The contact is also known to be set below this test.
        if (w.surface >= physics::kGrass || !(w.slip > kSlide) || !w.contact) {
            last[i].reset();
            continue;
        }
        // Slip 2.7 gives strength 0.5 and 4.0 or more gives 1; just above 1.4 the floor of 0.2
        // applies.
        const End end{*w.contact + Vec3{0, kLift, 0}, axis, num::clamp((w.slip - kSlide) / 2.6f, 0.2f, 1.0f)};
        if (!last[i]) {
            last[i] = end;
            continue;
        }
        const float d = num::distance(end.point, last[i]->point);
        if (d > kRestart) {
            last[i] = end;
            continue;
        }
        // The old end stays, so short moves add up: at 0.12 m a step, the third step reaches 0.36
        // m and writes a quad.
        if (d < kMinSegment) continue;
        write(ring->ring, quad(*last[i], end));
        last[i] = end;
    }
}

void Marks::clear() {
    {
        std::lock_guard lock(ring->mutex);
        ring->ring.quads.clear();
        ring->ring.written = 0;
        ring->ring.clears += 1;
    }
    last = {};
}

render::Quad quad(const End& from, const End& to) {
    const Vec3 a = from.axis * kHalfWidth, b = to.axis * kHalfWidth;
    return {corner(from.point - a, 0, from.strength), corner(from.point + a, 1, from.strength),
            corner(to.point + b, 1, to.strength), corner(to.point - b, 0, to.strength)};
}

void write(render::QuadRing& ring, const render::Quad& q) {
    assert(ring.cap > 0);
    // With cap 4, the fifth quad (written 4) lands in slot 0 and replaces the oldest.
    const uint64_t slot = ring.written % ring.cap;
    if (slot < ring.quads.size())
        ring.quads[slot] = q;
    else
        ring.quads.push_back(q);
    ring.written += 1;
}

}  // namespace drive::marks
