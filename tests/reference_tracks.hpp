#pragma once
// Reference tracks built in code: a ~5 km grand-prix circuit with a pit lane,
// a shortcut and two layouts; a figure-of-eight with a bridge marker; an open
// hill-climb; a small kart track. Tests and benchmarks load the written copies
// under tests/data/ (reference_tracks_test.cpp regenerates them on request).
// note: header-only, since the build gathers tests and benchmarks by name.
#include "doc.hpp"

#include <cmath>
#include <vector>

namespace reference {

struct Pt {
    float x = 0, y = 0, z = 0;
    float width = 12;
    float bank_deg = 0;
};

// A road through `pts`, their plan positions scaled by `scale` and then
// moved by `shift` (x, z).
inline doc::Road road_of(doc::RoadKind kind, bool closed, const std::vector<Pt>& pts, float scale = 1.0f,
                         Vec2 shift = {}) {
    doc::Road r;
    r.kind = kind;
    r.closed = closed;
    for (const Pt& p : pts)
        r.points.push_back({{p.x * scale + shift.x, p.y, p.z * scale + shift.z}, p.width, p.bank_deg, {}});
    return r;
}

// Every example lies at least this far inside the editor's flat terrain (a
// 2000 m square round the origin), roads and their outer edges included, so
// that its drive never leaves the ground.
inline constexpr float kInsideTerrainM = 100;
inline constexpr float kTerrainHalfM = 1000;  // half the side of the editor's flat terrain

// Closed, about 5 km, 27 control points, driven clockwise on the map (x east,
// z south): the main straight runs east along z = -530 with the pit lane on
// its left (north) side; the shortcut cuts the southern loop. Drawn with
// the start at the origin, then moved by (-580, -530) to sit round the
// middle of the terrain.
inline doc::Doc grand_prix() {
    doc::Doc d;
    d.meta.name = "Vorbell Grand Prix";
    d.meta.author = "vorbell";
    d.meta.description = "Reference grand-prix circuit";
    d.meta.tags = {"circuit", "reference"};
    d.pits = 20;
    const std::vector<Pt> main = {
        {0, 0, 0, 14},           {300, 0.5f, 0, 14},     {600, 1, 0, 14},         {900, 1.5f, 0, 14},
        {1050, 2, -30, 13, -4},  {1150, 3, 60, 12, -6},  {1180, 4, 200, 12, -3},  {1120, 6, 330, 12, 2},
        {1000, 8, 400, 12, 4},   {900, 10, 520, 12, 3},  {950, 11, 650, 12, -2},  {1080, 12, 720, 12, -5},
        {1150, 12, 850, 12, -6}, {1080, 11, 960, 12, -5}, {900, 10, 1000, 12, -2}, {700, 9, 980, 12},
        {550, 8, 900, 12, 3},    {420, 7, 780, 12, 5},   {300, 6, 800, 12, 3},    {180, 5, 900, 12, -3},
        {40, 4, 880, 12, -5},    {-60, 3, 760, 12, -6},  {-80, 2.5f, 600, 12, -4}, {-40, 2, 450, 12},
        {-100, 1.5f, 300, 12, 3}, {-120, 1, 150, 13, -3}, {-80, 0.5f, 40, 14, -5},
    };
    constexpr float kScale = 1.1f;
    constexpr Vec2 kShift{-580, -530};
    d.roads.push_back(road_of(doc::RoadKind::Main, true, main, kScale, kShift));
    d.roads[0].profile.runoff = doc::Runoff{};
    const std::vector<Pt> pit = {
        {-60, 0.5f, -14, 8}, {50, 0, -30, 8}, {300, 0.5f, -30, 8}, {600, 1, -30, 8}, {850, 1.5f, -30, 8},
        {960, 1.5f, -14, 8},
    };
    d.roads.push_back(road_of(doc::RoadKind::Pit, false, pit, kScale, kShift));
    d.roads[1].profile.verge_m = 4;
    const std::vector<Pt> shortcut = {{1000, 8, 400, 10}, {800, 8, 520, 10}, {600, 7.5f, 660, 10}, {420, 7, 780, 10}};
    d.roads.push_back(road_of(doc::RoadKind::Shortcut, false, shortcut, kScale, kShift));
    d.layouts = {{"Grand Prix", {}, 0, 20, true}, {"National", {2}, 0, 12, true}};
    return d;
}

// Closed lemniscate of 400 m span that crosses itself at the origin; the
// marker lifts the pass running south-east there over the other.
inline doc::Doc figure_eight() {
    doc::Doc d;
    d.meta.name = "Vorbell Figure Eight";
    d.meta.author = "vorbell";
    d.meta.tags = {"reference"};
    std::vector<Pt> pts;
    constexpr int kPoints = 16;
    constexpr float kA = 200;
    for (int i = 0; i < kPoints; ++i) {
        // note: offset by half a step so no control point sits on the crossing.
        const float t = (float(i) + 0.5f) * 2.0f * num::kPi / float(kPoints);
        pts.push_back({kA * std::sin(t), 0, kA * std::sin(t) * std::cos(t), 10});
    }
    d.roads.push_back(road_of(doc::RoadKind::Main, true, pts));
    d.bridges.push_back({{0, 0}, {0.70710677f, 0.70710677f}, 6});
    return d;
}

// Open, A at the bottom to B about 150 m higher, with three hairpins.
inline doc::Doc hill_climb() {
    doc::Doc d;
    d.meta.name = "Vorbell Hill Climb";
    d.meta.author = "vorbell";
    d.meta.tags = {"hillclimb", "reference"};
    d.pits = 4;
    const std::vector<Pt> pts = {
        {0, 0, 0, 8},          {200, 10, -20, 8},    {420, 25, -60, 8},    {560, 38, -120, 8, -3},
        {540, 48, -200, 7, -6}, {400, 60, -220, 7},  {200, 72, -260, 7, 3}, {120, 82, -330, 7, 6},
        {180, 92, -420, 7},    {360, 108, -460, 7, -4}, {470, 122, -530, 7, -6}, {420, 134, -620, 7},
        {300, 143, -680, 7},   {180, 150, -720, 7},
    };
    d.roads.push_back(road_of(doc::RoadKind::Main, false, pts));
    d.roads[0].profile.wall = true;
    d.roads[0].profile.verge_m = 3;
    return d;
}

// Closed, about 800 m, narrow, with a hairpin and an esse.
inline doc::Doc kart() {
    doc::Doc d;
    d.meta.name = "Vorbell Kart";
    d.meta.author = "vorbell";
    d.meta.tags = {"kart", "reference"};
    d.pits = 10;
    const std::vector<Pt> pts = {
        {0, 0, 0, 8},    {80, 0, 0, 8},     {130, 0, 20, 8},  {140, 0, 70, 8}, {100, 0, 100, 8},
        {60, 0, 80, 8},  {30, 0, 100, 8},   {50, 0, 140, 8},  {110, 0, 150, 8}, {130, 0, 190, 8},
        {60, 0, 210, 8}, {-20, 0, 180, 8},  {-40, 0, 100, 8}, {-30, 0, 30, 8},
    };
    d.roads.push_back(road_of(doc::RoadKind::Main, true, pts));
    d.roads[0].profile.verge_m = 3;
    return d;
}

struct Track {
    const char* file;  // under tests/data/
    doc::Doc (*build)();
};

inline const Track kTracks[] = {
    {"grand_prix.vorbell", grand_prix},
    {"figure_eight.vorbell", figure_eight},
    {"hill_climb.vorbell", hill_climb},
    {"kart.vorbell", kart},
};

}  // namespace reference
