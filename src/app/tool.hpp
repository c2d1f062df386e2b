/*
 * Defines the editor's tool and tab choices and the text shown for each. Both label overloads are
 * constexpr switches that return views of string literals, so a label stays valid for the whole
 * run. A new value needs its own case in the matching switch, and a new tool also needs a place in
 * the list of tools.
 */
#pragma once
// The viewport tool and the side-panel tab: editor settings, never saved.
#include <array>
#include <cstdint>
#include <string_view>

namespace app {

enum class Tool : uint8_t {
    Select,
    PlacePoints,
    PickRoads,
    PlaceProps,
    SketchRoad,
    Sculpt,
    PaintGround,
    PaintTrees
};

// The length is written out, so it has to grow together with the enum.
inline constexpr std::array<Tool, 8> kTools = {Tool::Select,      Tool::PlacePoints, Tool::PickRoads,
                                               Tool::PlaceProps,  Tool::SketchRoad,  Tool::Sculpt,
                                               Tool::PaintGround, Tool::PaintTrees};

// The radio-button label, with the key after two spaces: "Select  (S)".
constexpr std::string_view label(Tool t) {
    switch (t) {
        case Tool::Select:
            return "Select  (S)";
        case Tool::PlacePoints:
            return "Place points  (P)";
        case Tool::PickRoads:
            return "Pick roads  (R)";
        case Tool::PlaceProps:
            return "Place props  (O)";
        case Tool::SketchRoad:
            return "Sketch road  (K)";
        case Tool::Sculpt:
            return "Sculpt  (T)";
        case Tool::PaintGround:
            return "Paint ground  (B)";
        case Tool::PaintTrees:
            return "Paint trees  (J)";
    }
    // Reached just for a value outside the enumerators.
    return "";
}

enum class Tab : uint8_t { Track, Terrain, Scenery };

constexpr std::string_view label(Tab t) {
    switch (t) {
        case Tab::Track:
            return "Track";
        case Tab::Terrain:
            return "Terrain";
        case Tab::Scenery:
            return "Scenery";
    }
    return "";
}

}  // namespace app
