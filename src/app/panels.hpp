#pragma once
// Window panels laid out edge by edge: each takes its strip from the side of
// the space still free, and the central panel gets what remains.
#include "app/screen.hpp"

namespace app::panel {

enum class Side : uint8_t { Top, Bottom, Left };

struct Options {
    float min_size = 0;      // least width or height, points
    bool resizable = false;  // by dragging the inner edge
    Pt padding{8, 4};        // inside the panel
    bool menu_bar = false;   // the panel holds a menu bar
};

// Opens panel `id` as an ImGui window on `side` of `free`, `size` points
// deep (at least the minimum, at most what is free unless that is less than
// the minimum), and takes its strip out of `free`. A resizable panel updates
// `size` while its inner edge is dragged. Close it with `end`.
Rect begin(const char* id, Side side, float& size, Rect& free, const Options& options);
void end();

// Opens the central panel over all of `free`, without frame or margin.
Rect begin_central(const char* id, Rect free);

}  // namespace app::panel
