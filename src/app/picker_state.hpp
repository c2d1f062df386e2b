#pragma once
// The real-place picker window's state, kept for the life of the program.
#include "doc.hpp"

#include <memory>
#include <string>

namespace map {
class TileSource;  // the map widget's raster tile source
}

namespace app {

// The map widget's view state; the widget reads and changes it while drawing.
struct MapMemory {
    int zoom = 14;
};

struct Picker {
    std::shared_ptr<map::TileSource> tiles;  // made the first time the window shows
    MapMemory memory{};
    std::string text = "45.6156, 9.2811";  // the coordinate field
    doc::LatLon center{45.6156, 9.2811};   // followed until the user drags the map away
    float size_m = 1500;                   // side of the square area
    bool open = false;                     // the window shows while on
    bool bad_input = false;                // the last "Go" found the text unusable
};

}  // namespace app
