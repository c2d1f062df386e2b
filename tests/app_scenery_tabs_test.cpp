// The Terrain and Scenery tabs on a headless App: widgets are clicked
// through the toolkit's own activation (as keyboard navigation does) and
// what the tab shows is read from the toolkit's text log.
#include "app_harness.hpp"
#include "gltf_fixture.hpp"

#include "image_codec.hpp"
#include "images.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

using app::Tool;
using harness::Harness;
const std::string kData = VORBELL_TEST_DATA;

// A file in a temporary folder of this test process only (the tests run
// side by side).
std::string temp_file(const std::string& name) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vorbell_tabs_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// A tab drawn in a window of its own after the editor's frame.
struct TabHarness {
    Harness h;
    std::function<void(app::App&)> draw;
    std::string text;  // everything the tab showed in the last frame

    explicit TabHarness(std::function<void(app::App&)> d) : draw(std::move(d)) { frame(); }
    app::App& a() { return *h.app; }

    void frame(const harness::FrameInput& in = {}) {
        // note: the toolkit stops its log at the end of any popup, so the log
        // goes to a file, which keeps what was written up to there; one file
        // per process, as the tests run side by side.
        const std::string log = temp_file("vorbell_tab_log.txt");
        std::filesystem::remove(log);  // the toolkit appends
        h.frame(in, [&] {
            ImGui::SetNextWindowPos({1000, 0});
            ImGui::SetNextWindowSize({560, 1000});
            ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoSavedSettings);
            ImGui::LogToFile(-1, log.c_str());
            draw(*h.app);
            ImGui::LogFinish();
            ImGui::End();
        });
        std::ifstream f(log, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    bool shows(const std::string& s) const { return text.find(s) != std::string::npos; }

    static ImGuiID id(const char* label, const char* window = "tab") {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        EXPECT_TRUE(w) << window;
        return w ? w->GetID(label) : 0;
    }
    // Activates the item on the next frame, as a keyboard press on it would.
    void press(ImGuiID item, ImGuiActivateFlags flags = 0) {
        ImGui::GetCurrentContext()->NavNextActivateId = item;
        ImGui::GetCurrentContext()->NavNextActivateFlags = flags;
        frame();
    }
    void click(const char* label) { press(id(label)); }
    // Opens the combo box and picks the entry of its list.
    void choose(ImGuiID combo, const char* entry) {
        press(combo);
        press(id(entry, "##Combo_00"));
    }
    void choose(const char* combo, const char* entry) { choose(id(combo), entry); }
    // Types into a number field: text entry, the characters, Enter.
    void type(ImGuiID field, const std::string& chars) {
        press(field, ImGuiActivateFlags_PreferInput);
        harness::FrameInput in;
        for (char c : chars) in.chars.push_back(unsigned(c));
        frame(in);
        harness::FrameInput enter;
        enter.keys = {app::key::Return};
        frame(enter);
        frame();
    }
};

// Identities as the toolkit's ID stack makes them.
ImGuiID window_id(const char* window = "tab") {
    return ImGui::FindWindowByName(window)->ID;
}
ImGuiID with(ImGuiID seed, const char* part) {
    return ImHashStr(part, 0, seed);
}
ImGuiID with(ImGuiID seed, int part) {
    return ImHashData(&part, sizeof part, seed);
}

std::string png_file(const char* name, uint8_t red) {
    const uint8_t px[4] = {red, 20, 30, 255};
    const std::vector<uint8_t> png = codec::encode_png(codec::Image::filled(8, 4, px));
    const std::string path = temp_file(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    return path;
}

// ---------------------------------------------------------------- Terrain tab

TEST(TerrainTab, FreshTabToolsAndStrengthCaps) {
    bool shown = true;
    TabHarness t([&shown](app::App& a) {
        if (shown) a.terrain_panel();
    });
    EXPECT_TRUE(t.shows("( ) Sculpt  (T)"));
    EXPECT_TRUE(t.shows("( ) Paint ground  (B)"));
    EXPECT_TRUE(t.shows("Grass") && t.shows("Gravel (trap)") && t.shows("Dirt") && t.shows("Rock"));
    EXPECT_TRUE(t.shows("(x) G"));
    EXPECT_FALSE(t.shows("Reset"));
    EXPECT_FALSE(t.shows("Raise"));

    t.click("Sculpt  (T)");
    t.frame();
    EXPECT_EQ(t.a().tool, Tool::Sculpt);
    EXPECT_TRUE(t.shows("Raise") && t.shows("Noise"));
    EXPECT_TRUE(t.shows("30 m"));
    EXPECT_TRUE(t.shows("3.0"));
    // Raise 15 -> Flatten 5 -> Raise keeps 5.
    t.a().brush.strength = 15;
    t.click("Flatten");
    t.frame();
    EXPECT_EQ(t.a().brush.kind, sculpt::BrushKind::Flatten);
    EXPECT_EQ(t.a().brush.strength, 5.0f);
    t.click("Raise");
    EXPECT_EQ(t.a().brush.strength, 5.0f);
    // Painting caps at 5; the radius is shared.
    t.a().brush.strength = 12;
    t.a().brush.radius = 80;
    t.click("Paint ground  (B)");
    t.frame();
    EXPECT_EQ(t.a().tool, Tool::PaintGround);
    EXPECT_EQ(t.a().brush.strength, 5.0f);
    EXPECT_EQ(t.a().brush.radius, 80.0f);
    EXPECT_TRUE(t.shows("80 m"));
    // A key on another tab keeps the strength until this tab is drawn.
    shown = false;
    t.a().tool = Tool::Sculpt;
    t.a().brush.strength = 15;
    t.a().tool = Tool::PaintGround;
    t.frame();
    EXPECT_EQ(t.a().brush.strength, 15.0f);
    shown = true;
    t.frame();
    EXPECT_EQ(t.a().brush.strength, 5.0f);
    EXPECT_TRUE(t.a().history.undo_stack.empty());
}

TEST(TerrainTab, ResetsAndLayerPickersAreOneStepEach) {
    TabHarness t([](app::App& a) { a.terrain_panel(); });
    app::App& a = t.a();
    a.doc.paint = std::make_shared<const grid::GroundPaint>(
        grid::GroundPaint::matching(*a.sculpted, std::array<uint8_t, 4>{0, 255, 0, 0}));
    a.doc.sculpt = std::make_shared<const grid::Sculpt>(grid::Sculpt::matching(*a.base, 1.0f));
    t.frame();
    EXPECT_TRUE(t.shows("Reset sculpting") && t.shows("Reset painting"));
    const doc::Doc before = a.doc;
    t.click("Reset painting");
    EXPECT_FALSE(a.doc.paint);
    EXPECT_TRUE(a.doc.sculpt);
    ASSERT_EQ(a.history.undo_stack.size(), 1u);
    t.click("Reset sculpting");
    EXPECT_FALSE(a.doc.sculpt);
    EXPECT_EQ(a.history.undo_stack.size(), 2u);
    t.frame();
    EXPECT_FALSE(t.shows("Reset"));
    a.undo();
    a.undo();
    EXPECT_EQ(a.doc, before);

    // "Sand" for layer B changes only entry 2; the radio sets the paint layer.
    a.history = {};
    const auto ground = a.doc.ground;
    const ImGuiID layer_b = with(with(with(window_id(), "layer"), 2), "##tex");
    t.choose(layer_b, "Sand");
    EXPECT_EQ(a.doc.ground[2], "sand");
    EXPECT_EQ(a.doc.ground[0], ground[0]);
    EXPECT_EQ(a.doc.ground[1], ground[1]);
    EXPECT_EQ(a.doc.ground[3], ground[3]);
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
    t.click("A");
    EXPECT_EQ(a.paint_layer, 3u);
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
}

// ---------------------------------------------------------------- Scenery tab

TEST(SceneryTab, FurnitureNightAndTrees) {
    TabHarness t([](app::App& a) { a.scenery_panel(); });
    app::App& a = t.a();
    // Furniture off and on: two steps, undone back to the start.
    const doc::Doc start = a.doc;
    t.click("Corner numbers");
    EXPECT_FALSE(a.doc.furniture.corner_signs);
    t.click("Corner numbers");
    EXPECT_TRUE(a.doc.furniture.corner_signs);
    EXPECT_EQ(a.history.undo_stack.size(), 2u);
    a.undo();
    a.undo();
    EXPECT_EQ(a.doc, start);

    // Night: on shows 60 m; 150, off, on shows 60 again.
    t.click("Night lighting");
    ASSERT_TRUE(a.doc.night);
    t.frame();
    EXPECT_TRUE(t.shows("A lamp every 60.0 m"));
    a.doc.night->every_m = 150;
    t.click("Night lighting");
    EXPECT_FALSE(a.doc.night);
    t.click("Night lighting");
    t.frame();
    EXPECT_TRUE(t.shows("A lamp every 60.0 m"));
    // A spacing typed as 10 is held at 20, in one step.
    const size_t steps = a.history.undo_stack.size();
    t.type(t.id("##lamp_every"), "10");
    EXPECT_EQ(a.doc.night->every_m, 20.0f);
    EXPECT_EQ(a.history.undo_stack.size(), steps + 1);

    // Tree painter sliders only with its tool; the strength is held at 5.
    EXPECT_FALSE(t.shows("Density per ha"));
    a.brush.strength = 12;
    t.click("Paint trees  (J)");
    t.frame();
    EXPECT_EQ(a.tool, Tool::PaintTrees);
    EXPECT_TRUE(t.shows("Density per ha") && t.shows("Shift-drag erases"));
    EXPECT_EQ(a.brush.strength, 5.0f);
    EXPECT_FALSE(t.shows("Clear painted trees"));

    // The mix (0, 0, 0) is stored as it is; reseeding wraps.
    a.history = {};
    a.doc.trees.seed = UINT64_MAX;
    t.click("Reseed trees");
    EXPECT_EQ(a.doc.trees.seed, 0u);
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
}

TEST(SceneryTab, APineGestureIsOneStepAndKeepsTheOthers) {
    TabHarness t([](app::App& a) { a.scenery_panel(); });
    app::App& a = t.a();
    a.doc.trees.mix = {0, 0, 0};
    t.frame();
    EXPECT_EQ(a.doc.trees.mix, (std::array<float, 3>{0, 0, 0}));
    const uint64_t gen = a.scene->meshes_gen;
    t.type(t.id("Pine"), "0.9");
    EXPECT_EQ(a.doc.trees.mix, (std::array<float, 3>{0.9f, 0, 0}));
    EXPECT_GT(a.scene->meshes_gen, gen);
    ASSERT_EQ(a.history.undo_stack.size(), 1u);
    a.undo();
    EXPECT_EQ(a.doc.trees.mix, (std::array<float, 3>{0, 0, 0}));
}

TEST(SceneryTab, ClearPaintedTreesAfterAStroke) {
    TabHarness t([](app::App& a) { a.scenery_panel(); });
    app::App& a = t.a();
    a.forest_dab({0, 0, 0}, false, 1);
    t.frame();
    EXPECT_TRUE(t.shows("Clear painted trees"));
    t.click("Clear painted trees");
    EXPECT_FALSE(a.doc.tree_density);
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
}

// ---------------------------------------------------------------- props section

TEST(PropsSection, KindsLabelsAndImport) {
    EXPECT_EQ(app::file_label("gen/grandstand"), "Grandstand (40 m)");
    EXPECT_EQ(app::file_label("zindle/pylon"), "Cone");
    EXPECT_EQ(app::file_label("/models/tower.glb"), "tower.glb");
    EXPECT_EQ(app::file_label("models/dir/"), "dir");
    EXPECT_EQ(app::file_label("a/b\xFF.glb"), "b\xEF\xBF\xBD.glb");
    EXPECT_EQ(app::file_label("/"), "/");
    EXPECT_EQ(app::file_label("x/.."), "x/..");

    TabHarness t([](app::App& a) { a.scenery_panel(); });
    app::App& a = t.a();
    EXPECT_TRUE(t.shows("Grandstand (40 m)"));
    // Choosing "Cone" leaves the tool.
    t.choose("Model", "Cone");
    EXPECT_EQ(a.prop_kind, "zindle/pylon");
    EXPECT_EQ(a.tool, Tool::PlacePoints);

    // Imported kinds: once each, sorted, after the 18.
    a.doc.props = {{"/m/z.glb", {}, {}, {1, 1, 1}, false, {}},
                   {"/m/a.glb", {}, {}, {1, 1, 1}, false, {}},
                   {"/m/z.glb", {}, {}, {1, 1, 1}, false, {}},
                   {"gen/lamp", {}, {}, {1, 1, 1}, true, {}}};
    t.press(t.id("Model"));
    t.frame();
    const size_t tent = t.text.find("Tent"), a_glb = t.text.find("a.glb"), z_glb = t.text.find("z.glb");
    ASSERT_NE(z_glb, std::string::npos) << t.text;
    EXPECT_LT(tent, a_glb);
    EXPECT_LT(a_glb, z_glb);
    EXPECT_EQ(t.text.find("z.glb", z_glb + 1), std::string::npos);
    t.press(t.id("Cone", "##Combo_00"));  // picking closes the list

    // Import: cancelled, failed, loaded.
    t.click("Import glTF\xE2\x80\xA6");
    ASSERT_EQ(t.h.dialogs->calls.size(), 1u);
    EXPECT_EQ(t.h.dialogs->calls[0].filters, (std::vector<app::FileFilter>{{"glTF", {"gltf", "glb"}}}));
    EXPECT_EQ(a.prop_kind, "zindle/pylon");
    t.h.dialogs->answers.push_back(std::filesystem::path("/no/such/model.glb"));
    t.click("Import glTF\xE2\x80\xA6");
    EXPECT_EQ(a.status.rfind("Could not load model /no/such/model.glb", 0), 0u) << a.status;
    EXPECT_EQ(a.prop_kind, "zindle/pylon");
    EXPECT_EQ(a.tool, Tool::PlacePoints);
    const std::string glb = kData + "/props/independent.glb";
    t.h.dialogs->answers.push_back(std::filesystem::path(glb));
    t.click("Import glTF\xE2\x80\xA6");
    EXPECT_EQ(a.status, "Imported independent.glb. Click the ground to place it.");
    EXPECT_EQ(a.prop_kind, glb);
    EXPECT_EQ(a.tool, Tool::PlaceProps);
    EXPECT_TRUE(a.history.undo_stack.empty());
    // A model that leaves a picture out says so at once.
    const std::filesystem::path dir = harness::scratch_dir("scenery_tabs", "import_note");
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    fixture::Gltf g;
    const int p = g.vec3(fixture::kTriangle);
    std::ofstream(dir / "m.gltf") << g.gltf(
        "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{"
        "\"POSITION\":" +
        std::to_string(p) +
        "},\"material\":0}]}],\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}]"
        ","
        "\"textures\":[{\"source\":0}],\"images\":[{\"uri\":\"fifo.png\"}]");
    t.h.dialogs->answers.push_back(dir / "m.gltf");
    t.click("Import glTF\xE2\x80\xA6");
    EXPECT_EQ(
        a.status,
        "Imported m.gltf; image 0 (fifo.png) is left out: not a regular file. Click the ground to place it.");
    EXPECT_EQ(a.tool, Tool::PlaceProps);
}

TEST(PropsSection, TheSelectedProp) {
    TabHarness t([](app::App& a) { a.scenery_panel(); });
    app::App& a = t.a();
    doc::Doc d;
    d.props = {{"gen/grandstand", {}, {}, {1, 1, 1}, true, {}},
               {"gen/billboard", {}, {}, {1, 1, 1}, true, "gone"}};
    d.images = {
        images::pack("red.png", codec::encode_png(codec::Image::filled(4, 4, {255, 0, 0, 255}))).value()};
    a.set_doc(d);
    // Beyond the end: nothing.
    a.selected_prop = 5;
    t.frame();
    EXPECT_FALSE(t.shows("Prop: "));
    a.selected_prop = 0;
    t.frame();
    EXPECT_TRUE(t.shows("Prop: Grandstand (40 m)"));
    EXPECT_FALSE(t.shows("Blank"));  // a grandstand shows no image
    t.click("Solid (cars collide)");
    t.click("Solid (cars collide)");
    EXPECT_EQ(a.history.undo_stack.size(), 2u);
    // A billboard whose image id is unknown shows "Blank"; choosing it is a step.
    a.selected_prop = 1;
    t.frame();
    EXPECT_TRUE(t.shows("Blank"));
    t.choose("Image", "Blank");
    EXPECT_FALSE(a.doc.props[1].image);
    EXPECT_EQ(a.history.undo_stack.size(), 3u);
    t.press(t.id("Image"));
    t.press(with(with(window_id("##Combo_00"), 0), "red.png"));
    EXPECT_EQ(a.doc.props[1].image, a.doc.images[0].id);
    t.click("Delete prop");
    EXPECT_EQ(a.doc.props.size(), 1u);
    EXPECT_FALSE(a.selected_prop);
    EXPECT_EQ(a.history.undo_stack.size(), 5u);
}

// ---------------------------------------------------------------- billboards section

TEST(Billboards, AddImage) {
    TabHarness t([](app::App& a) { a.billboards_panel(); });
    app::App& a = t.a();
    const char* add = "Add image\xE2\x80\xA6";
    t.click(add);  // cancelled
    EXPECT_EQ(t.h.dialogs->calls.at(0).filters,
              (std::vector<app::FileFilter>{{"Image", {"png", "jpg", "jpeg"}}}));
    EXPECT_TRUE(a.doc.images.empty());
    const std::string red = png_file("vorbell_red.png", 200);
    t.h.dialogs->answers = {red, red};
    t.click(add);
    t.click(add);
    ASSERT_EQ(a.doc.images.size(), 1u);  // one picture twice: one image
    EXPECT_EQ(a.doc.images[0].name, "vorbell_red.png");
    EXPECT_EQ(a.status, "Added vorbell_red.png. Place a billboard or banner, or pick it for a selected one.");
    EXPECT_EQ(a.history.undo_stack.size(), 2u);

    // A selected billboard gets it; a selected grandstand does not.
    a.doc.props = {{"gen/billboard", {}, {}, {1, 1, 1}, true, {}},
                   {"gen/grandstand", {}, {}, {1, 1, 1}, true, {}}};
    const std::string blue = png_file("vorbell_blue.png", 10);
    a.selected_prop = 0;
    t.h.dialogs->answers = {blue};
    t.click(add);
    ASSERT_EQ(a.doc.images.size(), 2u);
    EXPECT_EQ(a.doc.props[0].image, a.doc.images[1].id);
    a.selected_prop = 1;
    t.h.dialogs->answers = {red};
    t.click(add);
    EXPECT_FALSE(a.doc.props[1].image);

    // Not an image, or not there: the document stays.
    const std::string text = temp_file("vorbell_fake.png");
    std::ofstream(text) << "hello";
    const doc::Doc before = a.doc;
    t.h.dialogs->answers = {text, std::filesystem::path("/no/such/pic.png"),
                            std::filesystem::path("/dev/zero")};
    t.click(add);
    EXPECT_EQ(a.status, "Could not add vorbell_fake.png: not a PNG or JPEG image");
    t.click(add);
    EXPECT_EQ(a.status.rfind("Could not add pic.png: ", 0), 0u) << a.status;
    t.click(add);
    EXPECT_EQ(a.status, "Could not add zero: not a regular file");
    EXPECT_EQ(a.doc, before);
}

TEST(Billboards, ListSwapRemoveAndThumbnails) {
    TabHarness t([](app::App& a) { a.billboards_panel(); });
    app::App& a = t.a();
    size_t uploads = 0;
    a.ctx.upload = [&](const codec::Image& img) {
        ++uploads;
        EXPECT_EQ(img.width, 64u);
        EXPECT_EQ(img.height, 32u);
        return std::make_shared<const app::GuiTexture>(app::GuiTexture{nullptr, img.width, img.height});
    };
    doc::Doc d;
    auto pic = [](const char* name, uint8_t r) {
        return images::pack(name, codec::encode_png(codec::Image::filled(4, 4, {r, 0, 0, 255}))).value();
    };
    d.images = {pic("A", 10), pic("B", 20), pic("C", 30)};
    const std::string A = d.images[0].id, B = d.images[1].id;
    auto prop = [](std::optional<std::string> img) {
        return doc::Prop{"gen/billboard", {}, {}, {1, 1, 1}, true, img};
    };
    d.props = {prop(A), prop(A), prop(A), prop(B)};
    a.set_doc(d);
    t.frame();
    EXPECT_TRUE(t.shows("on 3 billboards"));
    EXPECT_TRUE(t.shows("on 1 billboard"));
    EXPECT_FALSE(t.shows("on 1 billboards"));
    EXPECT_TRUE(t.shows("on 0 billboards"));
    EXPECT_EQ(uploads, 3u);
    t.frame();
    EXPECT_EQ(uploads, 3u);  // made once
    ASSERT_TRUE(a.thumbnails.count("img_" + A));

    // Swap A to B: every user of A moves, A stays.
    t.press(with(with(with(with(window_id(), 0), "swap"), A.c_str()), "##swap"));
    t.press(with(with(window_id("##Combo_00"), 1), "B"));
    EXPECT_EQ(a.doc.images.size(), 3u);
    for (const doc::Prop& p : a.doc.props) EXPECT_EQ(p.image, B);
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
    t.frame();
    EXPECT_TRUE(t.shows("on 4 billboards"));

    // Remove B: its users go blank; undo brings both back in one step.
    const doc::Doc before = a.doc;
    t.press(with(with(window_id(), 1), "Remove"));
    EXPECT_EQ(a.doc.images.size(), 2u);
    for (const doc::Prop& p : a.doc.props) EXPECT_FALSE(p.image);
    a.undo();
    EXPECT_EQ(a.doc, before);
    t.frame();
    EXPECT_EQ(uploads, 3u);  // the thumbnail is kept for the image that came back
}

}  // namespace
