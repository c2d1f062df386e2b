#pragma once
// KN5 model nodes shared with the rest of the export: the named dummy node
// that carries every gameplay marker.
#include <array>
#include <string>

namespace export_::kn5 {

// A named transform, four rows of four: X axis and 0, Y axis and 0, Z axis
// and 0, position and 1. The default is the identity at the origin.
struct Dummy {
    std::string name;
    std::array<std::array<float, 4>, 4> matrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    bool operator==(const Dummy&) const = default;
};

}  // namespace export_::kn5
