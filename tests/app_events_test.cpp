// Window events into frames: a key or button tapped within one batch of
// events is down in one frame and up in the next, and the file browser's GUI
// context and the editor's take the input over from each other with every
// key and button up.
#include "app_harness.hpp"

#include "app/dialogs.hpp"
#include "drive/session.hpp"
#include "reference_tracks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

using app::events::Event;
using harness::chord;
using harness::Harness;
namespace key = app::key;

Event key_ev(int k, bool down) {
    return {Event::Kind::Key, k, down, {}, {}};
}
Event button_ev(int b, bool down) {
    return {Event::Kind::Button, b, down, {}, {}};
}
Event button_at(int b, bool down, app::Pt at) {
    return {Event::Kind::Button, b, down, {}, at};
}
Event motion_ev(app::Pt at) {
    return {Event::Kind::Motion, 0, false, {}, at};
}
Event wheel_at(app::Pt at) {
    return {Event::Kind::Wheel, 0, false, {}, at};
}
Event key_with(int k, bool down, app::events::Mods mods) {
    return {Event::Kind::Key, k, down, mods, {}};
}

// How many of `events` one frame's batch takes, from the pointer at `start`.
size_t taken_by_one_batch(const std::vector<Event>& events, std::optional<app::Pt> start = std::nullopt) {
    app::events::Batch batch(start);
    size_t n = 0;
    while (n < events.size() && batch.take(events[n])) ++n;
    return n;
}

TEST(EventBatch, EndsBeforeTheSecondChangeOfAKeyOrButton) {
    const Event other{};
    struct Case {
        const char* name;
        std::vector<Event> events;
        size_t taken;
    };
    const Case kCases[] = {
        {"nothing", {}, 0},
        {"a tap", {key_ev(key::Z, true), key_ev(key::Z, false)}, 1},
        {"a release, then a press", {key_ev(key::Z, false), key_ev(key::Z, true)}, 1},
        {"repeats of a held key",
         {key_ev(key::Z, true), other, key_ev(key::Z, true), key_ev(key::Z, true)},
         4},
        {"Ctrl+Z tapped",
         {key_ev(key::LeftCtrl, true), key_ev(key::Z, true), key_ev(key::Z, false),
          key_ev(key::LeftCtrl, false)},
         2},
        {"a click", {button_ev(0, true), other, button_ev(0, false)}, 2},
        {"two buttons", {button_ev(0, true), button_ev(1, true), button_ev(1, false)}, 2},
        {"a key and a button of one number", {key_ev(1, true), button_ev(1, true), button_ev(1, false)}, 2},
        {"a lone release", {button_ev(2, false), other}, 2},
        {"a click's release, then Ctrl+Z",
         {button_ev(0, false), key_ev(key::LeftCtrl, true), key_ev(key::Z, true)},
         1},
        {"a press, then a key", {button_ev(0, true), other, key_ev(key::S, true)}, 2},
        {"a key, then a release", {key_ev(key::S, true), button_ev(0, false)}, 1},
        {"a key, then a press", {key_ev(key::S, true), button_ev(0, true)}, 2},
        {"a modifier, then a release", {key_ev(key::LeftShift, true), button_ev(0, false)}, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(taken_by_one_batch(c.events), c.taken);
    }
}

TEST(EventBatch, EndsBeforeThePointerMovesOnFromWhereAButtonChanged) {
    const app::Pt a{100, 100}, b{220, 140};
    struct Case {
        const char* name;
        std::vector<Event> events;
        size_t taken;
        std::optional<app::Pt> start = app::Pt{100, 100};  // the pointer before the batch
    };
    const Case kCases[] = {
        {"a release, then motion on", {button_at(0, false, a), motion_ev(b)}, 1},
        {"a press, then motion on", {button_at(0, true, a), motion_ev(b)}, 1},
        {"a press, then motion that stays", {button_at(0, true, a), motion_ev(a)}, 2},
        {"a press, then the pointer leaves", {button_at(0, true, a), motion_ev(app::events::kOutside)}, 1},
        {"a press, then another button elsewhere", {button_at(0, true, a), button_at(1, true, b)}, 1},
        {"motion, then a press there", {motion_ev(b), button_at(0, true, b), motion_ev(b)}, 3},
        {"motion, then the release there", {motion_ev(b), motion_ev(a), button_at(0, false, a)}, 2},
        {"motion back where it was, then the release", {motion_ev(a), button_at(0, false, a)}, 2},
        {"a key, then motion", {key_ev(key::S, true), motion_ev(b), motion_ev(a)}, 3},
        {"the pointer unknown, then a press and motion there",
         {button_at(0, true, b), motion_ev(b), motion_ev(a)},
         2,
         std::nullopt},
        {"the pointer unknown, then motion and the release",
         {motion_ev(b), button_at(0, false, b)},
         2,
         std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(taken_by_one_batch(c.events, c.start), c.taken);
    }
}

TEST(EventBatch, EndsBeforeTheModifiersChangeAfterAKeyPress) {
    const app::events::Mods none{}, ctrl{.ctrl = true}, shift{.shift = true};
    struct Case {
        const char* name;
        std::vector<Event> events;
        size_t taken;
    };
    const Case kCases[] = {
        {"Ctrl let go before Z",
         {key_with(key::LeftCtrl, true, ctrl), key_with(key::Z, true, ctrl),
          key_with(key::LeftCtrl, false, none), key_with(key::Z, false, none)},
         2},
        {"the same, the frame before took Ctrl's press",
         {key_with(key::Z, true, ctrl), key_with(key::LeftCtrl, false, none), key_with(key::Z, false, none)},
         1},
        {"Z, then Ctrl", {key_with(key::Z, true, none), key_with(key::LeftCtrl, true, ctrl)}, 1},
        {"Ctrl let go, then Z", {key_with(key::LeftCtrl, false, none), key_with(key::Z, true, none)}, 2},
        {"Shift held over two keys",
         {key_with(key::LeftShift, true, shift), key_with(key::A, true, shift), key_with(key::B, true, shift),
          key_with(key::LeftShift, false, none)},
         3},
        {"a key's release, then Ctrl",
         {key_with(key::Z, false, none), key_with(key::LeftCtrl, true, ctrl)},
         2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(taken_by_one_batch(c.events), c.taken);
    }
}

TEST(EventBatch, AWheelNotchIsSeenWhereItTurnedAndInItsOrderWithTheKeys) {
    const app::Pt a{100, 100}, b{220, 140};
    struct Case {
        const char* name;
        std::vector<Event> events;
        size_t taken;
    };
    const Case kCases[] = {
        {"a notch, then motion on", {wheel_at(a), motion_ev(b)}, 1},
        {"notches at one place", {wheel_at(a), motion_ev(a), wheel_at(a), wheel_at(a)}, 4},
        {"motion, then a notch there", {motion_ev(b), wheel_at(b), motion_ev(a)}, 2},
        {"a notch elsewhere than the last", {wheel_at(a), wheel_at(b)}, 1},
        {"a notch, then a key", {wheel_at(a), key_ev(key::F, true)}, 1},
        {"a key, then a notch", {key_ev(key::F, true), wheel_at(a)}, 1},
        {"a modifier, then a notch", {key_ev(key::LeftCtrl, true), wheel_at(a)}, 2},
        {"a notch, then a click there", {wheel_at(a), button_at(0, true, a), button_at(0, false, a)}, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(taken_by_one_batch(c.events, a), c.taken);
    }
    // The frame's pointer is where the notch turned.
    app::events::Pointer pointer;
    pointer.on(wheel_at(b));
    ASSERT_TRUE(pointer.at);
    EXPECT_EQ(*pointer.at, b);
}

TEST(EventButtons, APressShowsForOneFrameAndTheEventsOutrankThePlatform) {
    ImGuiIO io;
    auto down = [&] { return std::array<bool, 3>{io.MouseDown[0], io.MouseDown[1], io.MouseDown[2]}; };
    const std::array<bool, 3> none{}, primary{true, false, false};
    app::events::Buttons b;
    // A press whose release the platform has already seen (its event waits).
    b.on(button_ev(0, true));
    b.frame(io, none);
    EXPECT_EQ(down(), primary);
    b.frame(io, none);
    EXPECT_EQ(down(), none);
    // Held while the platform agrees; a release it never reported lets go.
    b.on(button_ev(0, true));
    b.frame(io, primary);
    b.frame(io, primary);
    EXPECT_EQ(down(), primary);
    b.frame(io, none);
    b.frame(io, primary);
    EXPECT_EQ(down(), none);
    // The platform has already seen a release that still waits for its frame.
    b.on(button_ev(0, true));
    b.frame(io, primary);
    app::events::Platform platform(none);
    platform.waiting(button_ev(1, true));
    platform.waiting(button_ev(0, false));
    platform.waiting(button_ev(0, true));
    EXPECT_EQ(platform.down, primary);
    b.frame(io, platform.down);
    EXPECT_EQ(down(), primary);
    b.on(button_ev(0, false));
    b.frame(io, none);
    EXPECT_EQ(down(), none);
    // Nothing is down without its press: a button held on taking over.
    app::events::Buttons fresh;
    fresh.frame(io, {true, true, true});
    EXPECT_EQ(down(), none);
}

// ---------------------------------------------------------------- the editor's frames

void rename(app::App& a, const std::string& name) {
    a.edit([&](doc::Doc& d) { d.meta.name = name; });
}

harness::FrameInput pointer(app::Pt at, bool primary = false) {
    harness::FrameInput in;
    in.mouse = at;
    in.buttons[0] = primary;
    return in;
}

app::Pt screen(const app::App& a, Vec3 p) {
    const auto s =
        render::camera::to_screen(a.camera.view_proj(a.view.aspect), p, app::camera_rect(a.view.in.rect));
    EXPECT_TRUE(s);
    return s ? app::Pt{s->x, s->y} : app::Pt{};
}

TEST(EventFrames, TapsWithinOneBatchAreEachPressedOnce) {
    Harness h;
    app::App& a = *h.app;
    for (const char* n : {"One", "Two", "Three"}) rename(a, n);
    EXPECT_EQ(h.play(chord({key::LeftCtrl, key::Z})), 2);
    EXPECT_EQ(a.doc.meta.name, "Two");
    EXPECT_EQ(a.history.undo_stack.size(), 2u);
    // Two taps while Ctrl is held: two undos in four frames.
    std::vector<harness::Queued> twice = chord({key::LeftCtrl, key::Z});
    const std::vector<harness::Queued> tap = {twice[1], twice[2]};
    twice.insert(twice.begin() + 3, tap.begin(), tap.end());
    EXPECT_EQ(h.play(twice), 4);
    EXPECT_EQ(a.doc.meta.name, "My Track");
    EXPECT_TRUE(a.history.undo_stack.empty());
}

// The events of Ctrl with `k`, nested (Ctrl let go last) or as keyboard
// macros send them (Ctrl let go first).
std::vector<harness::Queued> ctrl_chord(int k, bool nested) {
    if (nested) return chord({key::LeftCtrl, k});
    const app::events::Mods none{}, ctrl{.ctrl = true};
    return {harness::key_event(key::LeftCtrl, true, ctrl), harness::key_event(k, true, ctrl),
            harness::key_event(key::LeftCtrl, false, none), harness::key_event(k, false, none)};
}

// The chords of a table: both orders, and the frames' ends before any of
// the four events (0: all four wait at once, as behind a slow frame).
struct Cut {
    const char* name;
    bool nested;
    size_t at;
};
const Cut kCuts[] = {
    {"nested, at once", true, 0}, {"nested, after Ctrl", true, 1},
    {"nested, after Z", true, 2}, {"nested, after Z's release", true, 3},
    {"macro, at once", false, 0}, {"macro, after Ctrl", false, 1},
    {"macro, after Z", false, 2}, {"macro, after Ctrl's release", false, 3},
};

std::pair<std::vector<harness::Queued>, std::vector<harness::Queued>> cut(std::vector<harness::Queued> events,
                                                                          size_t at) {
    return {{events.begin(), events.begin() + std::ptrdiff_t(at)},
            {events.begin() + std::ptrdiff_t(at), events.end()}};
}

TEST(EventFrames, QuickCtrlChordsActHoweverTheFramesCutThem) {
    Harness h;
    app::App& a = *h.app;
    const std::string names[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8"};
    for (const std::string& n : names) rename(a, n);
    size_t steps = a.history.undo_stack.size();
    for (const Cut& c : kCuts) {
        SCOPED_TRACE(c.name);
        const auto [before, after] = cut(ctrl_chord(key::Z, c.nested), c.at);
        h.play_placed(before);
        h.play_placed(after);
        h.play_placed({harness::motion()});
        EXPECT_EQ(a.history.undo_stack.size(), steps - 1);
        steps = a.history.undo_stack.size();
        EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
        EXPECT_FALSE(ImGui::IsKeyDown(key::Z));
    }
    EXPECT_EQ(a.doc.meta.name, "0");
}

TEST(EventFrames, AWheelNotchZoomsTheViewWhereItTurned) {
    // Every event waits at once, as behind a slow frame.
    struct Case {
        const char* name;
        bool over_view;  // the notch turns over the viewport, else over the side panel
        bool zooms;
    };
    const Case kCases[] = {{"a notch over the view, then a move onto the side panel", true, true},
                           {"a move onto the side panel, then a notch there", false, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Harness h;
        app::App& a = *h.app;
        h.frame();
        const app::Rect r = a.view.in.rect;
        const app::Pt view{std::round((r.min.x + r.max.x) / 2), std::round((r.min.y + r.max.y) / 2)};
        const app::Pt side{std::round(r.min.x / 2), std::round(r.min.y + 300)};
        h.play({harness::motion()}, view);
        const float before = a.camera.distance;
        std::vector<harness::Queued> events;
        if (c.over_view)
            events = {harness::wheel_event(1, view), harness::motion_to(side)};
        else
            events = {harness::motion_to(side), harness::wheel_event(1, side)};
        h.play_placed(events);
        h.play_placed({harness::motion()});
        const float want = c.zooms ? before * std::exp(-0.002f * app::kScrollPointsPerStep) : before;
        EXPECT_NEAR(a.camera.distance, want, 1e-3f * before);
    }
}

TEST(EventFrames, AClickWithinOneBatchPlacesOnePoint) {
    Harness h;
    app::App& a = *h.app;
    h.frame();
    const app::Rect r = a.view.in.rect;
    const app::Pt mid{(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
    h.frame(pointer(mid));
    EXPECT_EQ(
        h.play({harness::button_event(0, true), harness::motion(), harness::button_event(0, false)}, mid), 2);
    h.play({harness::motion()}, mid);
    ASSERT_EQ(a.doc.roads.size(), 1u);
    EXPECT_EQ(a.doc.roads[0].points.size(), 1u);
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
}

// The events of a primary click: press and release.
std::vector<harness::Queued> click_events() {
    return {harness::button_event(0, true), harness::button_event(0, false)};
}

std::vector<harness::Queued> joined(std::vector<std::vector<harness::Queued>> parts) {
    std::vector<harness::Queued> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The events of a primary click at `at`, the pointer moving there first.
std::vector<harness::Queued> click_at(app::Pt at) {
    return {harness::motion_to(at), harness::button_event(0, true, at), harness::button_event(0, false, at)};
}

TEST(EventFrames, QuickClicksActWhereTheyHappened) {
    // Every event waits at once, as behind a slow frame; the pointer moves on
    // right after each release.
    struct Case {
        const char* name;
        size_t clicks;
    };
    const Case kCases[] = {{"a release, then motion on", 1}, {"three clicks with motion between", 3}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Harness h;
        app::App& a = *h.app;
        a.show_profile = false;  // the viewport keeps its size once the road has two points
        h.frame();
        const app::Rect r = a.view.in.rect;
        // note: whole points, as the platform gives them and ImGui keeps them.
        const app::Pt mid{std::round((r.min.x + r.max.x) / 2), std::round((r.min.y + r.max.y) / 2)};
        const std::vector<app::Pt> at = {mid, mid + app::Pt{160, 40}, mid + app::Pt{-120, 90},
                                         mid + app::Pt{60, -150}};
        h.play({harness::motion()}, at[0]);
        std::vector<harness::Queued> events;
        for (size_t i = 0; i < c.clicks; ++i) events = joined({events, click_at(at[i])});
        events.push_back(harness::motion_to(at[c.clicks]));
        h.play_placed(events);
        h.play_placed({harness::motion()});
        ASSERT_EQ(a.doc.roads.size(), 1u);
        ASSERT_EQ(a.doc.roads[0].points.size(), c.clicks);
        EXPECT_EQ(a.history.undo_stack.size(), c.clicks);
        for (size_t i = 0; i < c.clicks; ++i) {
            const auto want = a.ground_pick(at[i]);
            ASSERT_TRUE(want);
            EXPECT_LT(num::distance(a.doc.roads[0].points[i].pos, *want), 0.01f) << "click " << i;
        }
    }
}

TEST(EventFrames, ADragWithSeveralMotionsAFrameEndsWhereThePointerEnded) {
    Harness h;
    app::App& a = *h.app;
    a.tool = app::Tool::Select;
    a.doc.roads.push_back(reference::road_of(doc::RoadKind::Main, false, {{0, 0, 0, 12}, {40, 0, 0, 12}}));
    a.rebuild_scene();
    h.frame();
    const auto whole = [](app::Pt p) { return app::Pt{std::round(p.x), std::round(p.y)}; };
    const app::Pt from = whole(screen(a, {40, 0, 0}));
    std::vector<harness::Queued> path;
    for (int i = 1; i <= 6; ++i)
        path.push_back(harness::motion_to(whole(screen(a, {40 + 4.0f * float(i), 0, 3.0f * float(i)}))));
    const app::Pt end = *path.back().event.at;
    h.play({harness::button_event(0, true, from)}, from);
    // Three motions a frame, the last ones queued with the release and a
    // motion away after it.
    h.play_placed({path[0], path[1], path[2]});
    h.play_placed(
        {path[3], path[4], path[5], harness::button_event(0, false, end), harness::motion_to(from)});
    h.play_placed({harness::motion()});
    const auto want = a.ground_pick(end);
    ASSERT_TRUE(want);
    EXPECT_LT(num::distance(a.doc.roads[0].points[1].pos, *want), 0.01f);
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
    EXPECT_FALSE(a.point_drag);
}

TEST(EventFrames, AClickAndTheKeysAfterItActInTheirOrder) {
    // Each case: a point placed at `first`, then batches of events with the
    // pointer at `second`, then what the user meant.
    const auto undo = chord({key::LeftCtrl, key::Z});
    struct Case {
        const char* name;
        std::vector<std::vector<harness::Queued>> batches;
        size_t points;  // on the road afterwards
        size_t redo;    // steps to redo
        app::Tool tool;
        bool first_kept = true;  // the first point leads the road
    };
    const Case kCases[] = {
        {"a click, then Ctrl+Z, in one batch",
         {joined({click_events(), undo})},
         1,
         1,
         app::Tool::PlacePoints},
        {"the press, then the release and Ctrl+Z",
         {{harness::button_event(0, true)}, joined({{harness::button_event(0, false)}, undo})},
         1,
         1,
         app::Tool::PlacePoints},
        {"a click and Ctrl+Z in batches of their own", {click_events(), undo}, 1, 1, app::Tool::PlacePoints},
        {"Ctrl+Z, then a click, in one batch",
         {joined({undo, click_events()})},
         1,
         0,
         app::Tool::PlacePoints,
         false},
        {"a click, then the select tool's key",
         {joined({click_events(), chord({key::S})})},
         2,
         0,
         app::Tool::Select},
        {"a press, the select tool's key, the release",
         {{harness::button_event(0, true), harness::key_event(key::S, true), harness::button_event(0, false),
           harness::key_event(key::S, false)}},
         1,
         0,
         app::Tool::Select},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Harness h;
        app::App& a = *h.app;
        h.frame();
        const app::Rect r = a.view.in.rect;
        const app::Pt first{(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
        const app::Pt second{first.x + 120, first.y + 40};
        h.play({harness::motion()}, first);
        h.play(click_events(), first);
        h.play({harness::motion()}, second);
        ASSERT_EQ(a.doc.roads.size(), 1u);
        ASSERT_EQ(a.doc.roads[0].points.size(), 1u);
        const Vec3 placed = a.doc.roads[0].points[0].pos;
        for (const auto& batch : c.batches) h.play(batch, second);
        h.play({harness::motion()}, second);
        ASSERT_EQ(a.doc.roads.size(), 1u);
        EXPECT_EQ(a.doc.roads[0].points.size(), c.points);
        EXPECT_EQ(a.history.redo_stack.size(), c.redo);
        EXPECT_EQ(a.tool, c.tool);
        EXPECT_EQ(a.doc.roads[0].points[0].pos == placed, c.first_kept);
    }
}

// The side panel's radio button of `tool`, found by moving the pointer
// down the panel.
std::optional<app::Pt> tool_radio(Harness& h, app::Tool tool) {
    ImGuiWindow* tab = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).starts_with("side/tab_")) tab = w;
    if (!tab) return std::nullopt;
    const ImGuiID id = tab->GetID(std::string(app::label(tool)).c_str());
    for (float y = tab->Pos.y; y < tab->Pos.y + tab->Size.y; y += 4) {
        h.play({harness::motion()}, app::Pt{tab->Pos.x + 12, y});
        if (ImGui::GetCurrentContext()->HoveredId == id) return app::Pt{tab->Pos.x + 12, y};
    }
    return std::nullopt;
}

TEST(EventFrames, AKeyBeforeTheReleaseOfAPanelClickActsFirst) {
    // S is pressed while the pointer holds the "Place points" radio button;
    // the click, which counts on the release, has the last word.
    Harness h;
    app::App& a = *h.app;
    h.frame();
    a.tool = app::Tool::Select;
    h.play({harness::motion()});
    const auto radio = tool_radio(h, app::Tool::PlacePoints);
    ASSERT_TRUE(radio);
    h.play({harness::button_event(0, true)}, radio);
    h.play({harness::key_event(key::S, true), harness::button_event(0, false),
            harness::key_event(key::S, false)},
           radio);
    h.play({harness::motion()}, radio);
    EXPECT_EQ(a.tool, app::Tool::PlacePoints);
}

TEST(EventFrames, AHeldDragIsUnchanged) {
    // One control point dragged by frames of held input, then by events.
    struct Result {
        doc::Doc doc;
        size_t steps = 0;
    };
    auto drag = [](bool by_events) {
        Harness h;
        app::App& a = *h.app;
        a.tool = app::Tool::Select;
        a.doc.roads.push_back(
            reference::road_of(doc::RoadKind::Main, false, {{0, 0, 0, 12}, {40, 0, 0, 12}}));
        a.rebuild_scene();
        h.frame();
        const app::Pt from = screen(a, {40, 0, 0});
        std::vector<app::Pt> path;
        for (int i = 1; i <= 5; ++i) path.push_back(screen(a, {40 + 4.0f * float(i), 0, 3.0f * float(i)}));
        if (by_events) {
            h.play({harness::motion()}, from);
            h.play({harness::button_event(0, true)}, from);
            for (const app::Pt& p : path) h.play({harness::motion()}, p);
            h.play({harness::button_event(0, false)}, path.back());
        } else {
            h.frame(pointer(from));
            h.frame(pointer(from, true));
            for (const app::Pt& p : path) h.frame(pointer(p, true));
            h.frame(pointer(path.back()));
        }
        h.frame(pointer(path.back()));
        return Result{a.doc, a.history.undo_stack.size()};
    };
    const Result held = drag(false), events = drag(true);
    EXPECT_EQ(events.doc, held.doc);
    EXPECT_EQ(events.steps, 1u);
    EXPECT_EQ(held.steps, 1u);
    EXPECT_NEAR(events.doc.roads[0].points[1].pos.x, 60, 0.5);
}

// ---------------------------------------------------------------- the file browser's context

// The program's file-browser frames, headless: a GUI context of its own
// takes the input over from the editor's as the window's loop does and gets
// its share of the same event queue. Each frame first runs the next step of
// `script` (what the user does); once it and the queue are used up, the
// browser is left as the window closing would leave it (cancelled).
struct BrowserFrames {
    Harness& h;
    ImGuiContext* gui = nullptr;
    app::events::Buttons buttons;
    std::deque<std::function<void()>> script;
    int frames = 0;

    explicit BrowserFrames(Harness& harness) : h(harness) {
        gui = harness::headless_context({1600, 1000});
        ImGui::SetCurrentContext(h.gui);
        h.app->ctx.dialogs =
            std::make_shared<app::dialog::BuiltIn>([this](const std::function<bool()>& draw) { run(draw); });
    }
    ~BrowserFrames() { ImGui::DestroyContext(gui); }

    void run(const std::function<bool()>& draw) {
        ImGuiContext* editor = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(gui);
        app::events::take_over(ImGui::GetIO(), buttons, h.events.mods);
        for (bool open = true; open && (!script.empty() || !h.events.waiting.empty());) {
            if (!script.empty()) {
                const std::function<void()> step = std::move(script.front());
                script.pop_front();
                step();
            }
            ImGui::GetIO().MousePos = {-FLT_MAX, -FLT_MAX};
            h.events.feed(buttons);
            ImGui::NewFrame();
            open = draw();
            ImGui::Render();
            ++frames;
        }
        ImGui::SetCurrentContext(editor);
        app::events::take_over(ImGui::GetIO(), h.events.buttons, h.events.mods);
    }

    // A step: the user's keys and typing.
    std::function<void()> events(std::vector<harness::Queued> e) {
        return [this, e = std::move(e)] { h.events.push(e); };
    }
    // A step: the browser's name field is clicked into.
    static std::function<void()> into_name_field() {
        return [] {
            ImGuiContext& g = *ImGui::GetCurrentContext();
            g.NavNextActivateId = ImHashStr("##name", 0, ImHashStr("###file browser"));
            g.NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
        };
    }
};

TEST(ContextTakeOver, KeysLetGoInTheBrowserAreUpInTheEditorAndTheCarStaysPut) {
    Harness h;
    app::App& a = *h.app;
    BrowserFrames browser(h);
    a.sculpted =
        std::make_shared<const terrain::Heightfield>(terrain::Heightfield::flat({-300, -300}, 61, 61, 10));
    a.edit([](doc::Doc& d) {
        d.roads.push_back(reference::road_of(doc::RoadKind::Main, false,
                                             {{0, 0, 0, 12}, {0, 0, 100, 12}, {60, 0, 160, 12}}));
    });
    // Ctrl+S on the unsaved track opens the browser, which gets the
    // releases of S and Ctrl; Escape there cancels it.
    browser.script = {[] {}, browser.events(chord({key::Escape}))};
    h.play(chord({key::LeftCtrl, key::S}));
    EXPECT_EQ(browser.frames, 2);
    EXPECT_FALSE(a.path);
    EXPECT_FALSE(ImGui::IsKeyDown(key::S));
    EXPECT_FALSE(ImGui::IsKeyDown(key::LeftCtrl));
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl);

    // V drives off a car that neither brakes nor reverses by itself.
    h.play(chord({key::V}));
    ASSERT_TRUE(a.drive_rx);
    h.jobs->run_all();
    for (int i = 0; i < 30; ++i) h.play({harness::motion()});
    ASSERT_TRUE(a.test_drive);
    EXPECT_EQ(a.test_drive->controls.brake, 0.0f);
    EXPECT_EQ(a.test_drive->controls.throttle, 0.0f);
    EXPECT_LT(num::length(a.test_drive->car.velocity), 0.5f);
}

TEST(ContextTakeOver, QuickCtrlAChordsSelectAllInTheBrowsersNameField) {
    // Typed "first", then Ctrl+A and "second" replace it: the track is saved
    // as "second", however the frames cut the chord.
    for (const Cut& c : kCuts) {
        SCOPED_TRACE(c.name);
        Harness h;
        app::App& a = *h.app;
        BrowserFrames browser(h);
        const auto dir = harness::scratch_dir("events_test", "select_all");
        const auto [before, after] = cut(ctrl_chord(key::A, c.nested), c.at);
        browser.script = {BrowserFrames::into_name_field(),
                          browser.events({harness::typed((dir / "first").string())}),
                          [] {},
                          browser.events(before),
                          browser.events(after),
                          [] {},
                          browser.events({harness::typed((dir / "second").string())}),
                          browser.events(chord({key::Return}))};
        h.play(chord({key::LeftCtrl, key::S}));
        EXPECT_EQ(a.path, dir / "second.vorbell");
        std::filesystem::remove_all(dir.parent_path());
    }
}

TEST(ContextTakeOver, TheDriveReadsOnlyKeysPressedSinceItWasAskedFor) {
    Harness h;
    app::App& a = *h.app;
    a.sculpted =
        std::make_shared<const terrain::Heightfield>(terrain::Heightfield::flat({-300, -300}, 61, 61, 10));
    // S is held from before V (it chose the select tool) and stays down.
    h.play({harness::key_event(key::S, true)});
    h.play(chord({key::V}));
    h.jobs->run_all();
    for (int i = 0; i < 10; ++i) h.play({harness::motion()});
    ASSERT_TRUE(a.test_drive);
    EXPECT_EQ(a.test_drive->controls.brake, 0.0f);
    // Let go and pressed again, it brakes.
    h.play({harness::key_event(key::S, false), harness::key_event(key::S, true)});
    for (int i = 0; i < 10; ++i) h.play({harness::motion()});
    EXPECT_GT(a.test_drive->controls.brake, 0.5f);
}

TEST(ContextTakeOver, TheBrowsersNameFieldTakesTypingAfterAnEnterInTheEditor) {
    Harness h;
    app::App& a = *h.app;
    BrowserFrames browser(h);
    const auto dir = harness::scratch_dir("events_test", "enter");
    // The first browser closes on the press of Enter; its release reaches
    // the editor.
    const std::vector<harness::Queued> enter = chord({key::Return});
    browser.script = {BrowserFrames::into_name_field(),
                      browser.events({harness::typed((dir / "first").string())}), browser.events(enter)};
    h.play(chord({key::LeftCtrl, key::S}));
    EXPECT_EQ(a.path, dir / "first.vorbell");
    // The next browser's name field takes what is typed, and only Enter
    // accepts it.
    // note: half a second of frames before the typing, as a key held
    // that long would repeat.
    browser.script = {BrowserFrames::into_name_field()};
    browser.script.insert(browser.script.end(), 30, [] {});
    browser.script.push_back(browser.events({harness::typed("second")}));
    browser.script.push_back(browser.events(enter));
    h.play({harness::motion()}, std::nullopt, [&] { a.save(true); });
    EXPECT_EQ(a.path, dir / "second.vorbell");
    EXPECT_TRUE(std::filesystem::exists(dir / "second.vorbell"));
    std::filesystem::remove_all(dir.parent_path());
}

}  // namespace
