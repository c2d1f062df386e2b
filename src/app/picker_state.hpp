#pragma once
// The real-place picker window's state, kept for the life of the program.
#include "doc.hpp"
#include "ui/map.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace app {

struct Picker {
    std::shared_ptr<ui::map::TileSource> tiles;  // made the first time the window shows
    ui::map::Memory memory{};                    // zoom 14
    std::string text = "45.6156, 9.2811";        // the coordinate field
    doc::LatLon center{45.6156, 9.2811};         // followed until the user drags the map away
    float size_m = 1500;                         // side of the square area
    bool open = false;                           // the window shows while on
    bool bad_input = false;                      // the last "Go" found the text unusable
};

// "lat, lon": split at the first comma, both parts trimmed and read as finite
// decimal numbers with |lat| <= 85 and |lon| <= 180; else none.
std::optional<doc::LatLon> parse_place(std::string_view text);

// Screen points per metre of the map at `zoom` and latitude `lat` (degrees).
double points_per_metre(int zoom, double lat);

}  // namespace app
