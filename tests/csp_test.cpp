/*
 * Checks how a track's materials and props become the text of a config file, down to the byte.
 * Materials go through MatUse::note, which sorts their names into sets, and props go through
 * placed_lights, which turns lamp and floodlight models into world positions and directions.
 * ext_config takes both results and writes the sections, so the tests feed it one input at a time
 * and then both. The golden strings pin line ends, section order and number formats, so a change
 * to any of these in the writer needs the same change here.
 */
#include "export/csp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace export_::csp;

// Each section below starts with its own CRLF, which makes the blank line between sections, so the
// header ends right after its INCLUDE line.
constexpr const char* kHeader =
    "; Written by vorbell. Material names match the track's kn5 files.\r\n\r\n[INCLUDE]\r\n"
    "INCLUDE = common/conditions.ini\r\n";

// A ROAD surface counts with the kinds road, verge and empty, but not with pitwall. The lamp_glass
// texture counts with a WALL surface as well as with none, while a SAND or WALL surface alone puts
// a material in no set.
TEST(MatUse, NoteRules) {
    struct Case {
        const char* name;
        std::optional<std::string_view> surface;
        const char* kind;
        const char* texture;
        const char* set;  // "" when not noted
    };
    const Case kCases[] = {
        {"asphalt", "ROAD", "road", "asphalt_dark", "road"},
        {"runoff", "ROAD", "verge", "asphalt_dark", "road"},
        {"plain", "ROAD", "", "asphalt_dark", "road"},
        {"pitbox", "ROAD", "pitwall", "asphalt_dark", ""},  // ROAD on another kind
        {"kerb", "KERB", "kerb", "kerb_red", "kerb"},
        {"grass", "GRASS", "verge", "grass", "grass"},
        {"lines", std::nullopt, "paint", "paint_white", "paint"},
        {"glass", std::nullopt, "props", "lamp_glass", "lamp_glass"},
        {"glass_wall", "WALL", "props", "lamp_glass", "lamp_glass"},
        {"Glass", std::nullopt, "props", "Lamp_Glass", ""},
        {"sand", "SAND", "verge", "sand", ""},
        {"wall", "WALL", "barrier", "concrete", ""},
        {"Road", "road", "road", "asphalt_dark", ""},  // exact bytes only
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MatUse u;
        u.note(c.name, c.surface, c.kind, c.texture);
        // The whole MatUse is compared, so a name that also lands in a second set fails its case.
        // With an empty set name, want stays empty and nothing may be noted.
        MatUse want;
        const std::string set = c.set;
        if (set == "road") want.road.insert(c.name);
        if (set == "kerb") want.kerb.insert(c.name);
        if (set == "grass") want.grass.insert(c.name);
        if (set == "paint") want.paint.insert(c.name);
        if (set == "lamp_glass") want.lamp_glass.insert(c.name);
        EXPECT_EQ(u, want);
    }
}

TEST(ExtConfig, MaterialSectionsOnly) {
    MatUse u;
    u.note("track_road", "ROAD", "road", "a");
    u.note("track_kerb", "KERB", "kerb", "k");
    u.note("track_both", "ROAD", "road", "a");
    // This puts track_both in the road and kerb sets at once. SOAKING_MATERIALS merges the two
    // sets, and the expected text shows the name there once.
    u.note("track_both", "KERB", "kerb", "k");
    u.note("track_both", "KERB", "kerb", "k");  // noted twice: listed once
    u.note("track_grass", "GRASS", "verge", "g");
    u.note("track_lines", std::nullopt, "paint", "p");
    // Names come out sorted, not in the order noted: track_road went in first but follows
    // track_both.
    EXPECT_EQ(list(u.road), "track_both, track_road");
    EXPECT_EQ(list({}), "");
    const std::string text = ext_config(u, {});
    EXPECT_EQ(text, std::string(kHeader) +
                        "\r\n[GRASS_FX]\r\nGRASS_MATERIALS = track_grass\r\n"
                        "OCCLUDING_MATERIALS = track_both, track_road\r\n"
                        "\r\n[RAIN_FX]\r\nPUDDLES_MATERIALS = track_both, track_road\r\n"
                        "SOAKING_MATERIALS = track_both, track_kerb, track_road\r\n"
                        "SMOOTH_MATERIALS = track_both, track_kerb\r\nROUGH_MATERIALS = track_grass\r\n"
                        "LINES_MATERIALS = track_lines\r\n");
    EXPECT_EQ(text.substr(0, 21), "; Written by vorbell.");

    // Without grass: no grass section and no rough materials, the rest stays.
    MatUse no_grass = u;
    // Clearing the grass also drops OCCLUDING_MATERIALS, although the road names it lists are
    // still in use, because that key belongs to the grass section.
    no_grass.grass.clear();
    EXPECT_EQ(ext_config(no_grass, {}), std::string(kHeader) +
                                            "\r\n[RAIN_FX]\r\nPUDDLES_MATERIALS = track_both, track_road\r\n"
                                            "SOAKING_MATERIALS = track_both, track_kerb, track_road\r\n"
                                            "SMOOTH_MATERIALS = track_both, track_kerb\r\n"
                                            "LINES_MATERIALS = track_lines\r\n");
    // Nothing used at all: the header alone.
    EXPECT_EQ(ext_config({}, {}), kHeader);
}

// Leaves the turn and scale at their defaults. The golden positions below hold only while those
// mean no turn and a scale of one.
doc::Prop prop(const char* model, Vec3 pos) {
    doc::Prop p;
    p.model = model;
    p.pos = pos;
    return p;
}

TEST(ExtConfig, LampsAndFloodlightGolden) {
    // The bin gives no light and uses up no number, so the second lamp becomes LIGHT_1. The
    // floodlight gives two lights, 1.2 to either side of its x of 100, which makes four in all.
    std::vector<doc::Prop> props = {prop("gen/lamp", {10, 1, 20}), prop("gen/bin", {0, 0, 0}),
                                    prop("gen/lamp", {-5, 0, 0}), prop("gen/floodlight", {100, 2, -50})};
    MatUse u;
    u.note("track_road", "ROAD", "road", "a");
    u.note("track_glass", std::nullopt, "props", "lamp_glass");
    const auto lights = placed_lights(props);
    ASSERT_EQ(lights.size(), 4u);
    const std::string lamp_tail =
        "COLOR = 1, 0.82, 0.6, 20\r\nRANGE = 45\r\nRANGE_GRADIENT_OFFSET = 0.2\r\nSPOT = 140\r\n"
        "SPOT_SHARPNESS = 0.3\r\nFADE_AT = 600\r\nFADE_SMOOTH = 100\r\nCONDITION = NIGHT_SMOOTH\r\n";
    const std::string flood_tail =
        "COLOR = 1, 0.96, 0.88, 60\r\nRANGE = 120\r\nRANGE_GRADIENT_OFFSET = 0.2\r\nSPOT = 70\r\n"
        "SPOT_SHARPNESS = 0.3\r\nFADE_AT = 600\r\nFADE_SMOOTH = 100\r\nCONDITION = NIGHT_SMOOTH\r\n";
    // A lamp's light sits 8.7 above its prop and 2.2 along +z, so the prop at (10, 1, 20) gives
    // (10, 9.7, 22.2). The adjustment section follows the last light and is there because
    // track_glass was noted as lamp glass.
    const std::string want =
        std::string(kHeader) +
        "\r\n[RAIN_FX]\r\nPUDDLES_MATERIALS = track_road\r\nSOAKING_MATERIALS = track_road\r\n" +
        "\r\n[LIGHT_0]\r\nPOSITION = 10.000, 9.700, 22.200\r\n"
        "DIRECTION = 0.000, -1.000, 0.000\r\n" +
        lamp_tail +
        "\r\n[LIGHT_1]\r\nPOSITION = -5.000, 8.700, 2.200\r\n"
        "DIRECTION = 0.000, -1.000, 0.000\r\n" +
        lamp_tail +
        "\r\n[LIGHT_2]\r\nPOSITION = 98.800, 24.100, -49.600\r\n"
        "DIRECTION = 0.000, -0.550, 0.835\r\n" +
        flood_tail +
        "\r\n[LIGHT_3]\r\nPOSITION = 101.200, 24.100, -49.600\r\n"
        "DIRECTION = 0.000, -0.550, 0.835\r\n" +
        flood_tail +
        "\r\n[MATERIAL_ADJUSTMENT_0]\r\nMATERIALS = track_glass\r\nCONDITION = NIGHT_SMOOTH\r\n"
        "KEY_0 = ksEmissive\r\nVALUE_0 = 255, 236, 200, 0.6\r\n";
    EXPECT_EQ(ext_config(u, lights), want);
}

TEST(PlacedLights, TurnedAndScaledLamp) {
    doc::Prop p = prop("gen/lamp", {100, 0, 50});
    // A turn by angle a about y has sin(a/2) in y and cos(a/2) in w; at 90 degrees both are
    // sqrt(0.5).
    const float h = std::sqrt(0.5f);
    p.rot = {0, h, 0, h};  // a quarter turn about +y: +z goes to +x
    p.scale = {2, 2, 2};
    const auto lights = placed_lights({p});
    ASSERT_EQ(lights.size(), 1u);
    // The light's offset is scaled, turned and then moved: (0, 8.7, 2.2) doubles to (0, 17.4,
    // 4.4), the turn carries the 4.4 from z to x, and adding (100, 0, 50) gives (104.4, 17.4, 50).
    EXPECT_NEAR(lights[0].pos.x, 104.4f, 1e-4f);
    EXPECT_NEAR(lights[0].pos.y, 17.4f, 1e-4f);
    EXPECT_NEAR(lights[0].pos.z, 50.0f, 1e-4f);
    EXPECT_NEAR(num::length(lights[0].dir), 1.0f, 1e-6f);
    // The light points into the shared table instead of holding a copy, so addresses are compared.
    EXPECT_EQ(lights[0].def, &props::LAMP_LIGHTS[0]);
    const std::string text = ext_config({}, lights);
    EXPECT_NE(text.find("POSITION = 104.400, 17.400, 50.000\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DIRECTION = 0.000, -1.000, 0.000\r\n"), std::string::npos) << text;

    // A floodlight turned a quarter: its beam points along +x, still unit.
    doc::Prop f = prop("gen/floodlight", {0, 0, 0});
    f.rot = p.rot;
    f.scale = {3, 1, 1};
    const auto beams = placed_lights({f});
    ASSERT_EQ(beams.size(), 2u);
    EXPECT_NEAR(num::length(beams[0].dir), 1.0f, 1e-6f);
    // Unturned, the beam has 0.835 along z; the turn moves that part to x, which clears 0.8.
    EXPECT_GT(beams[0].dir.x, 0.8f);
}

TEST(PlacedLights, OnlyExactKinds) {
    // Model names are matched whole and by case, so a capital, a trailing space or a plural s is
    // enough to get no light.
    EXPECT_TRUE(placed_lights({prop("GEN/LAMP", {}), prop("gen/lamp ", {}), prop("gen/lamps", {}),
                               prop("gen/Floodlight", {}), prop("", {})})
                    .empty());
}

}  // namespace
