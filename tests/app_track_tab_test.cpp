// The side panel and its Track tab: the rules on their own, then the tab in
// headless frames, where widgets are activated as keyboard navigation does,
// dragged with the pointer and read back from the toolkit's text log.
#include "app_harness.hpp"
#include "reference_tracks.hpp"

#include "app/style.hpp"
#include "app/thumbnails.hpp"
#include "app/track_tab.hpp"
#include "section.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

using app::Section;
using doc::RoadKind;
using harness::FrameInput;
using harness::Harness;

// Points lie on the x axis, 100 m apart, flat, 12 m wide, with no bank and no style: three of them
// are at x = 0, 100 and 200. With the default of none, only the kind matters.
doc::Road road_of(RoadKind kind, size_t points = 0) {
    doc::Road r;
    r.kind = kind;
    for (size_t i = 0; i < points; ++i) r.points.push_back({{float(i) * 100, 0, 0}, 12, 0, {}});
    return r;
}

// The roads all get the same points and so lie on top of each other. That is enough for tests of
// the panel, which look at kinds, order and counts.
doc::Doc with_roads(std::initializer_list<RoadKind> kinds, size_t points = 3) {
    doc::Doc d;
    for (RoadKind k : kinds) d.roads.push_back(road_of(k, points));
    return d;
}

// ---------------------------------------------------------------- rules

TEST(TrackRules, SectionsShown) {
    using S = Section;
    struct Case {
        const char* name;
        app::TabFacts facts;
        std::vector<Section> want;
    };
    // The third case has a crossing like the second but no selected road. Crossings and
    // SelectedRoad then both drop out and Hint appears. The fourth has no selected road either,
    // but picking roads takes the hint away.
    const Case kCases[] = {
        {"fresh document", {}, {S::Checks, S::TestDrive, S::TrackInfo, S::Layouts, S::Tools, S::Hint}},
        {"export error, ways, a selected road with crossings",
         {true, true, 2, true, 1, false},
         {S::ExportError, S::Checks, S::TestDrive, S::TrackInfo, S::Layouts, S::Tools, S::RealWorldRoads,
          S::Roads, S::Crossings, S::SelectedRoad}},
        {"selection past the end",
         {false, false, 1, false, 1, false},
         {S::Checks, S::TestDrive, S::TrackInfo, S::Layouts, S::Tools, S::Roads, S::Hint}},
        {"picking roads, nothing selected",
         {false, true, 0, false, 0, true},
         {S::Checks, S::TestDrive, S::TrackInfo, S::Layouts, S::Tools, S::RealWorldRoads}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::track_sections(c.facts), c.want);
    }
}

TEST(TrackRules, RoadAndLayoutLabels) {
    const doc::Doc d = with_roads({RoadKind::Main, RoadKind::Shortcut, RoadKind::Pit, RoadKind::Shortcut});
    const char* want[] = {"Main road", "Shortcut 1", "Pit lane", "Shortcut 2", "Main road"};
    // Shortcuts are numbered among themselves and not by road index, so index 3 is "Shortcut 2".
    // Index 4 is past the end and falls back to "Main road" instead of failing.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(app::road_label(d.roads, i), want[i]) << i;

    doc::Doc l;
    EXPECT_EQ(app::layout_label(l, 0), "Full circuit");
    // A name of only white space counts as no name, as does an index past the end. A real name is
    // returned exactly as stored, with its outer and double spaces.
    l.layouts = {{"   ", {}, 0, 8, true}, {" Club  run ", {}, 0, 8, true}, {"", {}, 0, 8, true}};
    EXPECT_EQ(app::layout_label(l, 0), "Full circuit");
    EXPECT_EQ(app::layout_label(l, 1), " Club  run ");
    EXPECT_EQ(app::layout_label(l, 2), "Full circuit");
    EXPECT_EQ(app::layout_label(l, 7), "Full circuit");
}

TEST(TrackRules, LayoutEdits) {
    // The first edit of a document without layouts makes "Full circuit".
    doc::Doc d;
    d.pits = 14;
    // With no layouts the index 3 doesn't matter: one layout is made, stored in the document and
    // returned by reference. It takes over the document's pits, 14, so the first edit doesn't
    // change the number of boxes.
    doc::Layout& made = app::layout_mut(d, 3);
    EXPECT_EQ(made, (doc::Layout{"Full circuit", {}, 0.0f, 14, true}));
    EXPECT_EQ(d.layouts.size(), 1u);

    // "Add" on an empty document: "Full circuit" and its copy "Layout 2".
    doc::Doc fresh;
    // The implied "Full circuit" is made real first and then copied, so one call adds two entries
    // and returns index 1, that of the copy.
    EXPECT_EQ(app::add_layout(fresh, 0), 1u);
    ASSERT_EQ(fresh.layouts.size(), 2u);
    EXPECT_EQ(fresh.layouts[1].name, "Layout 2");

    // "Add" on the second of three copies it as "Layout 4".
    doc::Doc three;
    three.layouts = {{"A", {}, 0, 8, true}, {"B", {2, 5}, 40, 12, false}, {"C", {}, 0, 8, true}};
    // The number in the name comes from the new count, 3 + 1 = 4, not from the copied layout's
    // position. The copy goes to the end, so its index is 3.
    EXPECT_EQ(app::add_layout(three, 1), 3u);
    EXPECT_EQ(three.layouts[3], (doc::Layout{"Layout 4", {2, 5}, 40, 12, false}));

    // The return value is the layout to select next: the one before the removed one, or 0 when the
    // first was removed.
    EXPECT_EQ(app::remove_layout(three, 1), 0u);
    EXPECT_EQ(three.layouts[1].name, "C");
    EXPECT_EQ(app::remove_layout(three, 0), 0u);
    EXPECT_EQ(three.layouts[0].name, "C");

    // A shortcut listed twice goes completely; ticking appends it once.
    doc::Layout twice{"T", {3, 1, 3}, 0, 8, true};
    app::set_takes(twice, 3, false);
    EXPECT_EQ(twice.shortcuts, (std::vector<uint64_t>{1}));
    // 1 is already listed, so ticking it again must not add a second entry. Only 4 is appended.
    app::set_takes(twice, 1, true);
    app::set_takes(twice, 4, true);
    EXPECT_EQ(twice.shortcuts, (std::vector<uint64_t>{1, 4}));
}

TEST(TrackRules, ChecksTitleAndLook) {
    using I = checks::Issue;
    const I error{"e", std::nullopt, true}, warning{"w", std::nullopt, false};
    // With an error both counts are given, even "0 warnings"; without one the error part is left
    // out. A count of 1 takes the singular.
    EXPECT_EQ(app::checks_title({}), "Checks: all clear");
    EXPECT_EQ(app::checks_title({error}), "Checks: 1 error, 0 warnings");
    EXPECT_EQ(app::checks_title({warning, warning}), "Checks: 2 warnings");
    EXPECT_EQ(app::checks_title({warning}), "Checks: 1 warning");
    EXPECT_EQ(app::checks_title({error, warning, error}), "Checks: 2 errors, 1 warning");

    render::camera::OrbitCamera cam;
    // look_at moves the target but only ever brings the camera nearer: 300 becomes 80, while 50
    // stays 50. The yaw is kept, so the view doesn't turn.
    cam.distance = 300;
    app::look_at(cam, {1, 2, 3}, 80);
    EXPECT_EQ(cam.target, (Vec3{1, 2, 3}));
    EXPECT_EQ(cam.distance, 80.0f);
    EXPECT_EQ(cam.yaw, 0.8f);
    cam.distance = 50;
    app::look_at(cam, {0, 0, 0}, 80);
    EXPECT_EQ(cam.distance, 50.0f);
}

TEST(TrackRules, RemovingARoadKeepsShortcutEntriesOnTheirRoads) {
    doc::Doc d = with_roads({RoadKind::Main, RoadKind::Shortcut, RoadKind::Pit, RoadKind::Shortcut});
    // Layouts refer to shortcuts by road index, so removing road 1 drops the entry 1 and turns
    // each 3 into 2. The lists become {2} and {2, 0}; order is kept.
    d.layouts = {{"Both", {1, 3}, 0, 8, true}, {"Pit", {3, 0}, 0, 8, true}};
    app::remove_road_from(d, 1);
    EXPECT_EQ(d.roads.size(), 3u);
    EXPECT_EQ(d.layouts[0].shortcuts, (std::vector<uint64_t>{2}));
    // A road no layout takes: entries below stay, those above move down.
    app::remove_road_from(d, 1);
    EXPECT_EQ(d.layouts[0].shortcuts, (std::vector<uint64_t>{1}));
    EXPECT_EQ(d.layouts[1].shortcuts, (std::vector<uint64_t>{1, 0}));
}

TEST(TrackRules, RoadButtons) {
    using B = app::RoadButtons;
    struct Case {
        const char* name;
        std::vector<RoadKind> kinds;
        size_t selected;
        B want;
    };
    // The first value is the index of the pit lane that can be removed, set only while the
    // selected road is the first pit lane. With two of them, selecting road 2 gives none and road
    // 1 gives 1. The second and third values need a main road, and the second also that there is
    // no pit lane yet.
    const Case kCases[] = {
        {"main only", {RoadKind::Main}, 0, {std::nullopt, true, true, false}},
        {"only a pit lane, selected", {RoadKind::Pit}, 0, {0, false, false, false}},
        {"two pit lanes, the second selected",
         {RoadKind::Main, RoadKind::Pit, RoadKind::Pit},
         2,
         {std::nullopt, false, true, false}},
        {"two pit lanes, the first selected",
         {RoadKind::Main, RoadKind::Pit, RoadKind::Pit},
         1,
         {1, false, true, false}},
        {"a shortcut selected", {RoadKind::Main, RoadKind::Shortcut}, 1, {std::nullopt, true, true, true}},
        {"nothing", {}, 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<doc::Road> roads;
        for (RoadKind k : c.kinds) roads.push_back(road_of(k));
        EXPECT_EQ(app::road_buttons(roads, c.selected), c.want);
    }
    // A pit lane gets an explicit style, with grass and no barrier on both sides, so its look
    // doesn't depend on what would be derived from the rest of the profile.
    const doc::Profile pit = app::pit_lane_profile();
    EXPECT_FALSE(pit.kerbs);
    ASSERT_TRUE(pit.style);
    EXPECT_EQ(pit.style->left, (doc::Side{doc::Verge::Grass, 2.0f, doc::Barrier::None, 3.0f}));
    EXPECT_EQ(pit.style->right, pit.style->left);
    EXPECT_EQ(pit.asphalt, "asphalt_dark");
    EXPECT_FALSE(pit.runoff);
}

TEST(StyleRules, OwnStyleIsWhatTheGeometryBuilds) {
    doc::Road r = road_of(RoadKind::Main, 2);
    // A profile without a style of its own still has an appearance: verge_m gives the verge on
    // both sides and wall turns into a concrete barrier.
    r.profile.verge_m = 5;
    r.profile.wall = true;
    const doc::Style own = app::own_style(r.profile);
    EXPECT_EQ(own.left, (doc::Side{doc::Verge::Grass, 5, doc::Barrier::Concrete, 3}));
    EXPECT_EQ(own.right, own.left);
    EXPECT_EQ(own.kerb, doc::KerbStyle::RedWhite);
    EXPECT_EQ(own.kerb_shape, doc::KerbShape::Flat);
    EXPECT_FALSE(own.kerb_raised);
    const auto samples = road::sample(r, 1.0f);
    ASSERT_FALSE(samples.empty());
    // Ties the panel to the geometry. If the two derived different styles from one profile, the
    // editor would show something other than what is built, and a first edit would change more
    // than the user touched.
    EXPECT_EQ(section::styles_along(r, samples).front(), own);
}

TEST(StyleRules, StyleInForceAndKerbShapes) {
    doc::Road r = road_of(RoadKind::Main, 4);
    doc::Style early;
    early.kerb = doc::KerbStyle::BlueWhite;
    // A style set at a point holds from there on until another point sets one. So point 0 has the
    // road's own style, points 1 to 3 have this one, and an index past the end gets the last in
    // force.
    r.points[1].style = early;
    EXPECT_EQ(app::style_in_force(r, 0), app::own_style(r.profile));
    EXPECT_EQ(app::style_in_force(r, 1), early);
    EXPECT_EQ(app::style_in_force(r, 3), early);
    EXPECT_EQ(app::style_in_force(r, 99), early);

    using K = doc::KerbShape;
    // The shape shown can differ from the shape stored: Flat with kerb_raised set appears as
    // Raised. Each case gives the stored pair, what is shown, what is picked and the pair expected
    // afterwards.
    struct Case {
        K shape;
        bool raised;
        K shown;
        K pick;
        K want_shape;
        bool want_raised;
    };
    // Picking what is already shown changes nothing, so the third case keeps Flat with the flag
    // and the last keeps its flag too. Any other pick stores the shape itself and clears the flag.
    // Raised picked from plain Flat is therefore stored as a shape, not as the flag.
    const Case kCases[] = {
        {K::Flat, true, K::Raised, K::Flat, K::Flat, false},  // Flat picked away from Raised
        {K::Flat, true, K::Raised, K::Sausage, K::Sausage, false},
        {K::Flat, true, K::Raised, K::Raised, K::Flat, true},  // the shown one: nothing
        {K::Flat, false, K::Flat, K::Raised, K::Raised, false},
        {K::Baguette, true, K::Baguette, K::Baguette, K::Baguette, true},
    };
    for (const Case& c : kCases) {
        doc::Style s;
        s.kerb_shape = c.shape;
        s.kerb_raised = c.raised;
        // Has to be read before pick_shape, which changes the same style.
        EXPECT_EQ(app::shown_shape(s), c.shown);
        app::pick_shape(s, c.pick);
        EXPECT_EQ(s.kerb_shape, c.want_shape);
        EXPECT_EQ(s.kerb_raised, c.want_raised);
    }
}

TEST(Thumbnails, ResizeFillsEveryPixel) {
    const uint8_t red[4] = {200, 10, 20, 255};
    const codec::Image one = app::thumb_resize(codec::Image::filled(1, 1, red), 40, 40);
    EXPECT_EQ(one, codec::Image::filled(40, 40, red));
    const uint8_t magenta[4] = {255, 0, 255, 255};
    EXPECT_EQ(app::thumb_resize(codec::Image::filled(4, 4, magenta), 40, 40),
              codec::Image::filled(40, 40, magenta));

    // Shrinking averages: a 2 × 2 checker of black and white in 80 × 80
    // cells of one pixel gives mid grey.
    codec::Image checker;
    checker.width = checker.height = 80;
    for (uint32_t y = 0; y < 80; ++y)
        for (uint32_t x = 0; x < 80; ++x) {
            const uint8_t v = (x + y) % 2 ? 255 : 0;
            checker.px.insert(checker.px.end(), {v, v, v, 255});
        }
    const codec::Image grey = app::thumb_resize(checker, 40, 40);
    // Each target pixel covers 2 × 2 source pixels, two black and two white: 510 / 4 = 127.5,
    // rounded up to 128. The step of 4 visits the red byte of each pixel, and the assertion stops
    // at the first wrong one instead of reporting hundreds.
    for (size_t i = 0; i < grey.px.size(); i += 4) ASSERT_EQ(grey.px[i], 128) << i;

    // An odd enlargement keeps the source pixels in order.
    codec::Image two;
    two.width = 2;
    two.height = 1;
    two.px = {0, 0, 0, 255, 250, 250, 250, 255};
    // Five pixels of four bytes each: byte 0 is the red of the first and byte 16 the red of the
    // last. How the middle ones are shared out is left open.
    const codec::Image wide = app::thumb_resize(two, 5, 1);
    EXPECT_EQ(wide.px[0], 0);
    EXPECT_EQ(wide.px[16], 250);

    // Nothing to read gives a transparent image; nothing to write an empty one.
    codec::Image broken;
    broken.width = broken.height = 4;
    // A 4 × 4 image needs 64 bytes and this one has 8, so it must not be read. The result still
    // has the requested size: 3 × 3 × 4 = 36 zero bytes.
    broken.px.assign(8, 255);
    EXPECT_EQ(app::thumb_resize(broken, 3, 3).px, std::vector<uint8_t>(36, 0));
    EXPECT_EQ(app::thumb_resize(codec::Image{}, 2, 2).px, std::vector<uint8_t>(16, 0));
    EXPECT_TRUE(app::thumb_resize(one, 0, 7).px.empty());
}

// The key is down for this one frame. The next frame, built without it, is the release.
FrameInput keys(int k) {
    FrameInput in;
    in.keys = {k};
    return in;
}

// Only the primary button is controlled, which is all that dragging a widget needs.
FrameInput pointer(app::Pt at, bool down) {
    FrameInput in;
    in.mouse = at;
    in.buttons[0] = down;
    return in;
}

// ---------------------------------------------------------------- the tab in frames

// The Track tab drawn in a window of its own after the editor's frame (the
// side panel meanwhile shows the Scenery tab, which has no texture pickers,
// so the tab is drawn once and every upload is the tab's).
struct Tab {
    // Declared first, so it is built before the members below and destroyed after them.
    Harness h;
    std::string text;  // everything the tab showed in the last frame
    size_t uploads = 0;
    float width = 360;  // of the tab's window

    explicit Tab(const std::vector<std::string>& args = {}) : h(args) {
        h.app->tab = app::Tab::Scenery;
        // Counts the uploads and returns a texture with the image's size and a null first member,
        // so no graphics device is needed. The callback holds this, so a Tab has to stay where it
        // was constructed.
        h.app->ctx.upload = [this](const codec::Image& img) {
            ++uploads;
            return std::make_shared<const app::GuiTexture>(app::GuiTexture{nullptr, img.width, img.height});
        };
    }
    app::App& a() { return *h.app; }
    // The frame after set_doc is needed because text is only refreshed while drawing; without it
    // shows would still search the old document's panel.
    void set(doc::Doc d) {
        a().set_doc(std::move(d));
        frame();
    }

    void frame(const FrameInput& in = {}) {
        h.frame(in, [&] {
            ImGui::SetNextWindowPos({1000, 0});
            ImGui::SetNextWindowSize({width, 1000});
            ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoSavedSettings);
            // From here to LogFinish ImGui also writes each text it draws into a buffer, with
            // marks such as "(x)" and "[ ]" for the state of buttons and boxes. That is what the
            // tests search.
            ImGui::LogToBuffer();
            a().side_panel();
            // Copied before LogFinish, which empties the buffer.
            text = ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
            ImGui::End();
        });
    }
    // A case-sensitive substring search. "Roads" isn't found in "Real-world roads", but "Remove"
    // is found in "Remove pit lane", so a check for absence needs a text that is distinct enough.
    bool shows(const std::string& s) const { return text.find(s) != std::string::npos; }
    // Where `first` shows before `second`.
    bool before(const std::string& first, const std::string& second) const {
        // Compares the first occurrence of each text, and gives false when either is missing, so a
        // true result also proves that both are shown.
        const size_t a = text.find(first), b = text.find(second);
        return a != std::string::npos && b != std::string::npos && a < b;
    }

    // Hashes the label with the window's own seed, which fits items drawn outside any pushed ID;
    // nested ones need with(). The window must have been drawn once. A missing one is reported
    // with EXPECT, since ASSERT can't be used in a function that returns a value.
    static ImGuiID id(const char* label, const char* window = "tab") {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        EXPECT_TRUE(w) << window;
        return w ? w->GetID(label) : 0;
    }
    // Activates the item in the next frame, as a keyboard press on it would.
    void press(ImGuiID item, ImGuiActivateFlags flags = 0) {
        // ImGui takes this request up at the start of the next frame, so the frame call has to
        // follow. An ID that matches no item does nothing, and the mistake shows only in the
        // test's later expectations.
        ImGui::GetCurrentContext()->NavNextActivateId = item;
        ImGui::GetCurrentContext()->NavNextActivateFlags = flags;
        frame();
    }
    void click(const char* label) { press(id(label)); }
    // Opens a combo box and picks the entry of its list.
    void choose(ImGuiID combo, const char* entry) {
        // The list is a separate popup window that exists only once the combo has been opened, so
        // the entry's ID can't be worked out before this press. "##Combo_00" is the name of a
        // first-level list.
        press(combo);
        press(id(entry, "##Combo_00"));
    }
    // Types into a field: text entry, the characters, Enter.
    void type(ImGuiID field, const std::string& chars, bool select_all = true) {
        // PreferInput opens slider and drag fields as text fields, so the same helper serves them
        // and plain text inputs.
        press(field, ImGuiActivateFlags_PreferInput);
        FrameInput in;
        // Ctrl+A gets a frame of its own before the characters arrive, so the typed text replaces
        // the old value instead of being added to it.
        if (select_all) {
            in.ctrl = true;
            in.keys = {app::key::A};
            frame(in);
            in = {};
        }
        // Meant for ASCII text: each char is passed as one code point, so a multi-byte UTF-8
        // letter would arrive as several wrong ones.
        for (char c : chars) in.chars.push_back(unsigned(c));
        frame(in);
        frame(keys(app::key::Return));
        // One more frame without keys releases Return and lets the panel draw the committed value.
        frame();
    }
    // The screen rectangle of an item, found by focusing it.
    ImRect rect(ImGuiID item, const char* window = "tab") {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        ImGui::SetCurrentContext(h.gui);
        ImGui::GetCurrentContext()->NavWindow = w;
        ImGui::SetFocusID(item, w);
        // ImGui records the rectangle of the focused item while that item is drawn, so it can be
        // read only after this frame.
        frame();
        // note: the toolkit keeps the rectangle relative to where the
        // window's content starts.
        const ImRect r = w->NavRectRel[0];
        const ImVec2 o = w->DC.CursorStartPos;
        return {{r.Min.x + o.x, r.Min.y + o.y}, {r.Max.x + o.x, r.Max.y + o.y}};
    }
    // Drags an item horizontally by `dx` points in `steps` frames.
    void drag(ImGuiID item, float dx, int steps) {
        const ImRect r = rect(item);
        const app::Pt at{(r.Min.x + r.Max.x) / 2, (r.Min.y + r.Max.y) / 2};
        // note: the pointer must move to take hovering back from the keyboard.
        frame(pointer({at.x - 1, at.y}, false));
        frame(pointer(at, false));
        frame(pointer(at, true));
        // Moves in equal parts and ends exactly at dx: 60 points in 4 steps are offsets of 15, 30,
        // 45 and 60. The intermediate frames are what lets a test see live rebuilds during one
        // drag.
        for (int i = 1; i <= steps; ++i) frame(pointer({at.x + dx * float(i) / float(steps), at.y}, true));
        // Released at the final position, so the release itself adds no further change to the
        // value.
        frame(pointer({at.x + dx, at.y}, false));
        frame();
    }
};

// Follows PushID with a string: the parent's ID is the seed for the next part. Nested calls must
// repeat the pushes of the drawing code in the same order.
ImGuiID with(ImGuiID seed, const char* part) {
    return ImHashStr(part, 0, seed);
}
// An integer ID is hashed as its bytes, so with(seed, 0) and with(seed, "0") give different
// results. The type must match the one the panel pushes.
ImGuiID with(ImGuiID seed, int part) {
    return ImHashData(&part, sizeof part, seed);
}
// The root of each nested ID. It dereferences the window at once, so a frame must have been drawn
// before.
ImGuiID window_id(const char* window = "tab") {
    return ImGui::FindWindowByName(window)->ID;
}

TEST(TrackTab, FreshDocumentShowsItsSectionsInOrder) {
    Tab t;
    t.a().issues.clear();  // what the checks find in an empty document is theirs
    t.frame();
    // Each check links two neighbouring texts, and together they fix the order from the checks at
    // the top to the hint at the bottom.
    EXPECT_TRUE(t.before("Checks: all clear", "Test drive (V)"));
    EXPECT_TRUE(t.before("Test drive (V)", "Track"));
    EXPECT_TRUE(t.before("Details", "Layout"));
    EXPECT_TRUE(t.before("Full circuit", "(x) Place points  (P)"));
    EXPECT_TRUE(t.before("( ) Select  (S)", "Click on the ground to place road points."));
    EXPECT_TRUE(t.shows("( ) Sketch road  (K)"));
    EXPECT_FALSE(t.shows("Pick roads"));
    EXPECT_FALSE(t.shows("Roads"));
    EXPECT_FALSE(t.shows("Real-world roads"));
    EXPECT_FALSE(t.shows("Bundled car"));
    EXPECT_EQ(t.a().name_buf, "My Track");

    // The tab row switches the content of the same frame and keeps the tool.
    t.a().tab = app::Tab::Track;
    t.a().tool = app::Tool::Sculpt;
    t.frame();
    ImGuiWindow* side = ImGui::FindWindowByName("side");
    ASSERT_TRUE(side);
    // This button belongs to the editor's own window "side", so its ID needs that window's seed
    // and not the one of "tab".
    t.press(side->GetID("Scenery"));
    EXPECT_EQ(t.a().tab, app::Tab::Scenery);
    EXPECT_EQ(t.a().tool, app::Tool::Sculpt);
    t.a().tab = app::Tab::Terrain;
}

TEST(TrackTab, ExportErrorAndWaysSections) {
    Tab t;
    t.a().export_error = "Export failed: no road";
    // Two empty ways are enough: the section and the "Pick roads" tool depend on there being any,
    // not on what they hold.
    t.a().ways.resize(2);
    t.a().picked = {1};
    t.a().issues.clear();
    t.frame();
    EXPECT_TRUE(t.before("Export failed: no road", "Checks: all clear"));
    EXPECT_TRUE(t.before("( ) Pick roads  (R)", "Real-world roads"));
    EXPECT_TRUE(t.shows("1 roads picked"));
    EXPECT_TRUE(t.before("1 roads picked", "Create track"));
    EXPECT_TRUE(t.before("Create track", "Clear"));
    t.a().tool = app::Tool::PickRoads;
    t.frame();
    EXPECT_FALSE(t.shows("Click on the ground"));
    // "Clear" empties the picked list and nothing else.
    const doc::Doc before = t.a().doc;
    t.click("Clear");
    EXPECT_TRUE(t.a().picked.empty());
    EXPECT_EQ(t.a().doc, before);
    EXPECT_TRUE(t.a().history.undo_stack.empty());
    t.frame();
    EXPECT_TRUE(t.shows("0 roads picked"));
}

TEST(TrackTab, CarPickAndBundledCar) {
    Tab t;
    t.frame();
    // The fake dialog gives out queued answers, so one has to be pushed before each click. nullopt
    // stands for a cancelled dialog, which must leave the car unset.
    t.h.dialogs->answers.push_back(std::nullopt);
    t.click("Car…");
    EXPECT_FALSE(t.a().car_path);
    ASSERT_EQ(t.h.dialogs->calls.size(), 1u);
    EXPECT_EQ(t.h.dialogs->calls[0].filters, (std::vector<app::FileFilter>{{"glTF", {"glb", "gltf"}}}));

    t.h.dialogs->answers.push_back(std::filesystem::path("/cars/racer.glb"));
    t.click("Car…");
    // The file doesn't have to exist: picking only stores the path, and the message says that
    // loading waits for the drive.
    EXPECT_EQ(t.a().status, "Test drive car: /cars/racer.glb (loads when you drive)");
    EXPECT_EQ(t.a().car_path, std::filesystem::path("/cars/racer.glb"));
    // The car is a setting of the editor and not of the document, so choosing one gives no undo
    // step.
    EXPECT_TRUE(t.a().history.undo_stack.empty());
    t.frame();
    EXPECT_TRUE(t.shows("Bundled car"));
    t.click("Bundled car");
    EXPECT_FALSE(t.a().car_path);
    t.frame();
    EXPECT_FALSE(t.shows("Bundled car"));
}

TEST(TrackTab, TrackInformationEditsAreOneStepEach) {
    Tab t;
    t.frame();
    t.click("Details");
    t.frame();
    ASSERT_TRUE(t.shows("Author"));
    // The widget's plain label "##text" is told apart by the field name pushed around it, so the
    // ID is built as window, "Author", "##text".
    const ImGuiID author = with(with(window_id(), "Author"), "##text");
    // The author is empty at first, so there is nothing to select before typing.
    t.type(author, "Ann", false);
    EXPECT_EQ(t.a().doc.meta.author, "Ann");
    EXPECT_EQ(t.a().history.undo_stack.size(), 1u);
    // Focus in and out without a change: no step.
    t.press(author, ImGuiActivateFlags_PreferInput);
    t.frame(keys(app::key::Return));
    t.frame();
    EXPECT_EQ(t.a().history.undo_stack.size(), 1u);

    // The name is committed when the field is left.
    t.type(t.id("##name"), "Ring", true);
    EXPECT_EQ(t.a().doc.meta.name, "Ring");
    EXPECT_EQ(t.a().history.undo_stack.size(), 2u);
    t.type(t.id("##tags"), "a, ,b", true);
    // The input is split at commas, and the piece of only white space between them is dropped
    // instead of becoming an empty tag.
    EXPECT_EQ(t.a().doc.meta.tags, (std::vector<std::string>{"a", "b"}));
}

TEST(TrackTab, LayoutsSection) {
    Tab t;
    t.set(with_roads({RoadKind::Main, RoadKind::Shortcut}));
    EXPECT_TRUE(t.shows("Full circuit"));
    EXPECT_FALSE(t.shows("Remove"));
    EXPECT_FALSE(t.shows("Start line moved"));  // the main road is open
    EXPECT_FALSE(t.shows("Uses the pit lane"));

    // Pit boxes without layouts: the document's own, no layout made.
    t.type(t.id("##pits"), "12");
    EXPECT_EQ(t.a().doc.pits, 12u);
    EXPECT_TRUE(t.a().doc.layouts.empty());
    EXPECT_EQ(t.a().history.undo_stack.size(), 1u);

    // Ticking the shortcut makes "Full circuit" taking it, in one step.
    t.click("Takes shortcut 1##takes1");
    // The document's own 12 pit boxes, set just before, move into the new layout. Creating the
    // layout and ticking the shortcut share one undo step, so a single undo takes back both.
    ASSERT_EQ(t.a().doc.layouts.size(), 1u);
    EXPECT_EQ(t.a().doc.layouts[0], (doc::Layout{"Full circuit", {1}, 0, 12, true}));
    EXPECT_EQ(t.a().history.undo_stack.size(), 2u);

    // "Add" copies and selects; "Remove" selects the one before.
    t.click("Add");
    ASSERT_EQ(t.a().doc.layouts.size(), 2u);
    EXPECT_EQ(t.a().doc.layouts[1].name, "Layout 2");
    EXPECT_EQ(t.a().selected_layout, 1u);
    // The click changed the document while the tab was being drawn. A further frame makes the
    // logged text show the new state for certain.
    t.frame();
    EXPECT_TRUE(t.shows("Layout 2"));
    t.click("Remove");
    EXPECT_EQ(t.a().doc.layouts.size(), 1u);
    EXPECT_EQ(t.a().selected_layout, 0u);
    t.frame();
    EXPECT_FALSE(t.shows("Remove"));

    // A stored selection past the end is clamped and stored with one rebuild.
    t.a().doc.layouts.push_back({"Second", {}, 0, 8, true});
    // The layout above was pushed straight into the document, without edit, so neither a step nor
    // a rebuild has happened yet. With two layouts the stored 5 becomes 1, the last valid index,
    // and the changed selection causes the single rebuild.
    t.a().selected_layout = 5;
    const uint64_t gen = t.a().scene->meshes_gen;
    t.frame();
    EXPECT_EQ(t.a().selected_layout, 1u);
    EXPECT_EQ(t.a().scene->meshes_gen, gen + 1);
    EXPECT_TRUE(t.shows("Second"));

    // A closed main road shows the start line; a pit lane the pit-lane box.
    t.a().edit([](doc::Doc& d) {
        d.roads[0].closed = true;
        d.roads.push_back(road_of(RoadKind::Pit, 2));
    });
    t.frame();
    EXPECT_TRUE(t.shows("Start line moved 0 m along the lap"));
    EXPECT_TRUE(t.shows("Uses the pit lane"));
}

TEST(TrackTab, StartLineFieldFitsItsText) {
    // note: the tests' font is 7 points a letter: the whole text needs 238.
    for (const float width : {360.0f, 240.0f}) {
        SCOPED_TRACE(width);
        Tab t;
        t.width = width;
        doc::Doc d = with_roads({RoadKind::Main});
        d.roads[0].closed = true;
        t.set(std::move(d));
        const bool whole = t.shows("Start line moved 0 m along the lap");
        // The text has 34 letters, and 34 × 7 = 238. A 360-point window has room for it in the
        // field; in 240 the window's padding already takes too much, so the label moves out and
        // only the value stays inside.
        EXPECT_EQ(whole, width > 300);
        EXPECT_TRUE(t.shows("Start line moved"));
        const ImRect r = t.rect(t.id("##start"));
        const char* inside = whole ? "Start line moved 0 m along the lap" : "0 m along the lap";
        // The text and the frame padding on both sides must fit the field's width, or it would be
        // cut off. In the narrow case the 17 letters left inside need 119 points plus that
        // padding.
        EXPECT_LE(ImGui::CalcTextSize(inside).x + 2 * ImGui::GetStyle().FramePadding.x, r.GetWidth());
    }
}

TEST(TrackTab, ChecksSection) {
    Tab t;
    using I = checks::Issue;
    // Only the first issue has a position, and its "Show" button uses that as the camera target.
    // The last value marks an error, and one error is enough to open the section at first.
    t.a().issues = {I{"No start line", Vec3{10, 2, 30}, true}, I{"Short pit lane", std::nullopt, false}};
    t.frame();
    EXPECT_TRUE(t.shows("Checks: 1 error, 1 warning"));
    EXPECT_TRUE(t.shows("No start line"));  // open at first: there is an error
    EXPECT_TRUE(t.shows("Short pit lane"));
    t.a().camera.distance = 300;
    // The buttons of all issues share the label "Show" and are told apart by the pushed index,
    // here 0 for the first issue.
    t.press(with(with(window_id(), 0), "Show"));
    EXPECT_EQ(t.a().camera.target, (Vec3{10, 2, 30}));
    EXPECT_EQ(t.a().camera.distance, 80.0f);
    // Closed by the user, it stays closed under a new title.
    t.click("###checks");
    // The new error changes the title from "1 error" to "2 errors". Only the part from "###" on
    // makes up the header's ID, so ImGui finds the closed state again under the new text.
    t.a().issues.push_back(I{"Another", std::nullopt, true});
    t.frame();
    EXPECT_TRUE(t.shows("Checks: 2 errors, 1 warning"));
    EXPECT_FALSE(t.shows("No start line"));
    EXPECT_TRUE(t.a().history.undo_stack.empty());
}

TEST(TrackTab, GrandPrixShowsTheChecksOfItsRebuild) {
    Tab t({std::string(VORBELL_TEST_DATA) + "/grand_prix.vorbell"});
    t.frame();
    // Runs the checks afresh on the same inputs, so the test holds whatever the project file
    // contains and fails if the panel's list is out of date.
    EXPECT_EQ(t.a().issues, checks::run(t.a().doc.built(), t.a().library));
    EXPECT_TRUE(t.shows(app::checks_title(t.a().issues)));
    // The header is a toggle. Clicking it when an error has already opened it would close it and
    // hide the messages looked for below.
    if (!app::has_error(t.a().issues)) t.click("###checks");  // open at first only with an error
    t.frame();
    for (const checks::Issue& i : t.a().issues) EXPECT_TRUE(t.shows(i.message)) << i.message;
    if (t.a().issues.empty()) {
        EXPECT_TRUE(t.shows("Nothing to fix before export."));
    }
}

TEST(TrackTab, ChecksAllClearOpensToNothingToFix) {
    Tab t;
    t.a().issues.clear();
    t.frame();
    EXPECT_FALSE(t.shows("Nothing to fix before export."));
    t.click("###checks");
    t.frame();
    EXPECT_TRUE(t.shows("Nothing to fix before export."));
}

TEST(TrackTab, SurfacePickerThumbnails) {
    Tab t;
    t.set(with_roads({RoadKind::Main}));
    // Only thumbnails that are drawn get uploaded: with the list closed that is the current
    // surface alone.
    EXPECT_EQ(t.uploads, 1u);
    EXPECT_EQ(t.a().thumbnails.count("asphalt_dark"), 1u);
    const ImGuiID combo = with(with(with(window_id(), "surface"), 0), "##tex");
    t.press(combo);
    // Opening the list adds the two entries not seen so far. The current one comes from the cache,
    // so the count goes from 1 to 3 and stays there when the list is opened again.
    EXPECT_EQ(t.uploads, 3u);
    // The current one picked again: nothing, so no step.
    t.press(t.id("Asphalt (dark)", "##Combo_00"));
    EXPECT_TRUE(t.a().history.undo_stack.empty());
    t.choose(combo, "Concrete");
    EXPECT_EQ(t.a().doc.roads[0].profile.asphalt, "concrete");
    EXPECT_EQ(t.a().history.undo_stack.size(), 1u);
    EXPECT_EQ(t.uploads, 3u);

    // An unknown key shows as itself with the magenta thumbnail.
    t.a().edit([](doc::Doc& d) { d.roads[0].profile.asphalt = "hand_edited"; });
    t.frame();
    EXPECT_TRUE(t.shows("hand_edited"));
    // A key the cache hasn't seen costs one more upload, even though it only leads to the magenta
    // image.
    EXPECT_EQ(t.uploads, 4u);
}

TEST(TrackTab, RoadsListAndButtons) {
    Tab t;
    t.set(with_roads({RoadKind::Main}));
    EXPECT_TRUE(t.shows("Add pit lane") && t.shows("Add shortcut"));
    // Set to something else first, so that the switch to PlacePoints after adding a road can be
    // seen. The new road has no points, and the user places them next.
    t.a().tool = app::Tool::Select;
    t.click("Add shortcut");
    ASSERT_EQ(t.a().doc.roads.size(), 2u);
    EXPECT_EQ(t.a().doc.roads[1].kind, RoadKind::Shortcut);
    EXPECT_EQ(t.a().doc.roads[1].profile, doc::Profile{});
    EXPECT_EQ(t.a().selected_road, 1u);
    EXPECT_EQ(t.a().tool, app::Tool::PlacePoints);
    EXPECT_EQ(t.a().history.undo_stack.size(), 1u);

    // "Reverse" on no points or one point is still a step.
    t.frame();
    t.click("Reverse");
    EXPECT_EQ(t.a().history.undo_stack.size(), 2u);
    t.a().edit([](doc::Doc& d) { d.roads[1].points = {{{5, 0, 5}, 9, 2, {}}}; });
    // A copy, not a reference: the click below may rewrite the road, and this has to keep the
    // state from before it.
    const doc::Road one = t.a().doc.roads[1];
    t.click("Reverse");
    EXPECT_EQ(t.a().doc.roads[1], one);
    // The edit that set the point is a step of its own: 2 before it, 3 after it, 4 after
    // "Reverse", although reversing one point changes nothing.
    EXPECT_EQ(t.a().history.undo_stack.size(), 4u);
    t.a().edit([](doc::Doc& d) { d.roads[1].points.push_back({{9, 0, 9}, 10, 0, {}}); });
    t.click("Reverse");
    // The point with width 10 was added last, so finding it first proves that the order was turned
    // round.
    EXPECT_EQ(t.a().doc.roads[1].points[0].width, 10.0f);

    t.click("Add pit lane");
    ASSERT_EQ(t.a().doc.roads.size(), 3u);
    EXPECT_EQ(t.a().doc.roads[2].profile, app::pit_lane_profile());
    EXPECT_EQ(t.a().selected_road, 2u);
    t.frame();
    EXPECT_FALSE(t.shows("Add pit lane"));
    // Index 0 is a set selection, not an empty one. It has to be cleared with the road, or it
    // would go on to mean a point of the road selected next.
    t.a().selected_point = 0;
    t.click("Remove pit lane");
    EXPECT_EQ(t.a().doc.roads.size(), 2u);
    EXPECT_EQ(t.a().selected_road, 0u);
    EXPECT_FALSE(t.a().selected_point);

    // Selecting from the list clears the point.
    t.a().selected_point = 1;
    // The part after "##" carries the road index, which keeps the IDs of the list apart even where
    // two roads have the same label.
    t.click("Shortcut 1##road1");
    EXPECT_EQ(t.a().selected_road, 1u);
    EXPECT_FALSE(t.a().selected_point);
    t.click("Remove shortcut");
    EXPECT_EQ(t.a().doc.roads.size(), 1u);
}

TEST(TrackTab, TwoPitLanes) {
    Tab t;
    t.set(with_roads({RoadKind::Main, RoadKind::Pit, RoadKind::Pit}));
    t.a().selected_road = 2;
    t.frame();
    // Removal is offered for the first pit lane only, and adding is not offered while there is
    // one. With the second selected, neither button appears.
    EXPECT_FALSE(t.shows("Remove pit lane"));
    EXPECT_FALSE(t.shows("Add pit lane"));
    t.a().selected_road = 1;
    t.frame();
    EXPECT_TRUE(t.shows("Remove pit lane"));
}

TEST(TrackTab, SelectedRoadWidgetsPerKind) {
    Tab t;
    // No points at all, so the length and the point count must come out as 0 instead of failing on
    // an empty road.
    t.set(with_roads({RoadKind::Main, RoadKind::Pit, RoadKind::Shortcut}, 0));
    EXPECT_TRUE(t.shows("Closed loop") && t.shows("Run-off on corners"));
    EXPECT_TRUE(t.shows("Length: 0 m") && t.shows("Points: 0"));
    t.a().selected_road = 1;
    t.frame();
    EXPECT_TRUE(t.shows("Pit lane") && t.shows("Join the track at both ends"));
    EXPECT_FALSE(t.shows("Closed loop") || t.shows("Run-off on corners"));
    t.a().selected_road = 2;
    t.frame();
    EXPECT_FALSE(t.shows("Closed loop") || t.shows("Join the track") || t.shows("Run-off"));

    // Unticking "start line" is one step that changes only that switch.
    t.click("start line");
    // The three switches start out true, and the middle one is the start line. The other two
    // staying true shows that the click wrote only its own.
    EXPECT_EQ(t.a().doc.roads[2].profile.paint, (doc::Paint{true, false, true}));
    EXPECT_EQ(t.a().history.undo_stack.size(), 1u);
}

TEST(TrackTab, RunOffFlows) {
    Tab t;
    t.set(with_roads({RoadKind::Main}));
    t.click("Run-off on corners");
    // Ticking the box fills in usable values at once: a gravel trap at factor 1, with 3 m kept
    // ready for the asphalt band. The band's field stays hidden until a surface that has one is
    // chosen.
    EXPECT_EQ(t.a().doc.roads[0].profile.runoff, (doc::Runoff{doc::Verge::Gravel, 1.0f, 3.0f}));
    t.frame();
    EXPECT_TRUE(t.shows("Gravel trap") && t.shows("width ×1"));
    EXPECT_FALSE(t.shows("asphalt band"));
    const ImGuiID combo = with(with(with(window_id(), "runoff"), 0), "##surface");
    t.press(combo);
    t.press(t.id("Asphalt, then gravel", "##Combo_00"));
    EXPECT_EQ(t.a().doc.roads[0].profile.runoff->surface, doc::Verge::AsphaltGravel);
    t.frame();  // note: a closing list ends the text log of its frame
    EXPECT_TRUE(t.shows("asphalt band 3 m"));
    EXPECT_EQ(t.a().history.undo_stack.size(), 2u);

    // Dragging the width factor: one step with live rebuilds.
    const uint64_t gen = t.a().scene->meshes_gen;
    t.drag(t.id("##runoff_scale"), 60, 4);
    EXPECT_GT(t.a().doc.roads[0].profile.runoff->scale, 1.0f);
    // A drag changes the document while it goes on, and so rebuilds repeatedly, at least twice
    // over these 4 moves, but it is stored as one step.
    EXPECT_GE(t.a().scene->meshes_gen, gen + 2);
    EXPECT_EQ(t.a().history.undo_stack.size(), 3u);
    // The undo entry holds the document from before the drag, so its factor is the starting value
    // 1 and not some value in between.
    EXPECT_EQ(t.a().history.undo_stack.back().roads[0].profile.runoff->scale, 1.0f);
}

TEST(TrackTab, PointWidthAndBankAreClamped) {
    Tab t;
    t.set(with_roads({RoadKind::Main}));
    // The stored index counts from 0, and the label from 1: this is "Point 1".
    t.a().selected_point = 0;
    t.frame();
    EXPECT_TRUE(t.shows("Point 1"));
    t.type(t.id("##width"), "50");
    t.type(t.id("##bank"), "-20");
    // Typed values beyond the limits are accepted and brought to the nearest one: 50 becomes 30,
    // and -20 becomes -15. Each field still gives exactly one step.
    EXPECT_EQ(t.a().doc.roads[0].points[0].width, 30.0f);
    EXPECT_EQ(t.a().doc.roads[0].points[0].bank_deg, -15.0f);
    EXPECT_EQ(t.a().history.undo_stack.size(), 2u);
}

// The editor's widgets of ("Left" or "Right", `key`) under StyleAt `at`.
ImGuiID style_id(app::StyleAt at, const char* side, const char* key) {
    // The kind and the point index keep the road's editor and a point's editor apart, and the side
    // separates widgets that both sides have. Kerb widgets belong to no side, so side is null for
    // them.
    ImGuiID id = with(with(window_id(), int(at.kind)), int(at.point));
    if (side) id = with(id, side);
    return with(id, key);
}

TEST(StyleEditor, DerivedStyleAndOneBarrierChange) {
    Tab t;
    doc::Doc d = with_roads({RoadKind::Main});
    d.roads[0].profile.wall = true;
    d.roads[0].profile.verge_m = 6;
    t.set(d);
    t.click("Dressing from the start");
    EXPECT_TRUE(t.shows("Concrete wall") && t.shows("Grass") && t.shows("6 m"));
    EXPECT_FALSE(t.a().doc.roads[0].profile.style);  // opening writes nothing
    // The first real change has to store a whole style. All values are taken from the derived one,
    // here 6 m of grass and a concrete wall, and then only the right barrier is replaced. The left
    // side must look as before.
    t.choose(style_id(app::StyleAt::road(), "Right", "##barrier"), "Armco");
    const auto& style = t.a().doc.roads[0].profile.style;
    ASSERT_TRUE(style);
    EXPECT_EQ(style->left, (doc::Side{doc::Verge::Grass, 6, doc::Barrier::Concrete, 3}));
    EXPECT_EQ(style->right, (doc::Side{doc::Verge::Grass, 6, doc::Barrier::Armco, 3}));
    EXPECT_EQ(t.a().history.undo_stack.size(), 1u);

    // AsphaltGravel shows the band field under its own side only.
    t.choose(style_id(app::StyleAt::road(), "Left", "##verge"), "Asphalt, then gravel");
    t.frame();
    EXPECT_TRUE(t.shows("asphalt 3 m, then gravel"));
    t.choose(style_id(app::StyleAt::road(), "Left", "##verge"), "Sand trap");
    t.frame();
    EXPECT_FALSE(t.shows("then gravel"));
    // Changing the verge hides the band field but keeps its value, so going back to the asphalt
    // surface brings the 3 m back.
    EXPECT_EQ(t.a().doc.roads[0].profile.style->left.asphalt_m, 3.0f);

    // Kerb shape: Raised shown for Flat + raised; Flat picked clears it.
    t.a().edit([](doc::Doc& doc) { doc.roads[0].profile.style->kerb_raised = true; });
    t.frame();
    EXPECT_TRUE(t.shows("Raised"));
    t.choose(style_id(app::StyleAt::road(), nullptr, "##kerb_shape"), "Flat");
    EXPECT_EQ(t.a().doc.roads[0].profile.style->kerb_shape, doc::KerbShape::Flat);
    EXPECT_FALSE(t.a().doc.roads[0].profile.style->kerb_raised);
}

TEST(StyleEditor, DraggingAVergeWidthIsOneStep) {
    Tab t;
    t.set(with_roads({RoadKind::Main}));
    t.click("Dressing from the start");
    const uint64_t gen = t.a().scene->meshes_gen;
    t.drag(style_id(app::StyleAt::road(), "Left", "##verge_m"), 40, 5);
    const float dragged = t.a().doc.roads[0].profile.style->left.verge_m;
    // 8 m is the derived width of a default profile. The drag starts from it, although no style is
    // stored at that moment.
    EXPECT_GT(dragged, 8.0f);
    EXPECT_GE(t.a().scene->meshes_gen, gen + 3);  // rebuilt live
    ASSERT_EQ(t.a().history.undo_stack.size(), 1u);
    FrameInput undo = keys(app::key::Z);
    undo.ctrl = true;
    t.frame(undo);  // one Ctrl+Z
    // The drag also created the stored style, so undoing it removes the style altogether instead
    // of leaving one with the old width. The derived 8 m are then in force again.
    EXPECT_FALSE(t.a().doc.roads[0].profile.style);
    EXPECT_EQ(app::own_style(t.a().doc.roads[0].profile).left.verge_m, 8.0f);

    // A typed value is one step; focus in and out unchanged leaves none.
    t.frame();
    t.type(style_id(app::StyleAt::road(), "Right", "##verge_m"), "12");
    EXPECT_EQ(t.a().doc.roads[0].profile.style->right.verge_m, 12.0f);
    // The undo emptied the stack, so the typed value alone accounts for this 1.
    EXPECT_EQ(t.a().history.undo_stack.size(), 1u);
    t.press(style_id(app::StyleAt::road(), "Right", "##verge_m"), ImGuiActivateFlags_PreferInput);
    t.frame(keys(app::key::Return));
    t.frame();
    EXPECT_EQ(t.a().history.undo_stack.size(), 1u);
}

TEST(StyleEditor, AStyleHoldingANanIsLeftAlone) {
    Tab t;
    doc::Doc d = with_roads({RoadKind::Main});
    doc::Style s;
    // A NaN is not equal to itself, so a comparison of the style before and after drawing would
    // report a change in each frame. Idle frames must still give no step and no rebuild.
    s.left.verge_m = std::numeric_limits<float>::quiet_NaN();
    d.roads[0].profile.style = s;
    t.set(d);
    t.click("Dressing from the start");
    const uint64_t gen = t.a().scene->meshes_gen;
    for (int i = 0; i < 3; ++i) t.frame();
    EXPECT_TRUE(t.a().history.undo_stack.empty());
    EXPECT_EQ(t.a().scene->meshes_gen, gen);
    // A real edit still pushes once.
    t.choose(style_id(app::StyleAt::road(), "Left", "##barrier"), "Tyre wall");
    EXPECT_EQ(t.a().history.undo_stack.size(), 1u);
    // Tested with isnan, since == can't confirm a NaN. The edit of the barrier must leave this
    // field of the same side as it was.
    EXPECT_TRUE(std::isnan(t.a().doc.roads[0].profile.style->left.verge_m));
}

TEST(StyleEditor, AnOverrideCopiesTheEarlierOne) {
    Tab t;
    doc::Doc d = with_roads({RoadKind::Main}, 4);
    doc::Style early;
    early.kerb = doc::KerbStyle::YellowBlack;
    d.roads[0].points[1].style = early;
    t.set(d);
    t.a().selected_point = 3;
    t.frame();
    t.click("Change dressing from here");
    // Point 3 has no style of its own, so ticking the box copies the one in force there, which
    // comes from point 1. The road looks the same until the copy is edited.
    EXPECT_EQ(t.a().doc.roads[0].points[3].style, early);
    t.frame();
    EXPECT_TRUE(t.shows("Yellow/black kerbs"));
    // The point's own editor changes only the point.
    t.choose(style_id(app::StyleAt::at_point(3), nullptr, "##kerb"), "Green/white kerbs");
    EXPECT_EQ(t.a().doc.roads[0].points[3].style->kerb, doc::KerbStyle::GreenWhite);
    EXPECT_EQ(t.a().doc.roads[0].points[1].style, early);
    t.click("Change dressing from here");
    EXPECT_FALSE(t.a().doc.roads[0].points[3].style);
    // With the override gone, point 3 takes its style from point 1 again, and not from the road's
    // profile.
    EXPECT_EQ(app::style_in_force(t.a().doc.roads[0], 3), early);
    // Ticking, choosing the kerb and unticking are one step each.
    EXPECT_EQ(t.a().history.undo_stack.size(), 3u);
}

TEST(Crossings, FigureEightBridge) {
    Tab t({std::string(VORBELL_TEST_DATA) + "/figure_eight.vorbell"});
    t.frame();
    // An assertion, because the lines below index the first crossing and can't go on without it.
    ASSERT_EQ(t.a().crossings.size(), 1u);
    EXPECT_TRUE(t.shows("Crossings (1)"));
    EXPECT_TRUE(t.shows("1. Main road crosses itself"));
    EXPECT_TRUE(t.shows("[x] Bridge"));
    EXPECT_TRUE(t.shows("Over: Main road at"));
    // Copied, since edits to the bridge change heights and the app's list is then worked out
    // again.
    const bridge::Crossing c = t.a().crossings[0];

    // "Show" aims at the higher centreline, never farther away.
    t.a().camera.distance = 500;
    t.press(with(with(window_id(), 0), "Show"));
    // The two roads have different heights at the crossing. Taking the larger keeps the upper one
    // in view and not the road beneath it.
    EXPECT_EQ(t.a().camera.target, (Vec3{c.pos.x, std::max(c.y_a, c.y_b), c.pos.z}));
    EXPECT_EQ(t.a().camera.distance, 120.0f);

    // Swap carries the other stretch over.
    const bool a_over = bridge::raises_a(c, t.a().doc.bridges[0].over);
    t.press(with(with(window_id(), 0), "Swap"));
    EXPECT_NE(bridge::raises_a(t.a().crossings[0], t.a().doc.bridges[0].over), a_over);
    EXPECT_EQ(t.a().history.undo_stack.size(), 1u);

    // The clearance is limited to 15.
    t.type(with(with(window_id(), 0), "##clearance"), "30");
    EXPECT_EQ(t.a().doc.bridges[0].clearance_m, 15.0f);
    EXPECT_EQ(t.a().history.undo_stack.size(), 2u);

    // Unticking removes the marker; ticking adds one over road A.
    t.press(with(with(window_id(), 0), "Bridge"));
    EXPECT_TRUE(t.a().doc.bridges.empty());
    t.frame();
    EXPECT_TRUE(t.shows("[ ] Bridge"));
    EXPECT_FALSE(t.shows("Over:"));
    // Taken again after the marker was removed, because the heights in the earlier copy were those
    // with the bridge.
    const bridge::Crossing now = t.a().crossings[0];
    t.press(with(with(window_id(), 0), "Bridge"));
    ASSERT_EQ(t.a().doc.bridges.size(), 1u);
    // A new marker starts at a clearance of 5, not at the 15 of the one just removed, so unticking
    // forgets the old value.
    EXPECT_EQ(t.a().doc.bridges[0].clearance_m, 5.0f);
    EXPECT_TRUE(bridge::raises_a(now, t.a().doc.bridges[0].over));
    // Swap, clearance, removing and adding make four steps, while "Show" moves only the camera and
    // adds none.
    EXPECT_EQ(t.a().history.undo_stack.size(), 4u);
}

TEST(Crossings, NoCrossingsNoSection) {
    Tab t;
    // One straight road along the x axis can't meet itself, so the crossing list is empty and even
    // the heading is left out.
    t.set(with_roads({RoadKind::Main}));
    EXPECT_FALSE(t.shows("Crossings"));
}

}  // namespace
