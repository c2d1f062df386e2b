/*
 * Tests the text files and images written for each layout of a track: the JSON description, the AI
 * lanes, the map and the pictures. The first tests feed hand-made square laps to the JSON writer
 * and compare strings, with python3 as an independent judge of the bytes, so it must be on the
 * path. The later ones take a document through joining pit lanes, sampling roads, building a lap
 * and laying flat ground under it, in that order, then inspect the returned file list. That list
 * has a fixed order, and several checks pick files by index.
 */
#include "export/ai.hpp"
#include "export/track.hpp"
#include "lap.hpp"
#include "racing.hpp"

#include "reference_tracks.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace {

using export_::track::ui_track_json;

// A closed square lap of side `side` from the origin, clockwise on the map
// (x east, z south), or anticlockwise when `reverse`.
lap::Lap square(float side, bool reverse = false, float width = 10) {
    // Builds four runs of samples 1 m apart plus a closing one, so a side of 300 gives 1201
    // samples with s running from 0 to 1200.
    lap::Lap l;
    l.closed = true;
    Vec3 corners[5] = {{0, 0, 0}, {side, 0, 0}, {side, 0, side}, {0, 0, side}, {0, 0, 0}};
    // Corners 0 and 4 are both the origin, so swapping 1 and 3 turns the direction round while the
    // start and end stay put.
    if (reverse) std::swap(corners[1], corners[3]);
    float s = 0;
    for (int c = 0; c < 4; ++c)
        for (float t = 0; t < side; t += 1.0f) {
            road::Sample smp;
            smp.pos = num::lerp(corners[c], corners[c + 1], t / side);
            smp.width = width;
            // Counting samples equals metres only because the step is 1 m and the sides used are
            // whole numbers.
            smp.s = s++;
            l.samples.push_back(smp);
        }
    // The closing sample repeats the first position but carries the full lap length in s, which is
    // what the exported length is read from.
    road::Sample last = l.samples.front();
    last.s = s;
    l.samples.push_back(last);
    return l;
}

// Description and tags stay at their defaults, so a test that needs them sets its own.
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
    // The process id separates test processes running side by side, whose unseeded rand()
    // sequences are identical; rand() separates calls within one process.
    const auto dir = std::filesystem::temp_directory_path();
    const auto json_path = dir / ("vorbell_ui_track_" + std::to_string(::getpid()) + "_" +
                                  std::to_string(std::rand()) + ".json");
    const auto out_path = json_path.string() + ".out";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // Python opens the file. Binary mode keeps line ends as they are.
    std::ofstream(json_path, std::ios::binary) << text;
    // Python dicts keep the order in which keys were read, so comparing the list with its sorted
    // copy tests the order in the text itself. With ensure_ascii off, other scripts must appear as
    // plain UTF-8, not as escapes.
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
    // Standard error follows standard output into the file, so a failed assert's traceback becomes
    // the message.
    const std::string cmd =
        "python3 '" + script_path + "' '" + json_path.string() + "' > '" + out_path + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    std::string message;
    if (rc != 0) {
        std::ifstream in(out_path);
        message.assign(std::istreambuf_iterator<char>(in), {});
        // An empty message means success to the callers, so a silent failure needs some text of
        // its own.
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
    // Six tags become three in the expected text: the blank ones go, FAST repeats fast in another
    // case, and circuit comes out in lower case while Night keeps its capital.
    d.meta.tags = {" Circuit ", "fast", "FAST", "", "  ", "Night"};
    doc::Layout layout;
    layout.name = "GP";
    layout.pits = 12;
    // Four sides of 300 m give the length 1200, and the width of 12.5 is written as 12.
    const lap::Lap lap = square(300, false, 12.5f);
    const std::string text = ui_track_json(d, layout, lap, false);
    // The layout's name GP must not show up, as the last argument says there is only one layout.
    // The description loses its outer blanks but keeps the inner tab, and the credits follow after
    // an empty line.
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
    // Also proves that the expected text above is itself in the layout Python would write.
    EXPECT_EQ(python_check(text), "");
}

TEST(UiTrackJson, RealTerrainGeotagsAndCredits) {
    doc::Doc d = named("Harbour");
    // The signs turn into letters: latitude -33.8688 is written as 33.8688 S, and longitude
    // 151.2093 as E.
    d.terrain.real = doc::TerrainSrc::Real{{-33.8688, 151.2093}, 2000};
    d.props.push_back({"zindle/cone", {}, {}, {1, 1, 1}, false, std::nullopt});
    // No image with this id is in the document, yet the credit for supplied images is expected:
    // naming one on the prop is enough.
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

    // Zero counts as north and east.
    d.terrain.real->center = {0, 0};
    // Replacing the whole list also removes the billboard, so both credits must vanish.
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
    // The pit count is held between 1 and 32: 0 is written as 1, and 40 below as 32.
    unnamed.pits = 0;
    doc::Layout named_layout;
    named_layout.name = " Short ";
    named_layout.pits = 40;
    struct Case {
        const char* what;
        // A reference, so the layouts must outlive the table; both are locals declared before it.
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
        // The closing quote and comma are part of the search, so a plain "Track" cannot match a
        // name that goes on with a layout.
        EXPECT_NE(text.find(std::string("\"name\": \"") + c.name + "\",\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\"pitboxes\": \"") + c.pits + "\",\n"), std::string::npos) << text;
    }

    // Anticlockwise loop; an open lap runs A to B and says so first.
    EXPECT_NE(ui_track_json(d, {}, square(100, true), false).find("\"run\": \"anticlockwise\""),
              std::string::npos);
    // The samples are the same as in the closed square, so the flag alone decides the run.
    lap::Lap open = square(100);
    open.closed = false;
    const std::string a2b = ui_track_json(d, {}, open, false);
    EXPECT_NE(a2b.find("\"run\": \"A2B\""), std::string::npos);
    EXPECT_NE(a2b.find("\"tags\": [\n    \"A2B\"\n  ]"), std::string::npos) << a2b;

    // Halves to even: 1234.5 m and 12.5 m; no samples give "0".
    lap::Lap l = square(100, false, 12.5f);
    // Only the last sample's s is changed, and the length follows it. Rounding halves up would
    // give 1235 and 13 here.
    l.samples.back().s = 1234.5f;
    const std::string rounded = ui_track_json(d, {}, l, false);
    EXPECT_NE(rounded.find("\"length\": \"1234\""), std::string::npos);
    EXPECT_NE(rounded.find("\"width\": \"12\""), std::string::npos);
    // Without samples there is no last s or width to read, and the result must still be complete,
    // valid JSON.
    const std::string empty = ui_track_json(d, {}, lap::Lap{}, false);
    EXPECT_NE(empty.find("\"length\": \"0\""), std::string::npos);
    EXPECT_NE(empty.find("\"width\": \"0\""), std::string::npos);
    EXPECT_NE(empty.find("\"run\": \"A2B\""), std::string::npos);
    EXPECT_EQ(python_check(empty), "");
}

TEST(UiTrackJson, AwkwardTextsStayValidJson) {
    // The blank after \xff matters: without it the e of "end" would be read as another hex digit
    // of the escape.
    doc::Doc d = named("Ctl\x01\x1f \xe2\x80\x94 \xff end");  // control characters, a dash, a stray byte
    d.meta.author = "back\\slash";
    d.meta.tags = {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"};  // not ASCII: both kept
    const std::string text = ui_track_json(d, {}, square(100), false);
    EXPECT_NE(text.find("\"Ctl\\u0001\\u001f \xe2\x80\x94 \xef\xbf\xbd end\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"back\\\\slash\""), std::string::npos);
    // These two tags differ only in case, like fast and FAST, but letters outside ASCII are not
    // folded when duplicates are sought.
    EXPECT_NE(text.find("\"\xc3\xa9t\xc3\xa9\",\n    \"\xc3\x89T\xc3\x89\""), std::string::npos) << text;
    EXPECT_EQ(python_check(text), "");
}

// ---------------------------------------------------------------- layout files

terrain::Heightfield ground_under(const std::vector<road::Sample>& lap) {
    // Starting from zero keeps the origin inside the bounds even when the lap lies elsewhere.
    float lo_x = 0, lo_z = 0, hi_x = 0, hi_z = 0;
    for (const road::Sample& s : lap) {
        lo_x = std::min(lo_x, s.pos.x), hi_x = std::max(hi_x, s.pos.x);
        lo_z = std::min(lo_z, s.pos.z), hi_z = std::max(hi_z, s.pos.z);
    }
    // The grid starts 100 m before the lap and its count leaves at least as much after it. An
    // extent of 300 m gives 300 / 50 + 6 = 12, and 11 steps of 50 m reach from -100 to 450.
    return terrain::Heightfield::flat({lo_x - 100, lo_z - 100}, uint64_t((hi_x - lo_x) / 50) + 6,
                                      uint64_t((hi_z - lo_z) / 50) + 6, 50);
}

std::vector<std::string> paths_of(const std::vector<export_::track::File>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
}

std::string text_of(const export_::track::File& f) {
    return {f.bytes.begin(), f.bytes.end()};
}

// The samples are taken from doc.roads, so a test that alters the roads afterwards no longer has
// matching samples.
struct Built {
    doc::Doc doc;
    std::vector<std::vector<road::Sample>> samples;
};

Built built(doc::Doc d) {
    // Joining has to come before sampling, or the samples would describe the pit lanes as they
    // were before it.
    d.roads = road::join_pit_lanes(d.roads);
    Built b{std::move(d), {}};
    // Reads the roads from b because d has been moved from.
    b.samples = export_::track::sample_roads(b.doc.roads);
    return b;
}

TEST(LayoutFiles, EntriesInOrderAndWhereTheyGo) {
    const Built b = built(reference::grand_prix());
    // The variable hides the namespace of the same name, but a name before :: is looked up among
    // namespaces and types only, so this still finds the function.
    const auto lap = lap::lap(b.doc, b.samples, b.doc.layout(0));
    ASSERT_TRUE(lap.ok()) << lap.error();
    const auto hf = ground_under(lap->samples);
    const mesh::Mesh road_mesh = hf.mesh(hf.heights);
    // The list holds a pointer to the mesh, which must therefore live as long as the preview is
    // used.
    const std::vector<export_::extras::PreviewMesh> preview = {{&road_mesh, {0.3f, 0.6f, 0.3f, 1}}};

    // An empty folder puts the AI, map and data files at the root; the other folder argument takes
    // the three interface files.
    const auto one = export_::track::layout_files(b.doc, b.doc.layout(0), *lap, hf, preview, "", "ui", false);
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ(paths_of(*one),
              (std::vector<std::string>{"ai/fast_lane.ai", "ai/pit_lane.ai", "map.png", "data/map.ini",
                                        "data/cameras.ini", "ui/ui_track.json", "ui/outline.png",
                                        "ui/preview.png"}));
    const auto& files = *one;
    // The same parameters go into the expected INI text, the image size and the map image, so the
    // three must agree.
    const auto params = export_::extras::map_params(lap->samples);
    EXPECT_EQ(text_of(files[3]), export_::extras::map_ini(params));
    EXPECT_EQ(text_of(files[4]), export_::extras::cameras_ini(lap->samples, hf));
    EXPECT_EQ(text_of(files[5]), ui_track_json(b.doc, b.doc.layout(0), *lap, false));
    struct Image {
        size_t file;
        uint32_t width, height;
    };
    // The map's size follows from the lap and is rounded up to whole pixels; the outline and the
    // preview have fixed sizes.
    const Image kImages[] = {{2, num::ceil_to<uint32_t>(params.width), num::ceil_to<uint32_t>(params.height)},
                             {6, 365, 192},
                             {7, 355, 200}};
    for (const Image& im : kImages) {
        const auto decoded = codec::decode(files[im.file].bytes, codec::kMaxPixels);
        ASSERT_TRUE(decoded.has_value()) << files[im.file].path;
        EXPECT_EQ(decoded->width, im.width);
        EXPECT_EQ(decoded->height, im.height);
    }
    // Decoding has shown the sizes; comparing with a fresh encoding now shows that each picture
    // sits in its own slot.
    EXPECT_EQ(files[2].bytes, *export_::track::png(export_::extras::map_png(lap->samples, params)));
    EXPECT_EQ(files[6].bytes, *export_::track::png(export_::extras::outline_png(lap->samples)));
    EXPECT_EQ(files[7].bytes, *export_::track::png(export_::extras::preview_png(preview, lap->samples)));
    // preview.png has no alpha: colour type 2 in its header.
    EXPECT_EQ(files[7].bytes[25], 2);
    // The map does have alpha: type 6 is colour with an alpha channel.
    EXPECT_EQ(files[2].bytes[25], 6);

    // Several layouts: their own folders, the name joined with the layout's.
    const auto several = export_::track::layout_files(b.doc, b.doc.layout(0), *lap, hf, {}, "grand_prix",
                                                      "ui/grand_prix", true);
    ASSERT_TRUE(several.ok()) << several.error();
    EXPECT_EQ(paths_of(*several),
              (std::vector<std::string>{"grand_prix/ai/fast_lane.ai", "grand_prix/ai/pit_lane.ai",
                                        "grand_prix/map.png", "grand_prix/data/map.ini",
                                        "grand_prix/data/cameras.ini", "ui/grand_prix/ui_track.json",
                                        "ui/grand_prix/outline.png", "ui/grand_prix/preview.png"}));
    EXPECT_NE(text_of((*several)[5]).find("\"name\": \"Vorbell Grand Prix - Grand Prix\""),
              std::string::npos);
    // The folder changes where a file goes, not what is in it.
    EXPECT_EQ((*several)[0].bytes, files[0].bytes);
}

TEST(LayoutFiles, PitLaneConditions) {
    // The kart track with a pit lane beside its first straight.
    doc::Doc kart = reference::kart();
    // Later steps reach this pit road as roads[1], which relies on the kart track having a single
    // road before it.
    kart.roads.push_back(
        reference::road_of(doc::RoadKind::Pit, false, {{-20, 0, -14, 6}, {40, 0, -16, 6}, {100, 0, -14, 6}}));
    const Built b = built(kart);
    const auto lap = lap::lap(b.doc, b.samples, b.doc.layout(0));
    ASSERT_TRUE(lap.ok()) << lap.error();
    const auto hf = ground_under(lap->samples);
    // Lap and ground stay the same in each call, so a change in the count comes from the document
    // or the layout alone. A failure returns 0, which matches neither 7 nor 8.
    auto count = [&](const doc::Doc& d, const doc::Layout& layout) {
        const auto files = export_::track::layout_files(d, layout, *lap, hf, {}, "", "ui", false);
        EXPECT_TRUE(files.ok());
        return files.ok() ? files->size() : 0;
    };
    doc::Layout no_pits = b.doc.layout(0);
    no_pits.pit_lane = false;
    EXPECT_EQ(count(b.doc, b.doc.layout(0)), 8u);
    EXPECT_EQ(count(b.doc, no_pits), 7u);
    doc::Doc short_pit = b.doc;
    short_pit.roads[1].points.resize(1);  // the only pit road has one point
    EXPECT_EQ(count(short_pit, b.doc.layout(0)), 7u);
    doc::Doc second_pit = short_pit;  // a later pit road with 2 points serves instead
    // Copied from the untouched document, so this road still has all its points.
    second_pit.roads.push_back(b.doc.roads[1]);
    EXPECT_EQ(count(second_pit, b.doc.layout(0)), 8u);

    // A lap of two samples still gets a pit-lane file: the empty one.
    lap::Lap tiny;
    tiny.samples.resize(2);
    tiny.samples[1].pos = {300, 0, 0};
    tiny.samples[1].s = 300;
    const auto files = export_::track::layout_files(b.doc, b.doc.layout(0), tiny, hf, {}, "", "ui", false);
    ASSERT_TRUE(files.ok()) << files.error();
    ASSERT_EQ(files->size(), 8u);
    EXPECT_EQ((*files)[1].path, "ai/pit_lane.ai");
    EXPECT_EQ((*files)[1].bytes.size(), 60u);
}

// An encoder's failure ends the call with its own message and no list.
TEST(LayoutFiles, EncoderFailureIsTheResult) {
    lap::Lap l;
    l.samples.resize(3);
    for (size_t i = 0; i < 3; ++i) l.samples[i].pos = {float(i) * 100, 0, 0}, l.samples[i].s = float(i) * 100;
    // The NaN goes into y because ground_under reads only x and z, so the ground stays finite and
    // the AI encoder is what fails.
    l.samples[1].pos.y = std::numeric_limits<float>::quiet_NaN();
    // Repeats the steps for the fast lane to obtain the expected message instead of spelling it
    // out.
    const auto line = racing::line(l.samples, false);
    const auto want = export_::ai::encode(export_::ai::fast_lane(l.samples, line, false), false);
    // Guards the premise: if the encoder accepted the NaN, there would be no message to compare.
    ASSERT_FALSE(want.ok());
    const doc::Doc d = named("Broken");
    const auto files =
        export_::track::layout_files(d, d.layout(0), l, ground_under(l.samples), {}, "", "ui", false);
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error(), want.error());
}

// Every layout of every reference track yields its eight or seven files,
// with INI line ends, loadable JSON and decodable images.
TEST(LayoutFiles, EveryReferenceLayout) {
    for (const reference::Track& t : reference::kTracks) {
        SCOPED_TRACE(t.file);
        const Built b = built(t.build());
        // A document without layouts still exports one, since layout(0) is valid for it.
        const size_t layouts = std::max<size_t>(b.doc.layouts.size(), 1);
        const bool several = b.doc.layouts.size() >= 2;
        // Looks at the joined roads, the ones the export sees, and asks for two points as in the
        // pit lane test above.
        const bool has_pit = std::any_of(b.doc.roads.begin(), b.doc.roads.end(), [](const doc::Road& r) {
            return r.kind == doc::RoadKind::Pit && r.points.size() >= 2;
        });
        for (size_t i = 0; i < layouts; ++i) {
            const doc::Layout layout = b.doc.layout(i);
            const auto lap = lap::lap(b.doc, b.samples, layout);
            ASSERT_TRUE(lap.ok()) << lap.error();
            const auto hf = ground_under(lap->samples);
            // Folders are needed only to keep several layouts apart; a single one goes to the
            // root.
            const std::string folder = several ? export_::track::track_id(layout.name) : "";
            const auto files = export_::track::layout_files(b.doc, layout, *lap, hf, {}, folder,
                                                            several ? "ui/" + folder : "ui", several);
            ASSERT_TRUE(files.ok()) << files.error();
            // The eighth file needs both a usable pit road and a layout that wants the pit lane.
            ASSERT_EQ(files->size(), has_pit && layout.pit_lane ? 8u : 7u);
            for (const auto& f : *files) {
                SCOPED_TRACE(f.path);
                ASSERT_FALSE(f.bytes.empty());
                if (f.path.ends_with(".ini")) {
                    const std::string text = text_of(f);
                    // This covers the last line; the loop then looks for a bare line feed anywhere
                    // before it.
                    EXPECT_TRUE(text.ends_with("\r\n"));
                    for (size_t k = 0; k < text.size(); ++k)
                        if (text[k] == '\n') {
                            ASSERT_EQ(text[k - 1], '\r');
                        }
                } else if (f.path.ends_with(".png")) {
                    EXPECT_TRUE(codec::decode(f.bytes, codec::kMaxPixels).has_value());
                } else if (f.path.ends_with(".json")) {
                    EXPECT_EQ(python_check(text_of(f)), "");
                }
            }
        }
    }
}

}  // namespace
