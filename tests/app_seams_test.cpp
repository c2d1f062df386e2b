// The application's seams: job channels and runners, the per-frame input
// value read from ImGui, and the painter (draw-list adapter and recorder).
#include "app_harness.hpp"

#include "app/painter.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using harness::FrameInput;
using harness::Harness;
namespace key = app::key;

// Each block builds its own channel and then destroys one end, so a state follows from lifetimes
// alone. Empty needs a living sender, Closed needs the last one gone, and send reports false once
// the receiver is gone or the message was already accepted.
TEST(Channel, OneMessageEmptyClosedAndAbandoned) {
    {
        auto [tx, rx] = app::channel<int>();
        EXPECT_EQ(rx.poll().state, app::Poll::Empty);
        EXPECT_TRUE(tx.send(7));
        EXPECT_FALSE(tx.send(8));  // one message only
        // Polling takes the message out: this call gives Ready with 7, and the same call three
        // lines on is back to Empty. A caller has to keep the result, since it can't be polled
        // twice.
        auto got = rx.poll();
        ASSERT_EQ(got.state, app::Poll::Ready);
        EXPECT_EQ(got.message, 7);
        EXPECT_EQ(rx.poll().state, app::Poll::Empty);  // the sender still exists
    }
    {
        // The optional lets the receiver outlive the inner scope. At that scope's closing brace
        // both tx and its copy die, and only the loss of the last of them closes the channel.
        std::optional<app::Receiver<int>> rx;
        {
            auto [tx, r] = app::channel<int>();
            rx.emplace(std::move(r));
            auto copy = tx;  // copies share the channel
        }
        EXPECT_EQ(rx->poll().state, app::Poll::Closed);
    }
    {
        auto [tx, rx] = app::channel<std::string>();
        { auto gone = std::move(rx); }
        // Moving rx into a block-local variable destroys the receiver at the end of that block,
        // while the moved-from rx, still in scope here, doesn't count as alive.
        EXPECT_FALSE(tx.receiver_alive());
        EXPECT_FALSE(tx.send("lost"));
    }
}

TEST(Runners, StepThreadAndInline) {
    app::StepJobs steps;
    int ran = 0;
    // run only queues the job. Nothing executes before step, so ran is still 0 after both calls
    // and pending counts 2.
    steps.run([&] { ++ran; });
    steps.run([&] { throw std::runtime_error("boom"); });
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(steps.pending(), 2u);
    EXPECT_TRUE(steps.step());
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(steps.step());  // a throwing job ends itself only
    EXPECT_FALSE(steps.step());

    // A dropped job closes its channel without a message.
    auto [tx, rx] = app::channel<int>();
    // The job captures its own copy of the sender. The local one is destroyed on the next line, so
    // the queued job holds the last sender and dropping it unrun is what closes the channel.
    steps.run([tx = tx] { tx.send(1); });
    { auto unused = std::move(tx); }
    EXPECT_TRUE(steps.drop());
    EXPECT_EQ(rx.poll().state, app::Poll::Closed);

    app::ThreadJobs threads;
    auto [ttx, trx] = app::channel<std::thread::id>();
    threads.run([ttx = ttx] { ttx.send(std::this_thread::get_id()); });
    { auto unused = std::move(ttx); }
    // The local sender is already gone when the loop below starts. If the job ended without
    // sending, the poll would turn Closed and the loop would stop, instead of spinning on Empty
    // for good.
    app::Polled<std::thread::id> got;
    while ((got = trx.poll()).state == app::Poll::Empty) std::this_thread::yield();
    ASSERT_EQ(got.state, app::Poll::Ready);
    EXPECT_NE(*got.message, std::this_thread::get_id());

    app::InlineJobs inline_jobs;
    // An inline job has finished when run returns: ran goes from 1 to 2 without any step or wait.
    inline_jobs.run([&] { ++ran; });
    EXPECT_EQ(ran, 2);
}

// A test window whose content is one sensing rectangle.
struct Probe {
    // 400 by 300 points. The tests use (800, 400) as a point inside, and (10, 10) and (1300, 420)
    // as points outside.
    app::Rect rect{{700, 300}, {1100, 600}};
    // Lives as long as the probe and is handed to read_input in each draw, so one probe has to
    // serve all frames of a gesture.
    app::InputMemory memory;
    // Keys added here before a frame are reported as not pressed in it, even when they are down.
    app::key::Set consumed;
    app::Input in;
    void draw() {
        // The window covers exactly the sensing rectangle, so a pointer inside the rectangle is
        // also over this window and not over whatever lies behind it.
        ImGui::SetNextWindowPos({rect.min.x, rect.min.y});
        ImGui::SetNextWindowSize({rect.width(), rect.height()});
        ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        in = app::read_input("##probe", rect, memory, consumed);
        ImGui::End();
    }
};

// Button 0 is the primary one. The default leaves all three up, so a plain at(p) after a pressed
// frame is the release.
FrameInput at(app::Pt p, std::array<bool, 3> buttons = {}) {
    FrameInput f;
    f.mouse = p;
    f.buttons = buttons;
    return f;
}

TEST(InputValue, HoverClickAndPrimaryDrag) {
    Harness h;
    Probe probe;
    auto draw = [&] { probe.draw(); };
    h.frame(at({10, 10}), draw);
    EXPECT_FALSE(probe.in.hover);
    // Movement is measured from the previous frame's pointer: 800 - 10 = 790 and 400 - 10 = 390.
    // Leaving out the first frame would change these numbers.
    h.frame(at({800, 400}), draw);
    ASSERT_TRUE(probe.in.hover);
    EXPECT_EQ(*probe.in.hover, (app::Pt{800, 400}));
    EXPECT_EQ(probe.in.dx, 790.0f);
    EXPECT_EQ(probe.in.dy, 390.0f);

    // A press and release in place is a click with its position.
    h.frame(at({800, 400}, {true, false, false}), draw);
    EXPECT_EQ(probe.in.press_origin, (app::Pt{800, 400}));
    EXPECT_FALSE(probe.in.clicked);
    // One point of travel between press and release is too little for a drag, so this still counts
    // as a click. Its position is that of the release, 801, not of the press.
    h.frame(at({801, 400}), draw);
    EXPECT_TRUE(probe.in.clicked);
    EXPECT_EQ(probe.in.interact, (app::Pt{801, 400}));
    EXPECT_FALSE(probe.in.press_origin);
    EXPECT_FALSE(probe.in.drag_stopped[0]);

    // A drag: started once, dragging while held, stopped once, no click.
    h.frame(at({800, 400}, {true, false, false}), draw);
    // A move of 30 and 20 points turns the press into a drag within one frame. press_origin stays
    // at the point where the button went down, not where the drag was recognised.
    h.frame(at({830, 420}, {true, false, false}), draw);
    EXPECT_TRUE(probe.in.drag_started[0]);
    EXPECT_TRUE(probe.in.dragging[0]);
    EXPECT_EQ(probe.in.dx, 30.0f);
    EXPECT_EQ(probe.in.dy, 20.0f);
    EXPECT_EQ(probe.in.press_origin, (app::Pt{800, 400}));
    h.frame(at({1300, 420}, {true, false, false}), draw);  // outside: still this rectangle's drag
    EXPECT_FALSE(probe.in.drag_started[0]);
    EXPECT_TRUE(probe.in.dragging[0]);
    EXPECT_EQ(probe.in.interact, (app::Pt{1300, 420}));
    EXPECT_FALSE(probe.in.hover);
    // Releasing back inside the rectangle is not a click, because the press had already become a
    // drag.
    h.frame(at({840, 420}), draw);
    EXPECT_TRUE(probe.in.drag_stopped[0]);
    EXPECT_FALSE(probe.in.dragging[0]);
    EXPECT_FALSE(probe.in.clicked);
}

TEST(InputValue, OtherButtonsScrollAndKeys) {
    Harness h;
    Probe probe;
    auto draw = [&] { probe.draw(); };
    h.frame(at({800, 400}), draw);
    h.frame(at({800, 400}, {false, true, false}), draw);
    h.frame(at({790, 400}, {false, true, false}), draw);
    // dx covers the last frame only: 780 - 790 = -10, although the pointer is 20 points from where
    // the button went down.
    h.frame(at({780, 400}, {false, true, false}), draw);
    EXPECT_TRUE(probe.in.dragging[1]);
    EXPECT_FALSE(probe.in.dragging[0] || probe.in.dragging[2]);
    EXPECT_EQ(probe.in.dx, -10.0f);
    h.frame(at({780, 400}), draw);
    EXPECT_TRUE(probe.in.drag_stopped[1]);
    EXPECT_FALSE(probe.in.clicked);  // not a primary click

    FrameInput wheel = at({800, 400});
    wheel.wheel = 2;
    h.frame(wheel, draw);
    EXPECT_EQ(probe.in.scroll_y, 2 * app::kScrollPointsPerStep);

    FrameInput keys = at({800, 400});
    keys.keys = {key::LeftBracket, key::F, key::S};
    keys.shift = true;
    probe.consumed.add(key::S);
    h.frame(keys, draw);
    EXPECT_TRUE(probe.in.pressed(key::LeftBracket));
    EXPECT_TRUE(probe.in.pressed(key::F));
    EXPECT_FALSE(probe.in.pressed(key::S));  // taken by a shortcut
    EXPECT_TRUE(probe.in.shift);
    EXPECT_FALSE(probe.in.text_focus);
    EXPECT_FLOAT_EQ(probe.in.dt, 1.0f / 60.0f);
    // The same keys are sent again without a frame in between that releases them, so F is down but
    // has no new press.
    h.frame(keys, draw);
    EXPECT_FALSE(probe.in.pressed(key::F));  // held, not pressed again
}

TEST(Painter, RecordingKeepsEveryCallInOrder) {
    app::RecordingPainter p;
    // The calls go through the base interface, as drawing code would make them, and the results
    // are read from the recorder itself.
    app::Painter& any = p;
    const std::vector<app::Pt> line = {{0, 0}, {10, 0}, {10, 10}};
    any.push_clip({{0, 0}, {100, 100}});
    any.polyline(line, 2, {255, 255, 0, 255});
    any.segment({1, 2}, {3, 4}, 3, {255, 255, 255, 255});
    any.circle({5, 5}, 5, 2, {200, 90, 220, 255});
    any.filled_circle({6, 6}, 4, {80, 140, 255, 255});
    any.text({7, 7}, app::kCentre, 13, {0, 0, 0, 255}, "3");
    const std::vector<uint32_t> tri = {0, 1, 2};
    const std::vector<app::Color> one = {{1, 2, 3, 4}};
    any.triangles(line, tri, one);
    any.pop_clip();
    // Clip changes are recorded as well: six drawing calls plus push and pop give 8 entries, with
    // the polyline at index 1 and the text at index 5.
    ASSERT_EQ(p.shapes.size(), 8u);
    EXPECT_EQ(p.shapes[1].points, line);
    EXPECT_EQ(p.shapes[1].width, 2.0f);
    EXPECT_FALSE(p.shapes[1].closed);
    EXPECT_EQ(p.shapes[5].text, "3");
    EXPECT_EQ(p.shapes[5].anchor, app::kCentre);
    // A text entry has no line width, so the recorder stores the font size, 13, in that field.
    EXPECT_EQ(p.shapes[5].width, 13.0f);
    EXPECT_EQ(p.of(app::Shape::Kind::FilledCircle).size(), 1u);
    EXPECT_EQ(p.of(app::Shape::Kind::Triangles)[0].color, (app::Color{1, 2, 3, 4}));
}

TEST(Painter, DrawListAdapterWritesVertices) {
    Harness h;
    size_t before = 0, after = 0;
    h.frame({}, [&] {
        ImGui::Begin("paint", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        app::DrawListPainter p(dl);
        // Begin has already put the window's own background and title into the list, so only the
        // difference between two counts says what the painter wrote.
        before = size_t(dl->VtxBuffer.Size);
        const std::vector<app::Pt> quad = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
        // One triangle refers to a vertex that does not exist: it is left out.
        const std::vector<uint32_t> idx = {0, 1, 2, 1, 3, 2, 0, 1, 9};
        const std::vector<app::Color> colors = {
            {1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}, {4, 4, 4, 255}};
        p.push_clip({{0, 0}, {50, 50}});
        p.triangles(quad, idx, colors);
        // Read before the polyline and the text, which add vertices of their own.
        after = size_t(dl->VtxBuffer.Size);
        p.polyline(quad, 1.5f, {140, 190, 255, 255}, false);
        p.text({20, 20}, app::kLeftBottom, 13, {255, 255, 255, 255}, "primary");
        p.pop_clip();
        ImGui::End();
    });
    // One vertex is written per index used, not per point: two valid triangles give 2 × 3 = 6
    // although the quad has only 4 points.
    EXPECT_EQ(after - before, 6u);
    // Large meshes stay within 16-bit draw indices, with vertex offsets and,
    // cut short, without.
    for (bool offsets : {true, false}) {
        // The flag stays cleared in the shared context, so the pass with offsets has to come
        // first.
        if (!offsets) ImGui::GetIO().BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
        h.frame({}, [&] {
            ImGui::Begin("paint", nullptr, ImGuiWindowFlags_NoSavedSettings);
            ImDrawList* dl = ImGui::GetWindowDrawList();
            app::DrawListPainter p(dl);
            std::vector<app::Pt> v(100000, app::Pt{1, 1});
            std::vector<uint32_t> idx(300000);
            // Three equal indices per triangle, from 0 to 99999, so all are in range. The 300000
            // entries lie far beyond the 65536 vertices a 16-bit index can address.
            for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint32_t(i / 3);
            const std::vector<app::Color> c = {{9, 9, 9, 255}};
            p.triangles(v, idx, c);
            if (offsets) {
                EXPECT_GE(size_t(dl->VtxBuffer.Size), idx.size());
            }
            if (!offsets) {
                // _VtxCurrentIdx is the index ImGui would give the next vertex. Staying below
                // 65536 shows the mesh was cut before the index could wrap round.
                EXPECT_LT(dl->_VtxCurrentIdx, 1u << 16);
            }
            ImGui::End();
        });
    }
}

}  // namespace
