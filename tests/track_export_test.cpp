#include "export/track.hpp"

#include "checks.hpp"
#include "export/ai.hpp"
#include "export/disk.hpp"
#include "export/zip.hpp"

#include "reference_tracks.hpp"
#include "track_reader.hpp"
#include "workers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using export_::track::export_track;
using export_::track::export_zip;

std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}
std::string text(const fs::path& p) {
    auto b = slurp(p);
    return {b.begin(), b.end()};
}
void put(const fs::path& p, std::string_view s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// Every file below `dir` (links included as entries), relative, sorted.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory() || it->is_symlink()) out.push_back(fs::relative(it->path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Flat ground under the document's control points with 300 m to spare.
terrain::Heightfield ground_for(const doc::Doc& d, float spacing = 16) {
    float lo_x = 0, lo_z = 0, hi_x = 0, hi_z = 0;
    for (const doc::Road& r : d.roads)
        for (const doc::CtrlPt& p : r.points) {
            lo_x = std::min(lo_x, p.pos.x), hi_x = std::max(hi_x, p.pos.x);
            lo_z = std::min(lo_z, p.pos.z), hi_z = std::max(hi_z, p.pos.z);
        }
    return terrain::Heightfield::flat({lo_x - 300, lo_z - 300}, uint64_t((hi_x - lo_x + 600) / spacing) + 2,
                                      uint64_t((hi_z - lo_z + 600) / spacing) + 2, spacing);
}

doc::Doc kart_layouts(std::vector<std::string> names) {
    doc::Doc d = reference::kart();
    for (const auto& n : names) d.layouts.push_back({n, {}, 0, 8, true});
    return d;
}

int run(const std::string& cmd) {
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Python's own readers on every "ui_track.json" (json) and PNG (chunks,
// CRCs and zlib data, checked by hand) below `dir`; empty when all pass.
std::string python_check(const fs::path& dir) {
    const fs::path script = dir.parent_path() / "check.py";
    put(script, R"(import json, os, struct, sys, zlib
bad = []
for root, _, files in os.walk(sys.argv[1]):
    for f in files:
        p = os.path.join(root, f)
        data = open(p, 'rb').read()
        if f.endswith('.json'):
            try:
                j = json.loads(data.decode('utf-8'))
                assert isinstance(j, dict) and 'name' in j and data.endswith(b'\n')
            except Exception as e:
                bad.append(p + ': ' + repr(e))
        elif f.endswith('.png'):
            try:
                assert data[:8] == b'\x89PNG\r\n\x1a\n'
                at, idat, ihdr = 8, b'', None
                while at < len(data):
                    n, kind = struct.unpack('>I4s', data[at:at + 8])
                    body = data[at + 8:at + 8 + n]
                    (crc,) = struct.unpack('>I', data[at + 8 + n:at + 12 + n])
                    assert zlib.crc32(kind + body) == crc, 'crc'
                    if kind == b'IHDR': ihdr = struct.unpack('>IIBBBBB', body)
                    if kind == b'IDAT': idat += body
                    at += 12 + n
                    if kind == b'IEND': break
                assert at == len(data), 'trailing bytes'
                w, h, depth, colour = ihdr[:4]
                channels = {2: 3, 6: 4}[colour]
                assert depth == 8 and w > 0 and h > 0
                assert len(zlib.decompress(idat)) == h * (1 + w * channels), 'pixel data size'
            except Exception as e:
                bad.append(p + ': ' + repr(e))
print('\n'.join(bad))
sys.exit(1 if bad else 0)
)");
    const fs::path out = dir.parent_path() / "check.out";
    const int rc =
        run("python3 '" + script.string() + "' '" + dir.string() + "' > '" + out.string() + "' 2>&1");
    return rc == 0 ? "" : text(out);
}

// Checks every file of an exported track folder with the independent readers.
void check_folder(const fs::path& dir) {
    size_t models = 0, ais = 0;
    for (const std::string& rel : listing(dir)) {
        SCOPED_TRACE(rel);
        const fs::path p = dir / rel;
        if (rel.ends_with(".kn5")) {
            const auto kn5 = reader::read_kn5(slurp(p));
            EXPECT_EQ(kn5.error, "");
            EXPECT_EQ(kn5.root, "FBX: " + p.stem().string() + ".fbx");
            EXPECT_FALSE(kn5.nodes.empty());
            ++models;
        } else if (rel.ends_with(".ai")) {
            EXPECT_EQ(reader::check_ai(slurp(p)), "");
            ++ais;
        } else if (rel.ends_with(".ini")) {
            EXPECT_EQ(reader::check_ini(text(p)), "");
        }
    }
    EXPECT_GT(models, 0u);
    EXPECT_GT(ais, 0u);
    EXPECT_EQ(python_check(dir), "");
}

// The readers refuse what is broken, so that their passing on an export means
// something: every cut length, and single fields set wrong.
TEST(IndependentReaders, RefuseBrokenFiles) {
    export_::track::Builder b;
    mesh::Mesh m;
    for (int i = 0; i < 3; ++i)
        m.vertices.push_back({{float(i), 0, float(i % 2)}, {0, 1, 0}, {0, 0}, {1, 0, 0}});
    m.indices = {0, 1, 2};
    ASSERT_TRUE(b.mesh("ROAD", "", std::move(m), 0, 0, material::Mat::asset("paint_white")));
    export_::csp::MatUse uses;
    const auto kn5 = export_::kn5::write(std::move(b).finish(uses).first, "FBX: x.fbx");
    ASSERT_EQ(reader::read_kn5(kn5).error, "");
    for (size_t n = 0; n < kn5.size(); n += 1 + n / 64) {
        const std::vector<uint8_t> cut(kn5.begin(), kn5.begin() + long(n));
        EXPECT_NE(reader::read_kn5(cut).error, "") << n << " bytes";
    }
    // Byte offsets: 6 the version; 22 the first texture's name length, after
    // which its DDS file starts with the header flags at +8.
    const size_t name_len = kn5[22], dds = 22 + 4 + name_len + 4;
    ASSERT_EQ(std::string(kn5.begin() + long(dds), kn5.begin() + long(dds) + 4), "DDS ");
    struct Case {
        const char* name;
        size_t at;
    };
    const Case kCases[] = {{"version", 6},
                           {"DDS flags", dds + 8},
                           {"DDS caps", dds + 108},
                           {"the sphere's radius", kn5.size() - 2},
                           {"trailing byte", kn5.size() - 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = kn5;
        bad[c.at] ^= 0x40;
        EXPECT_NE(reader::read_kn5(bad).error, "");
    }

    std::vector<export_::ai::AiPoint> pts;
    for (int i = 0; i < 5; ++i) pts.push_back({3, 3, {float(i) * 10, 0, 0}, 20, 0, {0, 1, 0}, 0});
    const auto ai = export_::ai::encode(pts, false);
    ASSERT_TRUE(ai);
    ASSERT_EQ(reader::check_ai(*ai), "");
    for (size_t n = 0; n < ai->size(); n += 1 + n / 64) {
        const std::vector<uint8_t> cut(ai->begin(), ai->begin() + long(n));
        EXPECT_NE(reader::check_ai(cut), "") << n << " bytes";
    }
    // The grid's high corner x, its exponent byte (after the header, 5 records,
    // the extra block and the 1).
    std::vector<uint8_t> bad = *ai;
    bad[16 + 5 * 20 + 4 + 5 * 72 + 4 + 3] ^= 0x40;
    EXPECT_NE(reader::check_ai(bad), "");
    // The first cell's nearest point swapped with its second.
    bad = *ai;
    const size_t cell = 16 + 5 * 20 + 4 + 5 * 72 + 4 + 24 + 8 + 4 + 4 + 4;
    std::swap_ranges(bad.begin() + long(cell), bad.begin() + long(cell) + 4, bad.begin() + long(cell) + 4);
    EXPECT_NE(reader::check_ai(bad), "");

    EXPECT_EQ(reader::check_ini("[A]\r\nB=1\r\n"), "");
    EXPECT_NE(reader::check_ini("[A]\nB=1\r\n"), "");
    EXPECT_NE(reader::check_ini("[A]\r\nB=1"), "");
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vorbell_export_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        out = dir / "out";
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir, out;
};

const std::vector<std::string> kOneLayout = {
    ".vorbell-export",          "ai/fast_lane.ai",  "data/cameras.ini", "data/map.ini",
    "extension/ext_config.ini", "map.png",          "models.ini",       "ui/outline.png",
    "ui/preview.png",           "ui/ui_track.json", "vorbell_kart.kn5",
};

TEST_F(ExportTest, OneLayoutOrNone) {
    for (const auto& names : {std::vector<std::string>{}, std::vector<std::string>{"Only"}}) {
        SCOPED_TRACE(names.size());
        const doc::Doc d = kart_layouts(names);
        auto r = export_track(d, ground_for(d), out);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, out / "vorbell_kart");
        EXPECT_EQ(listing(*r), kOneLayout);
        EXPECT_EQ(text(*r / "models.ini"),
                  "[MODEL_0]\r\nFILE=vorbell_kart.kn5\r\nPOSITION=0,0,0\r\nROTATION=0,0,0\r\n");
        EXPECT_EQ(slurp(*r / ".vorbell-export").size(), 0u);
        const auto kn5 = reader::read_kn5(slurp(*r / "vorbell_kart.kn5"));
        ASSERT_EQ(kn5.error, "");
        EXPECT_EQ(kn5.nodes.front().name, "AC_TIME_0_L");
        EXPECT_TRUE(
            std::any_of(kn5.nodes.begin(), kn5.nodes.end(), [](auto& n) { return n.name == "1GRASS_0"; }));
        EXPECT_TRUE(
            std::any_of(kn5.nodes.begin(), kn5.nodes.end(), [](auto& n) { return n.name == "1ROAD_0"; }));
        fs::remove_all(*r);
    }
}

TEST_F(ExportTest, TwoLayouts) {
    const doc::Doc d = kart_layouts({"GP", "gp"});
    auto r = export_track(d, ground_for(d), out);
    ASSERT_TRUE(r) << r.error();
    const std::vector<std::string> expect = {
        ".vorbell-export",       "extension/ext_config.ini",
        "gp/ai/fast_lane.ai",    "gp/data/cameras.ini",
        "gp/data/map.ini",       "gp/map.png",
        "gp_2/ai/fast_lane.ai",  "gp_2/data/cameras.ini",
        "gp_2/data/map.ini",     "gp_2/map.png",
        "models_gp.ini",         "models_gp_2.ini",
        "ui/gp/outline.png",     "ui/gp/preview.png",
        "ui/gp/ui_track.json",   "ui/gp_2/outline.png",
        "ui/gp_2/preview.png",   "ui/gp_2/ui_track.json",
        "vorbell_kart.kn5",      "vorbell_kart_gp.kn5",
        "vorbell_kart_gp_2.kn5",
    };
    EXPECT_EQ(listing(*r), expect);
    EXPECT_EQ(text(*r / "models_gp_2.ini"),
              "[MODEL_0]\r\nFILE=vorbell_kart.kn5\r\nPOSITION=0,0,0\r\nROTATION=0,0,0\r\n\r\n"
              "[MODEL_1]\r\nFILE=vorbell_kart_gp_2.kn5\r\nPOSITION=0,0,0\r\nROTATION=0,0,0\r\n");
    const auto ground = reader::read_kn5(slurp(*r / "vorbell_kart.kn5"));
    ASSERT_EQ(ground.error, "");
    EXPECT_TRUE(std::none_of(ground.nodes.begin(), ground.nodes.end(), [](auto& n) { return n.kind == 1; }))
        << "the ground model has no dummies";
    EXPECT_EQ(ground.nodes.front().name, "1GRASS_0");
    const auto layout = reader::read_kn5(slurp(*r / "vorbell_kart_gp.kn5"));
    ASSERT_EQ(layout.error, "");
    EXPECT_EQ(layout.nodes.front().name, "AC_TIME_0_L");
    EXPECT_EQ(std::count(ground.shaders.begin(), ground.shaders.end(), "ksMultilayer"), 1);
    EXPECT_EQ(std::count(layout.shaders.begin(), layout.shaders.end(), "ksMultilayer"), 0)
        << "the ground is shared";
    EXPECT_NE(text(*r / "ui/gp_2/ui_track.json").find("\"Vorbell Kart - gp\""), std::string::npos);
}

TEST(LayoutIds, Table) {
    struct Case {
        const char* name;
        std::vector<std::string> names, ids;
    };
    const Case kCases[] = {
        {"case repeats", {"GP", "gp"}, {"gp", "gp_2"}},
        {"unnamed", {"", " ", "\t"}, {"layout_1", "layout_2", "layout_3"}},
        {"folder names",
         {"Data", "Skins", "ai", "UI", "texture", "Extension"},
         {"data_layout", "skins_layout", "ai_layout", "ui_layout", "texture_layout", "extension_layout"}},
        {"nothing left", {"!!!", "???"}, {"vorbell_track", "vorbell_track_2"}},
        {"a taken number", {"gp", "gp 2", "GP"}, {"gp", "gp_2", "gp_3"}},
        {"a repeat of a numbered id",
         {"gp", "gp", "gp_2", "gp", "gp 2"},
         {"gp", "gp_2", "gp_2_2", "gp_3", "gp_2_3"}},
        {"a number taken before its turn",
         {"gp_3", "gp", "gp", "gp", "gp"},
         {"gp_3", "gp", "gp_2", "gp_4", "gp_5"}},
        {"a folder name with its suffix",
         {"data", "data_layout", "Data", "data layout 2"},
         {"data_layout", "data_layout_2", "data_layout_3", "data_layout_2_2"}},
        {"unnamed beside a name like its own",
         {"layout 2", "", "layout_2"},
         {"layout_2", "layout_2_2", "layout_2_3"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<doc::Layout> layouts;
        for (const auto& n : c.names) layouts.push_back({n, {}, 0, 8, true});
        EXPECT_EQ(export_::track::layout_ids(layouts), c.ids);
    }
}

// The ids of many repeated names against a plain search of every earlier
// id for each number (names drawn from a few that collide with each other's
// numbered ids).
TEST(LayoutIds, ManyRepeatsAsAPlainSearchGivesThem) {
    const char* const kNames[] = {"gp", "GP",       "gp 2", "gp_2",        "gp_2_2",
                                  "",   "layout 3", "data", "data_layout", "!!"};
    std::vector<doc::Layout> layouts;
    uint32_t state = 12345;
    for (int i = 0; i < 600; ++i) {
        state = state * 1103515245u + 12345u;
        layouts.push_back({kNames[(state >> 16) % std::size(kNames)], {}, 0, 8, true});
    }
    std::vector<std::string> plain;
    for (size_t i = 0; i < layouts.size(); ++i) {
        std::string id = doc::trim(layouts[i].name).empty() ? "layout_" + std::to_string(i + 1)
                                                            : export_::track::track_id(layouts[i].name);
        if (id == "data") id += "_layout";
        auto taken = [&](const std::string& s) {
            return std::find(plain.begin(), plain.end(), s) != plain.end();
        };
        for (uint64_t n = 2; taken(id); ++n)
            if (!taken(id + "_" + std::to_string(n))) id += "_" + std::to_string(n);
        plain.push_back(id);
    }
    const auto ids = export_::track::layout_ids(layouts);
    EXPECT_EQ(ids, plain);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

TEST(ModelIni, Blocks) {
    EXPECT_EQ(export_::track::model_ini({}), "");
    EXPECT_EQ(export_::track::model_ini({"a.kn5"}),
              "[MODEL_0]\r\nFILE=a.kn5\r\nPOSITION=0,0,0\r\nROTATION=0,0,0\r\n");
}

TEST_F(ExportTest, RefusalsWriteNothing) {
    const doc::Doc kart = reference::kart();
    const terrain::Heightfield g = ground_for(kart);
    const std::string foreign = "A folder named \"vorbell_kart\" already exists in " + out.string() +
                                " and wasn't created by vorbell. Rename the track or pick another folder.";
    // An empty foreign folder, one with a user file, and a link to one of our own folders.
    fs::create_directories(out / "vorbell_kart");
    auto r = export_track(kart, g, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), foreign);
    EXPECT_TRUE(fs::is_empty(out / "vorbell_kart"));
    put(out / "vorbell_kart" / "mine.txt", "mine");
    EXPECT_FALSE(export_track(kart, g, out));
    EXPECT_EQ(listing(out / "vorbell_kart"), std::vector<std::string>{"mine.txt"});
    fs::remove_all(out / "vorbell_kart");
    put(dir / "elsewhere" / ".vorbell-export", "");
    fs::create_directory_symlink(dir / "elsewhere", out / "vorbell_kart");
    r = export_track(kart, g, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "A link named \"vorbell_kart\" already exists in " + out.string() +
                  ", where the track's folder goes (an export never goes through a link). Rename the "
                  "track or pick another folder.");
    EXPECT_EQ(listing(dir / "elsewhere"), std::vector<std::string>{".vorbell-export"});
    fs::remove(out / "vorbell_kart");

    // No main road.
    doc::Doc none;
    none.meta.name = "Empty";
    r = export_track(none, g, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Draw a road first (at least 3 points).");

    // The second of two layouts fails: its name in front, nothing written.
    doc::Doc sprint;
    sprint.meta.name = "Sprint";
    sprint.roads.push_back(
        reference::road_of(doc::RoadKind::Main, false, {{0, 0, 0}, {125, 0, 0}, {250, 0, 0}}));
    sprint.layouts = {{"Short", {}, 0, 8, true}, {"", {}, 0, 32, true}};
    r = export_track(sprint, ground_for(sprint), out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Layout \"\": Point-to-point road is 250 m; 32 grid slots need at least 318 m.");
    sprint.layouts.pop_back();
    r = export_track(sprint, ground_for(sprint), out);
    ASSERT_TRUE(r) << r.error() << " (a single layout names no layout)";
    fs::remove_all(*r);
    sprint.layouts[0].pits = 32;
    r = export_track(sprint, ground_for(sprint), out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Point-to-point road is 250 m; 32 grid slots need at least 318 m.");
    EXPECT_TRUE(fs::is_empty(out));

    // A model that fails while the files are made: nothing is left, not
    // even the folders made for the export.
    doc::Doc broken = kart;
    broken.layouts = {{"GP", {}, 0, 8, true}, {"Club", {}, 0, 8, true}};
    doc::Prop prop;
    prop.model = (dir / "missing.glb").string();
    broken.props.push_back(prop);
    r = export_track(broken, g, out / "new" / "deeper");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Could not load model")) << r.error();
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(ExportTest, ARoadTooLongToBuildIsRefusedByItsCheck) {
    auto far = doc::load(std::string(VORBELL_TEST_DATA) + "/hostile/far_point.vorbell");
    ASSERT_TRUE(far) << far.error();
    const auto r = export_track(*far, terrain::Heightfield::flat({-1000, -1000}, 65, 65, 32), out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), checks::long_roads(far->roads).at(0).message);
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(ExportTest, SculptCellsThatAreNotFiniteAreFlatAndThoseTooLargeAreRefused) {
    doc::Doc d = reference::kart();
    const terrain::Heightfield g = ground_for(d);
    grid::Sculpt sculpt = grid::Sculpt::matching(g, 0.0f);
    for (size_t k = 0; k < sculpt.data.size(); k += 7) sculpt.data[k] = k % 2 ? NAN : INFINITY;
    d.sculpt = std::make_shared<const grid::Sculpt>(sculpt);
    auto r = export_track(d, g, out);
    ASSERT_TRUE(r) << r.error();
    const auto ground = reader::read_kn5(slurp(*r / "vorbell_kart.kn5"));
    EXPECT_EQ(ground.error, "");
    fs::remove_all(*r);

    // Finite cells whose ground no float can bound: refused by their check
    // before anything is written.
    const float big = std::numeric_limits<float>::max();
    for (size_t k = 0; k < sculpt.data.size(); ++k) sculpt.data[k] = k % 2 ? big : -big;
    d.sculpt = std::make_shared<const grid::Sculpt>(sculpt);
    r = export_track(d, g, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Sculpt: cell 1 is beyond \u00b11000000 and cannot be built.");
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(ExportTest, NumbersTooLargeToBuildAreRefusedByTheirCheck) {
    // note: the width made the ground's bounding sphere infinite, and the
    // sculpt cell of 1e19 was exported as a spike 1e19 m high.
    for (const char* file : {"absurd_width.vorbell", "sculpt_spike.vorbell"}) {
        SCOPED_TRACE(file);
        auto d = doc::load(std::string(VORBELL_TEST_DATA) + "/hostile/" + file);
        ASSERT_TRUE(d) << d.error();
        const std::vector<checks::Issue> range = checks::out_of_range(*d);
        ASSERT_EQ(range.size(), 1u);
        const auto r = export_track(*d, terrain::Heightfield::flat({-1000, -1000}, 65, 65, 32), out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), range[0].message);
        EXPECT_TRUE(fs::is_empty(out));
    }
}

TEST_F(ExportTest, LayoutFolderThatTheUserKeepsIsRefused) {
    doc::Doc d = kart_layouts({"GP", "Club"});
    const terrain::Heightfield g = ground_for(d);
    ASSERT_TRUE(export_track(d, g, out));
    // The user keeps a folder and a file where a renamed layout's folder would go.
    put(out / "vorbell_kart" / "notes" / "mine.txt", "mine");
    put(out / "vorbell_kart" / "plan", "mine");
    for (const auto& [name, what] : {std::pair{"Notes", "a folder"}, std::pair{"Plan", "a file"}}) {
        SCOPED_TRACE(name);
        d.layouts[1].name = name;
        const auto before = listing(out / "vorbell_kart");
        auto r = export_track(d, g, out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("Layout \"") + name + "\": " + what + " named \"" +
                                 export_::track::track_id(name) + "\" already exists in " +
                                 (out / "vorbell_kart").string() +
                                 " and wasn't created by vorbell. Rename the layout or move it away.");
        EXPECT_EQ(listing(out / "vorbell_kart"), before);
    }
    EXPECT_EQ(text(out / "vorbell_kart" / "notes" / "mine.txt"), "mine");
}

TEST_F(ExportTest, ReExportCleansGeneratedFilesAndKeepsTheUsers) {
    doc::Doc d = kart_layouts({"GP", "Club"});
    const terrain::Heightfield g = ground_for(d);
    ASSERT_TRUE(export_track(d, g, out));
    const fs::path t = out / "vorbell_kart";
    put(t / "skins" / "default" / "x.txt", "skin");
    put(t / "notes.txt", "mine");
    put(t / "old" / "ai" / "fast_lane.ai", "stale layout");
    put(t / "skins" / "ai" / "fast_lane.ai", "a skins folder is never a layout folder");
    put(t / "stale.kn5", "x");
    put(t / "models_stale.ini", "x");
    put(t / "extension" / "mine.ini", "mine");
    // Links in the track folder are replaced, never followed.
    put(dir / "outside" / "keep.txt", "keep");
    fs::create_directory_symlink(dir / "outside", t / "ai");
    fs::create_symlink(dir / "outside" / "keep.txt", t / "map.png");

    d.layouts.clear();  // now one layout: everything at the root
    auto r = export_track(d, g, out);
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> expect = kOneLayout;
    for (const char* kept :
         {"extension/mine.ini", "notes.txt", "skins/ai/fast_lane.ai", "skins/default/x.txt"})
        expect.push_back(kept);
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(listing(t), expect);
    EXPECT_EQ(listing(dir / "outside"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(text(dir / "outside" / "keep.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(t / "ai"));
    EXPECT_FALSE(fs::is_symlink(t / "map.png"));
}

TEST_F(ExportTest, ExtensionFileChoice) {
    const doc::Doc d = reference::kart();
    const terrain::Heightfield g = ground_for(d);
    const fs::path t = out / "vorbell_kart";
    const fs::path ours = t / "extension" / "ext_config.ini",
                   theirs = t / "extension" / "ext_config_vorbell.ini";
    struct Case {
        const char* name;
        std::optional<std::string> existing;
        bool replaced;
    };
    const Case kCases[] = {
        {"absent", std::nullopt, true},
        {"written by us", std::string("; Written by vorbell.\r\nold\r\n"), true},
        {"empty", std::string(""), false},
        {"the user's", std::string("[SHADER]\r\n"), false},
        {"ours but not UTF-8", std::string("; Written by vorbell.\xff\r\n"), false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(t);
        put(t / ".vorbell-export", "");
        if (c.existing) put(ours, *c.existing);
        auto r = export_track(d, g, out);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(text(c.replaced ? ours : theirs).starts_with("; Written by vorbell."));
        if (!c.replaced) {
            EXPECT_EQ(text(ours), *c.existing);
        }
        EXPECT_EQ(fs::exists(theirs), !c.replaced);
    }
    // A link there is the user's: left alone, its target untouched.
    fs::remove_all(t);
    put(t / ".vorbell-export", "");
    put(dir / "their.ini", "; Written by vorbell.\r\n");
    fs::create_directories(t / "extension");
    fs::create_symlink(dir / "their.ini", ours);
    ASSERT_TRUE(export_track(d, g, out));
    EXPECT_TRUE(fs::is_symlink(ours));
    EXPECT_EQ(text(dir / "their.ini"), "; Written by vorbell.\r\n");
    EXPECT_TRUE(fs::exists(theirs));
}

// An extension file that cannot be read, or an extension folder that cannot
// be searched, stops the export before anything is written; neither is
// taken for an absent file.
TEST_F(ExportTest, UnreadableExtensionFileIsAnError) {
    const doc::Doc d = reference::kart();
    const terrain::Heightfield g = ground_for(d);
    const fs::path t = out / "vorbell_kart";
    const fs::path file = t / "extension" / "ext_config.ini";
    const std::string expect = "reading " + file.string() + ": Permission denied";
    struct Case {
        const char* name;
        fs::path locked;  // at mode 000
    };
    const Case kCases[] = {{"the file unreadable", file}, {"the folder unsearchable", t / "extension"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(t);
        put(t / ".vorbell-export", "");
        put(file, "; Written by vorbell.\r\n");
        // note: permissions do not bind root, so the export runs as an ordinary user in a child.
        fs::permissions(dir, fs::perms::all, fs::perm_options::add);
        for (const fs::path& p : fs::recursive_directory_iterator(dir))
            if (!fs::is_symlink(p)) fs::permissions(p, fs::perms::all, fs::perm_options::add);
        ::chmod(c.locked.c_str(), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
            auto r = export_track(d, g, out);
            ::_exit(!r && r.error() == expect ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ::chmod(c.locked.c_str(), 0700);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "expected: " << expect;
        EXPECT_EQ(listing(t), (std::vector<std::string>{".vorbell-export", "extension/ext_config.ini"}))
            << "nothing written";
    }
}

// What a killed export leaves behind, temporary files and folders beside and
// inside the track folder and in its extension folder, is removed by the
// next export; a link among them is removed, never followed.
TEST_F(ExportTest, LeftoversOfAKilledExportAreRemoved) {
    const doc::Doc d = reference::kart();
    const terrain::Heightfield g = ground_for(d);
    const fs::path t = out / "vorbell_kart";
    put(out / ".vorbell-tmp-0" / ".vorbell-export", "");
    put(t / ".vorbell-export", "");
    put(t / ".vorbell-tmp-0", "half a model");
    put(t / ".vorbell-tmp-1" / "ai" / "fast_lane.ai", "half a layout");
    put(t / "extension" / ".vorbell-tmp-0", "half a configuration");
    put(dir / "outside.txt", "keep");
    fs::create_symlink(dir / "outside.txt", t / ".vorbell-tmp-2");
    auto r = export_track(d, g, out);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(listing(t), kOneLayout);
    EXPECT_EQ(listing(out), [] {
        std::vector<std::string> in_out;
        for (const std::string& f : kOneLayout) in_out.push_back("vorbell_kart/" + f);
        return in_out;
    }());
    EXPECT_EQ(text(dir / "outside.txt"), "keep");
}

TEST_F(ExportTest, FileSystemErrorsCarryTheSystemsReason) {
    const doc::Doc d = reference::kart();
    const terrain::Heightfield g = ground_for(d);
    // The chosen folder is a file: the track folder cannot be made.
    put(dir / "file", "x");
    auto r = export_track(d, g, dir / "file");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "creating " + (dir / "file").string() + ": a file of that name is in the way");
    // A folder where a file goes, which the cleaning keeps.
    put(out / "vorbell_kart" / ".vorbell-export", "");
    fs::create_directories(out / "vorbell_kart" / "models.ini");
    put(out / "vorbell_kart" / "models.ini" / "mine.txt", "mine");
    r = export_track(d, g, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "writing " + (out / "vorbell_kart" / "models.ini").string() +
                             ": a folder of that name is in the way");
    EXPECT_EQ(text(out / "vorbell_kart" / "models.ini" / "mine.txt"), "mine");
    // A file where a folder goes.
    fs::remove_all(out / "vorbell_kart" / "models.ini");
    put(out / "vorbell_kart" / "extension", "a file");
    r = export_track(d, g, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "creating " + (out / "vorbell_kart" / "extension").string() +
                             ": a file of that name is in the way");
}

// Every entry below `dir`, links not followed: "folder", "link {target}" or
// "file {bytes}".
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const fs::path& dir) {
    Snapshot out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        std::string& entry = out[fs::relative(it->path(), dir).string()];
        if (it->is_symlink()) {
            entry = "link " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            entry = "folder";
        } else {
            entry = "file ";
            const size_t size = size_t(it->file_size());
            entry.resize(5 + size);
            std::ifstream f(it->path(), std::ios::binary);
            f.read(entry.data() + 5, std::streamsize(size));
            if (size_t(f.gcount()) != size) entry += " (short read)";
        }
    }
    return out;
}

// The entries that differ between two snapshots, by name only (a KN5's
// bytes would flood the failure message).
std::string differences(const Snapshot& got, const Snapshot& expect) {
    std::string out;
    for (const auto& [name, value] : got)
        if (!expect.contains(name))
            out += " extra:" + name;
        else if (expect.at(name) != value)
            out += " changed:" + name;
    for (const auto& [name, value] : expect)
        if (!got.contains(name)) out += " missing:" + name;
    return out;
}

double seconds(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double mtime(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9;
}

// One export run in a child process.
struct Child {
    const doc::Doc* doc = nullptr;
    const terrain::Heightfield* ground = nullptr;
    fs::path folder;                     // the chosen folder
    std::optional<double> kill_after_s;  // after its first change to the track folder
    int status = 0;                      // as waitpid gives it
    std::string error;                   // the export's failure
};

fs::path track_folder(const Child& c) {
    return c.folder / export_::track::track_id(c.doc->meta.name);
}

// Runs every child's export at the same time and waits for them, killing
// each with SIGKILL at its moment (unless it is done by then). `scratch`
// takes the failure texts. False when a child cannot be started.
bool run_children(std::vector<Child>& children, const fs::path& scratch) {
    struct Watch {
        pid_t pid = -1;
        struct stat before {};
        double seen = -1;  // the first change to the track folder
        bool done = false;
    };
    std::vector<Watch> watch(children.size());
    auto error_file = [&](size_t k) { return scratch / ("error_" + std::to_string(k)); };
    for (size_t k = 0; k < children.size(); ++k) {
        const Child& c = children[k];
        fs::remove(error_file(k));
        ::lstat(track_folder(c).c_str(), &watch[k].before);
        watch[k].pid = ::fork();
        if (watch[k].pid < 0) {
            for (size_t j = 0; j < k; ++j) ::kill(watch[j].pid, SIGKILL), ::waitpid(watch[j].pid, nullptr, 0);
            return false;
        }
        if (watch[k].pid == 0) {
            auto r = export_track(*c.doc, *c.ground, c.folder);
            if (!r) put(error_file(k), r.error());
            ::_exit(r ? 0 : 1);
        }
    }
    // note: a change of the track folder's own entry (an entry in it made,
    // renamed or removed) is the export's first write.
    auto changed = [&](size_t k) {
        struct stat st {};
        const struct stat& b = watch[k].before;
        return ::lstat(track_folder(children[k]).c_str(), &st) != 0 || st.st_ino != b.st_ino ||
               st.st_mtim.tv_sec != b.st_mtim.tv_sec || st.st_mtim.tv_nsec != b.st_mtim.tv_nsec;
    };
    for (bool watching = true; watching;) {
        watching = false;
        for (size_t k = 0; k < children.size(); ++k) {
            Watch& w = watch[k];
            Child& c = children[k];
            if (w.done || !c.kill_after_s) continue;
            if (::waitpid(w.pid, &c.status, WNOHANG) == w.pid) {
                w.done = true;
            } else if (w.seen < 0) {
                if (changed(k)) w.seen = seconds(CLOCK_MONOTONIC);
            } else if (seconds(CLOCK_MONOTONIC) - w.seen >= *c.kill_after_s) {
                ::kill(w.pid, SIGKILL);
                ::waitpid(w.pid, &c.status, 0);
                w.done = true;
            }
            watching = watching || !w.done;
        }
        // note: a short nap, so that the watching does not take a core from the exports.
        const timespec nap{0, 100'000};
        if (watching) ::nanosleep(&nap, nullptr);
    }
    for (size_t k = 0; k < children.size(); ++k) {
        if (!watch[k].done) ::waitpid(watch[k].pid, &children[k].status, 0);
        children[k].error = fs::exists(error_file(k)) ? text(error_file(k)) : "";
    }
    return true;
}

// Exports killed at random moments never lock the user out: the export after
// each kill writes the bytes of an undisturbed one, leaves nothing temporary
// behind and keeps the user's skins, README.txt and extension file.
// note: the planning touches nothing on disk, so a kill waits for the
// export's first change to the track folder and lands a random delay after
// it, the delays spread evenly (one random moment in each of 16 equal
// steps per case) over 1.2 times the measured duration of an undisturbed
// export's writes. Every kill's outcome is checked, so the timing only
// decides which moments are tried. The exports run four at a time, each in
// a folder of its own, to keep the test short.
TEST_F(ExportTest, KilledExportIsRepairedByTheNext) {
    struct Case {
        doc::Doc doc;
        bool users_config = false;  // the user keeps "extension/ext_config.ini"
        terrain::Heightfield ground{};
        fs::path start;   // the chosen folder of an undisturbed export
        Snapshot expect;  // its track folder
        double writes_s = 0;
    };
    // note: a small loop on a small ground keeps each export short.
    doc::Doc loop;
    loop.meta.name = "Loop";
    loop.roads.push_back(reference::road_of(doc::RoadKind::Main, true,
                                            {{0, 0, 0, 6}, {100, 0, 0, 6}, {100, 0, 60, 6}, {0, 0, 60, 6}}));
    std::vector<Case> cases(2);
    cases[0].doc = loop;
    cases[0].users_config = true;
    cases[1].doc = loop;
    cases[1].doc.layouts = {{"GP", {}, 0, 8, true}, {"Club", {}, 0, 8, true}};  // layout folders too
    for (size_t i = 0; i < cases.size(); ++i) {
        Case& c = cases[i];
        c.ground = terrain::Heightfield::flat({-40, -40}, 13, 10, 16);
        c.start = dir / ("start_" + std::to_string(i));
        const fs::path t = c.start / "loop";
        put(t / ".vorbell-export", "");
        put(t / "README.txt", "mine");
        put(t / "skins" / "default" / "ui_skin.json", "{}");
        if (c.users_config) put(t / "extension" / "ext_config.ini", "[SHADER]\r\nmine\r\n");
        const double before = seconds(CLOCK_REALTIME);
        ASSERT_TRUE(export_track(c.doc, c.ground, c.start));
        double last = 0;
        for (const fs::path& p : fs::recursive_directory_iterator(t)) last = std::max(last, mtime(p));
        c.writes_s = std::max(last - std::max(mtime(t / ".vorbell-export"), before), 1e-3);
        c.expect = snapshot(t);
        auto entry = [&](const std::string& name) {
            return c.expect.contains(name) ? c.expect.at(name) : "";
        };
        EXPECT_EQ(entry("README.txt"), "file mine");
        EXPECT_EQ(entry("skins/default/ui_skin.json"), "file {}");
        EXPECT_EQ(entry("extension/ext_config.ini").starts_with("file [SHADER]"), c.users_config);
    }

    constexpr int kSlots = 4, kRounds = 8, kSteps = kSlots / 2 * kRounds;
    std::mt19937 random(37);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Child> children(kSlots);
    for (size_t k = 0; k < kSlots; ++k) {
        const Case& c = cases[k % 2];
        children[k] = {&c.doc, &c.ground, dir / ("slot_" + std::to_string(k)), {}, 0, ""};
        fs::copy(c.start, children[k].folder, fs::copy_options::recursive);
    }
    int disturbed = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < kSlots; ++k) {
            const double step = double(round * kSlots / 2 + int(k / 2)) + unit(random);
            children[k].kill_after_s = 1.2 * cases[k % 2].writes_s * step / kSteps;
        }
        ASSERT_TRUE(run_children(children, dir));
        std::vector<Child> repairs;
        std::vector<const Snapshot*> expect;
        for (size_t k = 0; k < kSlots; ++k) {
            const Child& c = children[k];
            SCOPED_TRACE("round " + std::to_string(round) + ", slot " + std::to_string(k));
            ASSERT_TRUE((WIFSIGNALED(c.status) && WTERMSIG(c.status) == SIGKILL) ||
                        (WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0))
                << c.error;
            // note: a folder left as an undisturbed export leaves it needs no repair.
            if (differences(snapshot(track_folder(c)), cases[k % 2].expect).empty()) continue;
            ++disturbed;
            repairs.push_back(c);
            repairs.back().kill_after_s.reset();
            expect.push_back(&cases[k % 2].expect);
        }
        ASSERT_TRUE(run_children(repairs, dir));
        for (size_t j = 0; j < repairs.size(); ++j) {
            const Child& c = repairs[j];
            SCOPED_TRACE("round " + std::to_string(round) + ", " + c.folder.filename().string());
            ASSERT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << c.error;
            EXPECT_EQ(differences(snapshot(track_folder(c)), *expect[j]), "");
            std::vector<std::string> beside;
            for (const fs::path& p : fs::directory_iterator(c.folder)) beside.push_back(p.filename());
            EXPECT_EQ(beside, std::vector<std::string>{"loop"}) << "nothing left beside the track folder";
        }
    }
    EXPECT_GT(disturbed, 0) << "no kill landed while the export was writing";
    RecordProperty("disturbed", disturbed);
}

TEST_F(ExportTest, ZipRemovesItsTemporaryFolderInEveryCase) {
    const doc::Doc d = reference::kart();
    const terrain::Heightfield g = ground_for(d);
    const fs::path tmp = dir / "tmp";
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    auto r = export_zip(d, g, out / "kart.zip");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, out / "kart.zip");
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_EQ(run("unzip -tq '" + (out / "kart.zip").string() + "' > /dev/null"), 0);
    EXPECT_EQ(run("cd '" + out.string() + "' && unzip -q kart.zip && test -f vorbell_kart/vorbell_kart.kn5"),
              0);
    EXPECT_EQ(listing(out / "vorbell_kart"), kOneLayout);

    doc::Doc none;
    r = export_zip(none, g, out / "none.zip");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Draw a road first (at least 3 points).");
    EXPECT_TRUE(fs::is_empty(tmp));
    r = export_zip(d, g, out / "missing" / "kart.zip");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "writing " + (out / "missing" / "kart.zip").string() + ": there is no folder " +
                             (out / "missing").string());
    EXPECT_TRUE(fs::is_empty(tmp));
    ::unsetenv("TMPDIR");
}

TEST_F(ExportTest, ManyLayoutsShareTheHelperThreads) {
    // The threads of the process, sampled while the export runs: its models
    // and side files take the process's helpers, never a thread each.
    auto threads_now = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("Threads:")) return size_t(std::stoul(line.substr(8)));
        return size_t(0);
    };
    const doc::Doc d = kart_layouts(std::vector<std::string>(12));
    const terrain::Heightfield g = ground_for(d);
    const size_t before = threads_now();
    std::atomic<bool> done{false};
    std::atomic<size_t> peak{0};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), threads_now());
            std::this_thread::yield();
        }
    });
    auto r = export_track(d, g, out);
    done = true;
    sampler.join();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(fs::exists(*r / "models_layout_12.ini"));
    EXPECT_TRUE(fs::exists(*r / "layout_12" / "ai" / "fast_lane.ai"));
    EXPECT_LE(peak.load(), before + 1 + std::thread::hardware_concurrency()) << "sampler and helpers";
}

// An export of more layouts than threads holds a model per thread at most
// (and the shared ground model), never one per layout, in a folder and in a
// zip alike; every layout's files are still there.
TEST_F(ExportTest, ModelsHeldAtOnceGrowWithTheThreadsNotTheLayouts) {
    doc::Doc loop;
    loop.meta.name = "Loop";
    loop.roads.push_back(reference::road_of(doc::RoadKind::Main, true,
                                            {{0, 0, 0, 6}, {100, 0, 0, 6}, {100, 0, 60, 6}, {0, 0, 60, 6}}));
    const size_t layouts = std::thread::hardware_concurrency() + 4;
    loop.layouts.assign(layouts, {"", {}, 0, 8, true});
    const terrain::Heightfield g = terrain::Heightfield::flat({-40, -40}, 13, 10, 16);
    const size_t bound = workers::count(layouts + 1) + 1;
    const std::string last = "layout_" + std::to_string(layouts);

    auto r = export_track(loop, g, out);
    ASSERT_TRUE(r) << r.error();
    EXPECT_LE(export_::track::models_held_at_most(), bound);
    EXPECT_GE(export_::track::models_held_at_most(), 2u) << "the ground model and a layout's";
    EXPECT_TRUE(fs::exists(*r / last / "ai" / "fast_lane.ai"));
    EXPECT_TRUE(fs::exists(*r / ("loop_" + last + ".kn5")));
    std::vector<std::string> beside;
    for (const fs::path& p : fs::directory_iterator(out)) beside.push_back(p.filename());
    EXPECT_EQ(beside, std::vector<std::string>{"loop"}) << "the staging folder is gone";

    auto z = export_zip(loop, g, dir / "loop.zip");
    ASSERT_TRUE(z) << z.error();
    EXPECT_LE(export_::track::models_held_at_most(), bound);
    EXPECT_EQ(run("cd '" + dir.string() + "' && mkdir unzipped && cd unzipped && unzip -q ../loop.zip"), 0);
    EXPECT_EQ(listing(dir / "unzipped" / "loop"), listing(*r));
}

TEST_F(ExportTest, AChangedDocumentIsNeverServedFromTheKeptModels) {
    // An export keeps its models and encodings for the next: after a warm
    // export of a changed document every file equals that of a cold export
    // of it, and going back gives the first files again.
    const doc::Doc before = kart_layouts({});
    doc::Doc after = before;
    after.roads[0].points[1].pos.x += 1.5f;
    const terrain::Heightfield g = ground_for(before);
    auto files = [&](const fs::path& dir) {
        std::map<std::string, std::vector<uint8_t>> m;
        for (const auto& f : listing(dir)) m[f] = slurp(dir / f);
        return m;
    };
    export_::track::forget_cached();
    auto first = export_track(before, g, out / "first");
    ASSERT_TRUE(first) << first.error();
    auto warm = export_track(after, g, out / "warm");
    ASSERT_TRUE(warm) << warm.error();
    export_::track::forget_cached();
    auto cold = export_track(after, g, out / "cold");
    ASSERT_TRUE(cold) << cold.error();
    auto back = export_track(before, g, out / "back");
    ASSERT_TRUE(back) << back.error();
    const auto a = files(*first), w = files(*warm);
    EXPECT_NE(a.at("vorbell_kart.kn5"), w.at("vorbell_kart.kn5"));
    EXPECT_EQ(w, files(*cold));
    EXPECT_EQ(a, files(*back));

    // The same for the packed models a zip export keeps, between folder
    // exports too.
    auto zip = [&](const doc::Doc& d, const char* name) {
        auto r = export_zip(d, g, out / name);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return slurp(out / name);
    };
    export_::track::forget_cached();
    const auto zip_first = zip(before, "first.zip");
    ASSERT_TRUE(export_track(after, g, out / "between"));
    const auto zip_warm = zip(after, "warm.zip");
    export_::track::forget_cached();
    EXPECT_NE(zip_first, zip_warm);
    EXPECT_EQ(zip_warm, zip(after, "cold.zip"));
    EXPECT_EQ(zip_first, zip(before, "back.zip"));
}

TEST_F(ExportTest, EveryReferenceTrackTwiceByteIdentical) {
    const char* keep = std::getenv("VORBELL_KEEP_EXPORT");  // a folder to leave the grand prix in, to look at
    for (const auto& t : reference::kTracks) {
        SCOPED_TRACE(t.file);
        const doc::Doc d = t.build();
        const terrain::Heightfield g = ground_for(d);
        auto a = export_track(d, g, out / "a");
        ASSERT_TRUE(a) << a.error();
        auto b = export_track(d, g, out / "b");
        ASSERT_TRUE(b) << b.error();
        const auto files = listing(*a);
        ASSERT_EQ(files, listing(*b));
        for (const auto& f : files) EXPECT_EQ(slurp(*a / f), slurp(*b / f)) << f;
        check_folder(*a);
        const fs::path zip = out / (a->filename().string() + ".zip"), again = out / "again.zip";
        ASSERT_TRUE(export_zip(d, g, zip));
        ASSERT_TRUE(export_zip(d, g, again));
        EXPECT_EQ(slurp(zip), slurp(again)) << "the zip is the same both times";
        EXPECT_EQ(run("unzip -tq '" + zip.string() + "' > /dev/null"), 0);
        EXPECT_EQ(run("7z t '" + zip.string() + "' > /dev/null"), 0);
        EXPECT_EQ(
            run("/usr/bin/python3 -c \"import sys, zipfile; assert zipfile.ZipFile(sys.argv[1]).testzip() "
                "is None\" '" +
                zip.string() + "'"),
            0);
        // The zip made in memory is the archive of the folder, byte for byte.
        ASSERT_TRUE(export_::zip::zip_dir(*a, a->filename().string(), out / "folder.zip"));
        EXPECT_EQ(slurp(zip), slurp(out / "folder.zip"));
        // Unpacked, the zip holds exactly the folder.
        const fs::path unpacked = out / "unpacked";
        EXPECT_EQ(run("unzip -q '" + zip.string() + "' -d '" + unpacked.string() + "'"), 0);
        ASSERT_EQ(listing(unpacked / a->filename()), files);
        for (const auto& f : files) EXPECT_EQ(slurp(unpacked / a->filename() / f), slurp(*a / f)) << f;
        if (keep && std::string(t.file) == "grand_prix.vorbell")
            fs::copy(*a, keep, fs::copy_options::recursive);
        fs::remove_all(out);
        fs::create_directories(out);
    }
}

// ---------------------------------------------------------------- kill points

// The disk as a kill at each change an export makes would leave it: the
// change hook is called just before each change, so what is on disk then is
// what a kill at that moment leaves. The points are taken on the export's
// own thread, which makes every change but the staging of its files (made
// on several threads while the track folder is untouched).
struct KillPoints {
    std::thread::id thread = std::this_thread::get_id();
    fs::path chosen;  // the folder a staging folder is made in
    std::function<void(std::string_view what, const fs::path& path)> at;
    // A change the system refuses with `refuse_with` (on any thread): its
    // kind, and its path unless that is empty.
    std::string refuse;
    fs::path refuse_at;
    int refuse_with = 0;
};
KillPoints* kill_points = nullptr;

int at_kill_point(std::string_view what, const fs::path& path) {
    KillPoints* k = kill_points;
    if (!k) return 0;
    if (what == k->refuse && (k->refuse_at.empty() || path == k->refuse_at)) return k->refuse_with;
    if (!k->at || std::this_thread::get_id() != k->thread) return 0;
    // note: a staged file is named by its number in the staging folder.
    const fs::path parent = path.parent_path();
    const std::string name = path.filename().string();
    if (parent.parent_path() == k->chosen &&
        parent.filename().string().starts_with(export_::disk::kTempPrefix) && !name.empty() &&
        std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return 0;
    k->at(what, path);
    return 0;
}

// Sets `points` to be called at each kill point while it lives.
struct Watching {
    explicit Watching(KillPoints& points) {
        kill_points = &points;
        export_::disk::set_change_hook(at_kill_point);
    }
    ~Watching() {
        export_::disk::set_change_hook(nullptr);
        kill_points = nullptr;
    }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
};

// A copy of the folder `from` at `to`, its files hard links: the export
// never writes into a file it did not just make, so a copy keeps what was
// there.
void link_copy(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    fs::copy(
        from, to,
        fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::create_hard_links);
}

bool temporary(const std::string& name) {
    return name.starts_with(export_::disk::kTempPrefix) ||
           name.find("/" + std::string(export_::disk::kTempPrefix)) != std::string::npos;
}

// Whether the entry `name` of a track folder (track id `id`) is one that
// the layout `layout` needs (the layout's id, or "" for a track of one
// layout): its own files, the shared ground model and the extension
// configuration.
bool needed_by(const std::string& name, const std::string& layout, const std::string& id) {
    if (name == std::string(export_::track::kMarkerFile) || temporary(name)) return false;
    if (layout.empty()) return true;
    auto in = [&](const std::string& folder) { return name == folder || name.starts_with(folder + "/"); };
    return in(layout) || in("ui/" + layout) || in("extension") || name == id + ".kn5" ||
           name == id + "_" + layout + ".kn5" || name == "models_" + layout + ".ini";
}

// The layouts that the track folder `now` lists (by a "ui_track.json"
// under "ui") whose files are not all those of one of `exports` (snapshots
// of the track folder after each export), with what is wrong; empty when
// every listed layout is whole.
std::string broken_layouts(const Snapshot& now, const std::vector<const Snapshot*>& exports,
                           const std::string& id) {
    std::string out;
    for (const auto& [listed, value] : now) {
        if (!listed.starts_with("ui/") || !listed.ends_with("/ui_track.json") || temporary(listed)) continue;
        const std::string layout =
            listed == "ui/ui_track.json" ? "" : listed.substr(3, listed.size() - 3 - 14);
        std::string why;
        for (const Snapshot* e : exports) {
            std::string off;
            for (const auto& [name, v] : *e)
                if (needed_by(name, layout, id) && (!now.contains(name) || now.at(name) != v))
                    off += (now.contains(name) ? " changed:" : " missing:") + name;
            for (const auto& [name, v] : now)
                if (needed_by(name, layout, id) && !e->contains(name)) off += " extra:" + name;
            if (off.empty()) {
                why.clear();
                break;
            }
            why += " {" + off + " }";
        }
        if (!why.empty()) out += " [" + listed + ":" + why + "]";
    }
    return out;
}

// Killed at each change of a re-export, the track folder never lists a
// layout (by its "ui_track.json") whose files are not all of one export,
// the old or the new, and keeps its marker and the user's files; the next
// export repairs every such folder to the new export exactly and leaves
// nothing beside it.
TEST_F(ExportTest, KilledAtEachChangeNoLayoutIsListedWithoutItsFiles) {
    struct Case {
        const char* name;
        doc::Doc doc;
        size_t repair_every;  // the kill points whose repair is tried: every this many
    };
    // note: a repair of the grand prix takes seconds, so every eighth of its
    // points is repaired (and the last), spread over all the export's steps.
    const Case kCases[] = {{"grand prix, two layouts", reference::grand_prix(), 8},
                           {"kart", reference::kart(), 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const doc::Doc& before = c.doc;
        doc::Doc after = before;
        after.roads[0].points[1].pos.x += 2;  // every model and side file changes
        const terrain::Heightfield g = ground_for(before);
        const std::string id = export_::track::track_id(before.meta.name);
        const fs::path start = dir / "start", expected = dir / "expected", live = dir / "live";
        ASSERT_TRUE(export_track(before, g, start));
        put(start / id / "README.txt", "mine");
        put(start / id / "skins" / "default" / "ui_skin.json", "{}");
        const Snapshot old_export = snapshot(start / id);
        link_copy(start, expected);
        ASSERT_TRUE(export_track(after, g, expected));
        const Snapshot new_export = snapshot(expected / id);
        int differ = 0;
        for (const auto& [name, v] : new_export)
            differ += old_export.contains(name) && old_export.at(name) != v;
        ASSERT_GE(differ, 6) << "the two exports tell apart";

        link_copy(start, live);
        KillPoints points;
        points.chosen = live;
        std::vector<std::string> at;  // what each point was about to do
        int broken = 0;
        points.at = [&](std::string_view what, const fs::path& path) {
            const std::string here =
                std::to_string(at.size()) + " " + std::string(what) + " " + fs::relative(path, live).string();
            at.push_back(here);
            const Snapshot now = snapshot(live / id);
            const std::string wrong = broken_layouts(now, {&old_export, &new_export}, id);
            if (!wrong.empty() && ++broken <= 3) ADD_FAILURE() << "killed before " << here << ":" << wrong;
            EXPECT_TRUE(now.contains(std::string(export_::track::kMarkerFile))) << here;
            EXPECT_EQ(now.contains("README.txt") ? now.at("README.txt") : "", "file mine") << here;
            link_copy(live, dir / "points" / std::to_string(at.size() - 1));
        };
        {
            const Watching watching(points);
            ASSERT_TRUE(export_track(after, g, live));
        }
        EXPECT_EQ(broken, 0) << "kill points that list a broken layout";
        EXPECT_EQ(differences(snapshot(live / id), new_export), "");
        ASSERT_GT(at.size(), 20u);
        RecordProperty(std::string("kill points, ") + c.name, int(at.size()));

        for (size_t k = 0; k < at.size(); ++k) {
            if (k % c.repair_every != 0 && k + 1 != at.size()) continue;
            SCOPED_TRACE("killed before " + at[k]);
            const fs::path copy = dir / "points" / std::to_string(k);
            auto r = export_track(after, g, copy);
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(differences(snapshot(copy / id), new_export), "");
            std::vector<std::string> beside;
            for (const fs::path& p : fs::directory_iterator(copy)) beside.push_back(p.filename());
            EXPECT_EQ(beside, std::vector<std::string>{id}) << "nothing left beside the track folder";
        }
        fs::remove_all(dir);
        fs::create_directories(out);
    }
}

// Every entry directly in `folder` with its bytes ("folder" for a folder).
std::map<std::string, std::string> beside(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const fs::path& p : fs::directory_iterator(folder)) {
        std::string& entry = out[p.filename()];
        if (fs::is_directory(fs::symlink_status(p))) {
            entry = "folder";
            continue;
        }
        entry.resize(size_t(fs::file_size(p)));
        std::ifstream(p, std::ios::binary).read(entry.data(), std::streamsize(entry.size()));
    }
    return out;
}

// Killed at each change of a zip export, the target is the old archive or
// the new one, and beside it is at most the whole new archive under its
// temporary name, for the moment between its link and its rename: the
// archive is written unnamed. Where the file system has no unnamed files,
// the temporary file as it is written (and for a moment the spool). The
// next export leaves nothing beside the target but the new archive.
TEST_F(ExportTest, KilledZipExportLeavesTheOldArchiveOrTheNewAndTheNextNothingElse) {
    const doc::Doc before = reference::kart();
    doc::Doc after = before;
    after.roads[0].points[1].pos.x += 2;
    const terrain::Heightfield g = ground_for(before);
    ASSERT_TRUE(export_zip(before, g, dir / "old.zip"));
    ASSERT_TRUE(export_zip(after, g, dir / "new.zip"));
    const auto old_bytes = slurp(dir / "old.zip"), new_bytes = slurp(dir / "new.zip");
    const std::string old_zip(old_bytes.begin(), old_bytes.end()),
        new_zip(new_bytes.begin(), new_bytes.end());
    ASSERT_NE(old_zip, new_zip);
    ASSERT_GT(new_zip.size(), size_t(3) << 20) << "written in several steps";

    struct Case {
        const char* name;
        bool unnamed;      // the file system has unnamed files
        bool old_archive;  // an earlier archive is at the target
    };
    const Case kCases[] = {
        {"unnamed file over an archive", true, true},
        {"unnamed file, no archive yet", true, false},
        {"no unnamed files, over an archive", false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path live = dir / "live", target = live / "kart.zip";
        fs::create_directories(live);
        if (c.old_archive) fs::copy(dir / "old.zip", target);
        KillPoints points;
        if (!c.unnamed) points.refuse = "open unnamed", points.refuse_with = EOPNOTSUPP;
        std::vector<std::string> at;
        // note: each state once, by what its entries hold ("old", "new",
        // "part" of the new, "empty"; else "other"), with their bytes.
        std::map<std::map<std::string, std::string>, std::map<std::string, std::string>> states;
        auto held = [&](const std::string& bytes) -> std::string {
            if (c.old_archive && bytes == old_zip) return "old";
            if (bytes == new_zip) return "new";
            if (bytes.empty()) return "empty";
            return new_zip.starts_with(bytes) ? "part" : "other";
        };
        points.at = [&](std::string_view what, const fs::path& path) {
            const std::string here =
                std::to_string(at.size()) + " " + std::string(what) + " " + path.string();
            at.push_back(here);
            const auto now = beside(live);
            std::map<std::string, std::string> shape;
            for (const auto& [name, bytes] : now) shape[name] = held(bytes);
            SCOPED_TRACE("killed before " + here);
            for (const auto& [name, what_is] : shape)
                if (name == "kart.zip")
                    EXPECT_TRUE(what_is == "old" || what_is == "new") << name << ": " << what_is;
                else if (name == "kart.zip.tmp")
                    EXPECT_TRUE(what_is == "new" || (!c.unnamed && (what_is == "part" || what_is == "empty")))
                        << name << ": " << what_is;
                else
                    EXPECT_TRUE(!c.unnamed && name.starts_with(".vorbell-tmp-spool-") && what_is == "empty")
                        << name << ": " << what_is;
            states.emplace(shape, now);
        };
        {
            const Watching watching(points);
            ASSERT_TRUE(export_zip(after, g, target));
        }
        const auto left = beside(live);
        EXPECT_EQ(left.size(), 1u);
        EXPECT_TRUE(left.contains("kart.zip") && left.at("kart.zip") == new_zip);
        ASSERT_GT(at.size(), 4u);
        RecordProperty(std::string("kill points, ") + c.name, int(at.size()));
        RecordProperty(std::string("states, ") + c.name, int(states.size()));
        if (c.unnamed) {
            // note: the old archive, and beside it the new one linked in
            // under its temporary name for the moment before its rename.
            EXPECT_EQ(states.size(), c.old_archive ? 2u : 1u) << "nothing is seen while it is written";
        } else {
            EXPECT_GE(states.size(), 5u) << "the old, the spool, the temporary file empty, part and whole";
        }

        for (const auto& [shape, state] : states) {
            std::string shown;
            for (const auto& [name, what_is] : shape) shown += " " + name + " (" + what_is + ")";
            SCOPED_TRACE("killed with" + shown);
            const fs::path copy = dir / "copy";
            fs::create_directories(copy);
            for (const auto& [name, bytes] : state) put(copy / name, bytes);
            auto r = export_zip(after, g, copy / "kart.zip");
            ASSERT_TRUE(r) << r.error();
            const auto left = beside(copy);
            EXPECT_EQ(left.size(), 1u);
            EXPECT_TRUE(left.contains("kart.zip") && left.at("kart.zip") == new_zip);
            fs::remove_all(copy);
        }
        fs::remove_all(live);
    }
}

// Runs `f` in a child as an ordinary user, since permissions do not bind
// root; its text, or "(child failed)".
std::string as_nobody(const std::function<std::string()>& f) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "(no pipe)";
    const pid_t child = ::fork();
    if (child < 0) return "(no child)";
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        const std::string text = f();
        const bool sent = ::write(pipe_fds[1], text.data(), text.size()) == ssize_t(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? got : "(child failed)";
}

// Every refusal of an export names the path that failed and what is there
// (or what is missing), never a folder that is fine.
TEST_F(ExportTest, EveryRefusalNamesThePathThatFailedAndWhatIsThere) {
    const doc::Doc d = reference::kart();
    const terrain::Heightfield g = ground_for(d);
    const fs::path t = out / "vorbell_kart", file = out / "file";
    const std::string rename = " Rename the track or pick another folder.";
    const std::string waits = " (the export's files wait there until all are made): ";
    const std::string zip_waits = " (the zip's files wait there until it is made): ";
    struct Case {
        const char* name;
        std::function<void()> set_up;
        fs::path to;  // the chosen folder, or the zip's target
        bool zip = false;
        bool as_nobody = false;  // as an ordinary user, whom permissions bind
        std::string refuse;      // a change the system refuses
        fs::path refuse_at;      // at this path only, unless empty
        int refuse_with = 0;
        std::string expect;
    };
    auto marker = [&] { put(t / ".vorbell-export", ""); };
    const Case kCases[] = {
        {"the chosen folder takes no writes",
         [] {},
         out,
         false,
         true,
         "",
         {},
         0,
         "cannot write in " + out.string() + waits + "Permission denied"},
        {"the chosen folder cannot be made",
         [&] { fs::create_directories(out / "locked"); },
         out / "locked" / "new",
         false,
         true,
         "",
         {},
         0,
         "creating " + (out / "locked" / "new").string() + ": Permission denied"},
        {"the chosen folder is a file",
         [&] { put(file, "x"); },
         file,
         false,
         false,
         "",
         {},
         0,
         "creating " + file.string() + ": a file of that name is in the way"},
        {"a file on the way to the chosen folder",
         [&] { put(file, "x"); },
         file / "sub",
         false,
         false,
         "",
         {},
         0,
         "creating " + (file / "sub").string() + ": " + file.string() + " is a file, not a folder"},
        {"a folder no export made in the track folder's place",
         [&] { fs::create_directories(t); },
         out,
         false,
         false,
         "",
         {},
         0,
         "A folder named \"vorbell_kart\" already exists in " + out.string() +
             " and wasn't created by vorbell." + rename},
        {"a file in the track folder's place",
         [&] { put(t, "x"); },
         out,
         false,
         false,
         "",
         {},
         0,
         "A file named \"vorbell_kart\" already exists in " + out.string() +
             ", where the track's folder goes." + rename},
        {"a link in the track folder's place",
         [&] {
             put(dir / "elsewhere" / ".vorbell-export", "");
             fs::create_directory_symlink(dir / "elsewhere", t);
         },
         out,
         false,
         false,
         "",
         {},
         0,
         "A link named \"vorbell_kart\" already exists in " + out.string() +
             ", where the track's folder goes (an export never goes through a link)." + rename},
        {"a pipe in the track folder's place",
         [&] { ::mkfifo(t.c_str(), 0600); },
         out,
         false,
         false,
         "",
         {},
         0,
         "Something named \"vorbell_kart\" (neither a file nor a folder) already exists in " + out.string() +
             ", where the track's folder goes." + rename},
        {"a folder where a file goes",
         [&] {
             marker();
             put(t / "models.ini" / "mine.txt", "mine");
         },
         out,
         false,
         false,
         "",
         {},
         0,
         "writing " + (t / "models.ini").string() + ": a folder of that name is in the way"},
        {"a file where a folder goes",
         [&] {
             marker();
             put(t / "extension", "x");
         },
         out,
         false,
         false,
         "",
         {},
         0,
         "creating " + (t / "extension").string() + ": a file of that name is in the way"},
        {"the disk fills while the files are made",
         [] {},
         out,
         false,
         false,
         "write",
         {},
         ENOSPC,
         "cannot write in " + out.string() + waits + "No space left on device"},
        {"a leftover that cannot be removed", [&] { put(out / ".vorbell-tmp-0" / "0", "x"); }, out, false,
         false, "remove", out / ".vorbell-tmp-0", EACCES,
         "removing " + (out / ".vorbell-tmp-0").string() +
             " (left by an export that was stopped): Permission denied"},
        {"the zip's target is a folder",
         [&] { fs::create_directories(out / "kart.zip"); },
         out / "kart.zip",
         true,
         false,
         "",
         {},
         0,
         "writing " + (out / "kart.zip").string() + ": a folder of that name is in the way"},
        {"the zip's folder is missing",
         [] {},
         out / "missing" / "kart.zip",
         true,
         false,
         "",
         {},
         0,
         "writing " + (out / "missing" / "kart.zip").string() + ": there is no folder " +
             (out / "missing").string()},
        {"the zip's folder is a file",
         [&] { put(file, "x"); },
         file / "kart.zip",
         true,
         false,
         "",
         {},
         0,
         "writing " + (file / "kart.zip").string() + ": " + file.string() + " is a file, not a folder"},
        {"the zip's folder takes no writes",
         [] {},
         out / "kart.zip",
         true,
         true,
         "",
         {},
         0,
         "cannot write in " + out.string() + zip_waits + "Permission denied"},
        {"the disk fills while the zip's files are made", [] {}, out / "kart.zip", true, false, "write", out,
         ENOSPC, "cannot write in " + out.string() + zip_waits + "No space left on device"},
        {"the disk fills while the archive is written", [] {}, out / "kart.zip", true, false, "write",
         out / "kart.zip", ENOSPC, "writing " + (out / "kart.zip").string() + ": No space left on device"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(out);
        c.set_up();
        auto run_export = [&]() -> std::string {
            KillPoints points;
            points.refuse = c.refuse, points.refuse_at = c.refuse_at, points.refuse_with = c.refuse_with;
            const Watching watching(points);
            if (c.zip) {
                auto r = export_zip(d, g, c.to);
                return r ? "(exported)" : r.error();
            }
            auto r = export_track(d, g, c.to);
            return r ? "(exported)" : r.error();
        };
        EXPECT_EQ(c.as_nobody ? as_nobody(run_export) : run_export(), c.expect);
    }
}

}  // namespace
