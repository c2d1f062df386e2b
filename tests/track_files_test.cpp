#include "export/track.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using export_::track::ui_track_json;

// A closed square lap of side `side` from the origin, clockwise on the map
// (x east, z south), or anticlockwise when `reverse`.
lap::Lap square(float side, bool reverse = false, float width = 10) {
    lap::Lap l;
    l.closed = true;
    Vec3 corners[5] = {{0, 0, 0}, {side, 0, 0}, {side, 0, side}, {0, 0, side}, {0, 0, 0}};
    if (reverse) std::swap(corners[1], corners[3]);
    float s = 0;
    for (int c = 0; c < 4; ++c)
        for (float t = 0; t < side; t += 1.0f) {
            road::Sample smp;
            smp.pos = num::lerp(corners[c], corners[c + 1], t / side);
            smp.width = width;
            smp.s = s++;
            l.samples.push_back(smp);
        }
    road::Sample last = l.samples.front();
    last.s = s;
    l.samples.push_back(last);
    return l;
}

doc::Doc named(const char* name) {
    doc::Doc d;
    d.meta.name = name;
    d.meta.author = "A. Author";
    d.meta.country = "Wales";
    d.meta.city = "Tregaron";
    d.meta.version = "1.2";
    return d;
}

// Runs Python's json module over the text: it must load as an object and
// dump back, sorted, with two blanks of indentation, to exactly these bytes.
// Returns the script's message on failure, "" on success.
std::string python_check(const std::string& text) {
    const auto dir = std::filesystem::temp_directory_path();
    const auto json_path =
        dir / ("vorbell_ui_track_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               std::to_string(std::rand()) + ".json");
    const auto out_path = json_path.string() + ".out";
    std::ofstream(json_path, std::ios::binary) << text;
    const std::string script =
        "import json,sys\n"
        "raw=open(sys.argv[1],'rb').read()\n"
        "obj=json.loads(raw.decode('utf-8'))\n"
        "assert isinstance(obj,dict)\n"
        "assert list(obj)==sorted(obj), 'keys out of order'\n"
        "again=(json.dumps(obj,indent=2,ensure_ascii=False)+'\\n').encode('utf-8')\n"
        "assert again==raw, 'layout differs: %r' % again\n";
    const auto script_path = json_path.string() + ".py";
    std::ofstream(script_path) << script;
    const std::string cmd =
        "python3 '" + script_path + "' '" + json_path.string() + "' > '" + out_path + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    std::string message;
    if (rc != 0) {
        std::ifstream in(out_path);
        message.assign(std::istreambuf_iterator<char>(in), {});
        if (message.empty()) message = "python3 failed";
    }
    std::filesystem::remove(json_path);
    std::filesystem::remove(script_path);
    std::filesystem::remove(out_path);
    return message;
}

TEST(UiTrackJson, GoldenFlatClosed) {
    doc::Doc d = named("Vorbell \"Ring\"");
    d.meta.description = "  A fast\tloop.\n ";
    d.meta.tags = {" Circuit ", "fast", "FAST", "", "  ", "Night"};
    doc::Layout layout;
    layout.name = "GP";
    layout.pits = 12;
    const lap::Lap lap = square(300, false, 12.5f);
    const std::string text = ui_track_json(d, layout, lap, false);
    EXPECT_EQ(
        text,
        "{\n"
        "  \"author\": \"A. Author\",\n"
        "  \"city\": \"Tregaron\",\n"
        "  \"country\": \"Wales\",\n"
        "  \"description\": \"A fast\\tloop.\\n\\nCredits: Textures: ambientCG (CC0). Made with vorbell.\",\n"
        "  \"geotags\": [],\n"
        "  \"length\": \"1200\",\n"
        "  \"name\": \"Vorbell \\\"Ring\\\"\",\n"
        "  \"pitboxes\": \"12\",\n"
        "  \"run\": \"clockwise\",\n"
        "  \"tags\": [\n"
        "    \"circuit\",\n"
        "    \"fast\",\n"
        "    \"Night\"\n"
        "  ],\n"
        "  \"version\": \"1.2\",\n"
        "  \"width\": \"12\"\n"
        "}\n");
    EXPECT_EQ(python_check(text), "");
}

TEST(UiTrackJson, RealTerrainGeotagsAndCredits) {
    doc::Doc d = named("Harbour");
    d.terrain.real = doc::TerrainSrc::Real{{-33.8688, 151.2093}, 2000};
    d.props.push_back({"zindle/cone", {}, {}, {1, 1, 1}, false, std::nullopt});
    d.props.push_back({"gen/billboard", {}, {}, {1, 1, 1}, false, std::string("img_missing")});
    const std::string text = ui_track_json(d, {}, square(100), false);
    EXPECT_NE(text.find("  \"geotags\": [\n    \"33.8688\u00b0 S\",\n    \"151.2093\u00b0 E\"\n  ],\n"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            "\"description\": \"Credits: Map data \u00a9 OpenStreetMap contributors (ODbL), \u00a9 "
            "OpenMapTiles via OpenFreeMap. Elevation: AWS Terrain Tiles (Mapzen/Tilezen). Textures: "
            "ambientCG (CC0). Models: Zindle Racing Kit (CC0). Billboard images supplied by the track's "
            "author. Made with vorbell.\""),
        std::string::npos)
        << text;
    EXPECT_EQ(python_check(text), "");

    d.terrain.real->center = {0, 0};
    d.props = {{"Zindle/cone", {}, {}, {1, 1, 1}, false, std::nullopt}};  // case counts
    const std::string zero = ui_track_json(d, {}, square(100), false);
    EXPECT_NE(zero.find("\"0.0000\u00b0 N\",\n    \"0.0000\u00b0 E\""), std::string::npos) << zero;
    EXPECT_EQ(zero.find("Models:"), std::string::npos);
    EXPECT_EQ(zero.find("Billboard"), std::string::npos);
    d.terrain.real->center = {51.5, -0.00004};  // rounds to 0.0000 and stays west
    EXPECT_NE(ui_track_json(d, {}, square(100), false).find("\"51.5000\u00b0 N\",\n    \"0.0000\u00b0 W\""),
              std::string::npos);
}

TEST(UiTrackJson, NamesPitsRunAndRounding) {
    const doc::Doc d = named("Track");
    doc::Layout unnamed;
    unnamed.pits = 0;
    doc::Layout named_layout;
    named_layout.name = " Short ";
    named_layout.pits = 40;
    struct Case {
        const char* what;
        const doc::Layout& layout;
        bool several;
        const char* name;
        const char* pits;
    };
    const Case kCases[] = {
        {"one layout keeps the meta name", named_layout, false, "Track", "32"},
        {"several join the layout's name untrimmed", named_layout, true, "Track -  Short ", "32"},
        {"several with an empty name", unnamed, true, "Track - ", "1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string text = ui_track_json(d, c.layout, square(100), c.several);
        EXPECT_NE(text.find(std::string("\"name\": \"") + c.name + "\",\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\"pitboxes\": \"") + c.pits + "\",\n"), std::string::npos) << text;
    }

    // Anticlockwise loop; an open lap runs A to B and says so first.
    EXPECT_NE(ui_track_json(d, {}, square(100, true), false).find("\"run\": \"anticlockwise\""),
              std::string::npos);
    lap::Lap open = square(100);
    open.closed = false;
    const std::string a2b = ui_track_json(d, {}, open, false);
    EXPECT_NE(a2b.find("\"run\": \"A2B\""), std::string::npos);
    EXPECT_NE(a2b.find("\"tags\": [\n    \"A2B\"\n  ]"), std::string::npos) << a2b;

    // Halves to even: 1234.5 m and 12.5 m; no samples give "0".
    lap::Lap l = square(100, false, 12.5f);
    l.samples.back().s = 1234.5f;
    const std::string rounded = ui_track_json(d, {}, l, false);
    EXPECT_NE(rounded.find("\"length\": \"1234\""), std::string::npos);
    EXPECT_NE(rounded.find("\"width\": \"12\""), std::string::npos);
    const std::string empty = ui_track_json(d, {}, lap::Lap{}, false);
    EXPECT_NE(empty.find("\"length\": \"0\""), std::string::npos);
    EXPECT_NE(empty.find("\"width\": \"0\""), std::string::npos);
    EXPECT_NE(empty.find("\"run\": \"A2B\""), std::string::npos);
    EXPECT_EQ(python_check(empty), "");
}

TEST(UiTrackJson, AwkwardTextsStayValidJson) {
    doc::Doc d = named("Ctl\x01\x1f \xe2\x80\x94 \xff end");  // control characters, a dash, a stray byte
    d.meta.author = "back\\slash";
    d.meta.tags = {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"};  // not ASCII: both kept
    const std::string text = ui_track_json(d, {}, square(100), false);
    EXPECT_NE(text.find("\"Ctl\\u0001\\u001f \xe2\x80\x94 \xef\xbf\xbd end\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"back\\\\slash\""), std::string::npos);
    EXPECT_NE(text.find("\"\xc3\xa9t\xc3\xa9\",\n    \"\xc3\x89T\xc3\x89\""), std::string::npos) << text;
    EXPECT_EQ(python_check(text), "");
}

}  // namespace
