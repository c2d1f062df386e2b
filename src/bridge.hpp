#pragma once
// Bridge lifts: how a bridged road is raised over the road it crosses.
// note: doc.hpp includes this header for `Lift`; functions added here that
// take document records forward-declare them instead of including doc.hpp.
#include "num.hpp"

namespace bridge {

// One lift of a road, held in its profile's hidden `lifts` list. Only the
// as-built document carries lifts; the project file never holds them.
struct Lift {
    float at = 0;        // arc length of the lift's centre, metres
    float height = 0;    // rise of the flat top, metres
    float half_len = 0;  // half the length of the flat top, metres
    float ramp = 0;      // length of each ramp, metres
    float base = 0;      // road height under the top before lifting, metres

    // Floats are equal when == holds or their bits match (a NaN equals itself).
    bool operator==(const Lift& o) const {
        return num::same(at, o.at) && num::same(height, o.height) && num::same(half_len, o.half_len) &&
               num::same(ramp, o.ramp) && num::same(base, o.base);
    }
};

}  // namespace bridge
