// The map widget's tile arithmetic and fetch queue, the real-place picker
// window and the real-world roads: picking and "Create track".
#include "app/app.hpp"
#include "app_harness.hpp"
#include "geo/dem.hpp"
#include "loopback_server.hpp"
#include "ui/map.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using harness::FrameInput;
using harness::Harness;
using ui::map::LonLat;
using ui::map::TileId;

// ---------------------------------------------------------------- map arithmetic
TEST(MapProjection, MatchesWebMercator) {
    // Tile of a known place at zoom 14 (the usual slippy-map formula).
    const ui::map::World w = ui::map::to_world({2.2945, 48.8584}, 14);
    // At zoom 14 the world is 16384 tiles of 256 points across. Longitude 2.2945 lies at (182.2945
    // / 360) * 16384 = 8296.4 tiles, so the column is 8296.
    EXPECT_EQ(int(w.x / 256), 8296);
    EXPECT_EQ(int(w.y / 256), 5636);
    // Zoom 3 gives a world of 8 * 256 = 2048 points, and longitude 0, latitude 0 is its middle.
    // Only y gets a tolerance, because latitude goes through the transcendental Mercator formula
    // while longitude is a plain scaling.
    const ui::map::World o = ui::map::to_world({0, 0}, 3);
    EXPECT_DOUBLE_EQ(o.x, 1024);
    EXPECT_NEAR(o.y, 1024, 1e-9);
    const LonLat back = ui::map::from_world(w, 14);
    EXPECT_NEAR(back.lon, 2.2945, 1e-9);
    EXPECT_NEAR(back.lat, 48.8584, 1e-9);

    // The view rectangle starts at (100, 50), not at the origin, so the expected middle (450, 300)
    // also proves that the rectangle's offset is added.
    const ui::map::Projector p({9.2811, 45.6156}, 14, {{100, 50}, {800, 550}});
    const app::Pt c = p(9.2811, 45.6156);
    EXPECT_NEAR(c.x, 450, 1e-3);
    EXPECT_NEAR(c.y, 300, 1e-3);
    // One tile east is 256 points to the right.
    const double dlon = 360.0 / 16384;
    EXPECT_NEAR(p(9.2811 + dlon, 45.6156).x, 450 + 256, 1e-2);
    EXPECT_NEAR(p.at({450, 300}).lat, 45.6156, 1e-9);
}

TEST(MapTiles, VisibleTilesCoverTheView) {
    const ui::map::Projector p({9.2811, 45.6156}, 14, {{0, 0}, {700, 500}});
    const auto tiles = ui::map::visible_tiles(p);
    ASSERT_FALSE(tiles.empty());
    const ui::map::World c = ui::map::to_world({9.2811, 45.6156}, 14);
    // The centre sits in the middle of a 700 by 500 view, so the view reaches 350 points to each
    // side and 250 up and down. Flooring the edges divided by 256 gives the first and last column
    // and row, both inclusive.
    const int x0 = int(std::floor((c.x - 350) / 256)), x1 = int(std::floor((c.x + 350) / 256));
    const int y0 = int(std::floor((c.y - 250) / 256)), y1 = int(std::floor((c.y + 250) / 256));
    EXPECT_EQ(tiles.size(), size_t((x1 - x0 + 1) * (y1 - y0 + 1)));
    // The order is part of the contract: the list starts at the top left tile and ends at the
    // bottom right one.
    EXPECT_EQ(tiles.front().id, (TileId{14, x0, y0}));
    EXPECT_EQ(tiles.back().id, (TileId{14, x1, y1}));
    for (const auto& t : tiles) {
        EXPECT_FLOAT_EQ(t.rect.width(), 256);
        EXPECT_LT(t.rect.min.x, 700);
        EXPECT_GT(t.rect.max.x, 0);
        // The tile's corner projects where it is drawn.
        const LonLat corner = ui::map::from_world({t.id.x * 256.0, t.id.y * 256.0}, 14);
        EXPECT_NEAR(p(corner.lon, corner.lat).x, t.rect.min.x, 1e-2);
        EXPECT_NEAR(p(corner.lon, corner.lat).y, t.rect.min.y, 1e-2);
    }
    // Across the date line columns wrap; above the pole nothing is drawn.
    const auto edge = ui::map::visible_tiles(ui::map::Projector({180, 85.05}, 2, {{0, 0}, {700, 500}}));
    // At zoom 2 the world is 1024 points wide, and longitude 180 is x = 1024. The view spans x
    // from 674 to 1374, which is columns 2 to 5, and with only four columns 4 and 5 must come back
    // as 0 and 1. The centre lies almost on the top edge of the map, so the row above it would be
    // -1 and must be left out.
    for (const auto& t : edge) {
        EXPECT_GE(t.id.x, 0);
        EXPECT_LT(t.id.x, 4);
        EXPECT_GE(t.id.y, 0);
    }
    EXPECT_EQ(ui::map::tile_url("http://h/{z}/{x}/{y}.png", {3, 4, 5}), "http://h/3/4/5.png");
}

TEST(MapMemory, DragAndCentre) {
    ui::map::Memory m;
    EXPECT_EQ(m.zoom(), 14);
    EXPECT_FALSE(m.detached());
    // Until the view is detached the memory has no centre of its own, so the drag is given the
    // current one to start from.
    m.drag({10, 45}, {256, 0});  // the map moves right: the view goes west by a tile
    ASSERT_TRUE(m.detached());
    EXPECT_NEAR(m.detached()->lon, 10 - 360.0 / 16384, 1e-9);
    m.centre_on({2, 48});
    EXPECT_EQ(*m.detached(), (LonLat{2, 48}));
    // A zoom out of range is clamped to the limit, not refused.
    m.set_zoom(40);
    EXPECT_EQ(m.zoom(), ui::map::kMaxZoom);
}

// ---------------------------------------------------------------- the tile source
struct Uploads {
    // Shared and atomic: each function from fn() holds its own reference, so the counter lives as
    // long as the function does and may be raised from another thread.
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    std::function<app::GuiTexturePtr(const codec::Image&)> fn() {
        return [c = count](const codec::Image& img) {
            ++*c;
            // The texture has a null handle and carries only the size of the image, so the tests
            // need no graphics device.
            return std::make_shared<const app::GuiTexture>(app::GuiTexture{nullptr, img.width, img.height});
        };
    }
};

std::vector<uint8_t> tile_png() {
    const uint8_t grey[4] = {120, 130, 140, 255};
    return codec::encode_png(codec::Image::filled(256, 256, grey));
}

struct MapOffline : ::testing::Test {
    loopback::Server server;
    loopback::TempDir tmp;
    // The fixture's members outlive the tile sources, which are locals of the test bodies. The
    // options depend on this, since their clock captures the fixture.
    Uploads uploads;
    // The tiles' clock: it stands still until a test moves it on.
    std::atomic<int64_t> now_ms = 0;
    void advance(std::chrono::milliseconds d) { now_ms += d.count(); }
    ui::map::TileOptions options() {
        ui::map::TileOptions o;
        o.url_template = server.url("/osm/{z}/{x}/{y}.png");
        o.cache_dir = tmp.path / "osm-tiles";
        o.policy.timeout_s = 30;  // a loopback answer can take a while on a busy machine
        // Waiting between download attempts costs no real time, as the sleep does nothing.
        o.policy.sleep = [](double) {};
        // Time counts from the zero instant plus now_ms. The value is atomic because the clock can
        // be read on another thread while a test advances it.
        o.clock = [this] { return app::Instant{} + std::chrono::milliseconds(now_ms.load()); };
        return o;
    }
    // Requests until the tile is ready or has failed (every worker idle).
    app::GuiTexturePtr get(ui::map::TileSource& s, TileId id) {
        s.request({id});
        s.wait_idle();
        // The second request plays the part of the next frame. After a failure it is the call that
        // asks for a repaint when the retry is due. It starts no new download of its own, because
        // the clock has not moved and the pause is still running.
        s.request({id});
        return s.texture(id);
    }
};

TEST_F(MapOffline, FetchesThroughTheCacheWithTheUserAgent) {
    server.serve("/osm/14/8192/5000.png", tile_png());
    // Declared before the source, so that it is destroyed after it: the repaint callback refers to
    // this counter.
    std::atomic<int> repaints = 0;
    ui::map::TileSource s(
        options(), [&](std::chrono::milliseconds) { ++repaints; }, uploads.fn());
    auto tex = get(s, {14, 8192, 5000});
    ASSERT_TRUE(tex);
    EXPECT_EQ(tex->width, 256u);
    EXPECT_GE(repaints.load(), 1);
    // The cache path follows zoom, column and row, in the same order as the URL.
    EXPECT_TRUE(fs::exists(tmp.path / "osm-tiles" / "14" / "8192" / "5000.png"));
    ASSERT_EQ(server.log().size(), 1u);
    EXPECT_EQ(server.log()[0].user_agent, "vorbell/0.1");
    // A second source reads the cache file, not the server.
    ui::map::TileSource again(options(), {}, uploads.fn());
    // The new source holds no textures, so a tile that appears while the request count stays at 1
    // can only have come from the disk cache.
    EXPECT_TRUE(get(again, {14, 8192, 5000}));
    EXPECT_EQ(server.requests(), 1u);
}

TEST_F(MapOffline, FailedTilesDrawNothingAndAreNotAskedAgainEveryFrame) {
    loopback::Reply missing;
    missing.status = 404;
    server.serve("/osm/14/1/1.png", missing);
    // This answer succeeds as a download and fails only when it is decoded, which makes it a
    // different failure from the 404 and the timeout.
    server.serve("/osm/14/1/2.png", loopback::bytes_of("not a png at all"));
    loopback::Reply slow;
    slow.body.assign(256, 'x');
    slow.delay_s = 2.0;
    server.serve("/osm/14/1/3.png", slow);
    auto o = options();
    o.policy.pauses_s = {0, 0, 0, 0};
    o.policy.timeout_s = 0.5;  // the slow tile's 2 s run out
    ui::map::TileSource s(o, {}, uploads.fn());
    for (int y : {1, 2, 3}) {
        EXPECT_FALSE(get(s, {14, 1, y}));
        EXPECT_TRUE(s.failed({14, 1, y}));
    }
    // The number of attempts made for each tile is not fixed here. The test only demands that the
    // count stops growing once all three have failed.
    const size_t asked = server.requests();
    // Each get makes two requests, so this is ten frames' worth. The clock stands still, so no
    // retry can fall due in between.
    for (int i = 0; i < 5; ++i) get(s, {14, 1, 1});
    EXPECT_EQ(server.requests(), asked) << "a failed tile is not fetched every frame";
    EXPECT_EQ(uploads.count->load(), 0);
    // Bytes that do not decode must not stay in the cache, or later fetches would read the same
    // bad file back and never ask the server.
    EXPECT_FALSE(fs::exists(tmp.path / "osm-tiles" / "14" / "1" / "2.png"));
}

TEST(MapSource, RetryPausesGrowToAMost) {
    using std::chrono::milliseconds;
    // The pause is 2000 ms doubled for each further failure. The fifth would be 32000 ms and is
    // held at 30000. The case of 1000 failures checks that the doubling cannot overflow before the
    // limit applies.
    const std::pair<int, milliseconds> kCases[] = {{1, milliseconds(2000)},  {2, milliseconds(4000)},
                                                   {3, milliseconds(8000)},  {4, milliseconds(16000)},
                                                   {5, milliseconds(30000)}, {1000, milliseconds(30000)}};
    for (const auto& [failures, pause] : kCases) EXPECT_EQ(ui::map::retry_pause(failures), pause) << failures;
}

TEST_F(MapOffline, AFailedTileIsFetchedAgainAfterAGrowingPauseOrWhenTheViewMoves) {
    using std::chrono::milliseconds;
    const TileId back{14, 8192, 5000}, missing{14, 1, 1};
    server.serve("/osm/14/8192/5000.png", tile_png());
    server.down();  // connections are refused
    const ui::map::TileOptions o = options();
    std::mutex mutex;
    std::vector<milliseconds> repaints;
    std::map<TileId, int> fetches;
    ui::map::TileSource s(
        o,
        [&](milliseconds after) {
            // The callback may run on a worker thread, hence the lock. The checks below read both
            // containers without it, which relies on get having waited for the workers to become
            // idle.
            std::lock_guard lock(mutex);
            repaints.push_back(after);
        },
        uploads.fn(),
        [&, inner = ui::map::cached_fetcher(o)](TileId id) {
            {
                // The lock covers only the counting and is released before the fetch, so that a
                // slow download does not block the other callbacks. The count covers calls to the
                // fetcher, even those that never reach the server.
                std::lock_guard lock(mutex);
                ++fetches[id];
            }
            return inner(id);
        });
    EXPECT_FALSE(get(s, back));
    ASSERT_TRUE(s.failure(back));
    EXPECT_EQ(fetches[back], 1);
    // The failure asked for a frame at once, and the frame after it for one
    // when the retry is due.
    ASSERT_EQ(repaints.size(), 2u);
    EXPECT_EQ(repaints[0], milliseconds(0));
    EXPECT_EQ(repaints[1], milliseconds(2000));

    // The server is back; the tile waits for its pause, then comes.
    ASSERT_TRUE(server.up());
    // One millisecond short of the pause: no fetch happens, and the repaint asked for is the
    // remaining 1 ms, not a fresh 2000.
    advance(milliseconds(1999));
    EXPECT_FALSE(get(s, back));
    EXPECT_EQ(fetches[back], 1);
    EXPECT_EQ(repaints.back(), milliseconds(1));
    advance(milliseconds(1));
    EXPECT_TRUE(get(s, back));
    EXPECT_EQ(fetches[back], 2);
    EXPECT_FALSE(s.failure(back));

    // A tile that keeps failing waits 2 s, then 4 s; a move of the view
    // fetches it at once.
    EXPECT_FALSE(get(s, missing));
    // The server is up but has nothing under this address, so this failure is a 404 and not a
    // refused connection.
    EXPECT_EQ(fetches[missing], 1);
    // Each pair is a wait and the total of fetches expected after it. 1999 + 1 ms brings the
    // second fetch, whose failure starts a 4000 ms pause, so 3999 + 1 ms brings the third. The
    // last pair waits 0 ms and must fetch nothing.
    for (const auto& [wait, fetched] :
         std::vector<std::pair<int, int>>{{1999, 1}, {1, 2}, {3999, 2}, {1, 3}, {0, 3}}) {
        advance(milliseconds(wait));
        EXPECT_FALSE(get(s, missing));
        EXPECT_EQ(fetches[missing], fetched) << "after " << wait << " ms more";
    }
    // The second argument says that the view has moved, which overrides the running pause. That
    // makes the fourth fetch although the clock has not advanced.
    s.request({missing}, true);
    s.wait_idle();
    EXPECT_EQ(fetches[missing], 4);
    EXPECT_NE(s.failure(missing).value_or("").find("404"), std::string::npos);
    EXPECT_EQ(fetches[back], 2) << "a tile that came is not fetched again";
}

TEST(MapSource, KeepsAtMostTheBoundOfTextures) {
    ui::map::TileOptions o;
    o.max_textures = 4;
    Uploads uploads;
    const uint8_t c[4] = {1, 2, 3, 255};
    ui::map::TileSource s(o, {}, uploads.fn(),
                          [&](TileId) -> Result<codec::Image> { return codec::Image::filled(256, 256, c); });
    // One tile per request, waiting each time, so the order of use is exact: column 0 is the
    // oldest and column 9 the newest.
    for (int x = 0; x < 10; ++x) {
        s.request({{14, x, 0}});
        s.wait_idle();
    }
    // An empty request is a frame that shows no tile. It gives the source a last chance to take in
    // the newest result and drop old textures before they are counted.
    s.request({});
    EXPECT_LE(s.textures(), 4u);
    EXPECT_TRUE(s.texture({14, 9, 0})) << "the newest stays";
    EXPECT_FALSE(s.texture({14, 0, 0})) << "the oldest went";
}

// ---------------------------------------------------------------- parsing and the square
TEST(PickerPlace, ParsesLatLon) {
    // An empty want means that the text must be refused. Latitude 86 exists on the globe, but the
    // Web Mercator square ends near 85.05 degrees. The value 1e400 is too large for a double, and
    // nan needs a case of its own because each ordered comparison with it is false.
    struct Case {
        const char* text;
        std::optional<doc::LatLon> want;
    };
    const Case cases[] = {
        {"48.8584, 2.2945", doc::LatLon{48.8584, 2.2945}},
        {"  -33.9  ,   151.2  ", doc::LatLon{-33.9, 151.2}},
        {"86, 10", std::nullopt},
        {"10, 181", std::nullopt},
        {"1, 2, 3", std::nullopt},
        {"48.8584 2.2945", std::nullopt},
        {"nan, 0", std::nullopt},
        {"inf, 0", std::nullopt},
        {"0, -inf", std::nullopt},
        {"1e400, 0", std::nullopt},
        {"abc, 1", std::nullopt},
        {", 1", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = app::parse_place(c.text);
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.text;
        // Values are compared only when both sides have one; a mismatch in presence has already
        // been reported by the check above.
        if (got && c.want) {
            EXPECT_DOUBLE_EQ(got->lat, c.want->lat) << c.text;
            EXPECT_DOUBLE_EQ(got->lon, c.want->lon) << c.text;
        }
    }
}

TEST(PickerPlace, SquareSideDoublesPerZoomLevel) {
    // At zoom 0 the whole equator, 40075016.686 metres, is drawn across one tile of 256 points.
    EXPECT_NEAR(app::points_per_metre(0, 0), 256 / 40075016.686, 1e-15);
    for (int z = 10; z < 18; ++z)
        EXPECT_NEAR(app::points_per_metre(z + 1, 45.6) / app::points_per_metre(z, 45.6), 2.0, 1e-12);
    // Mercator stretches lengths by 1 / cos(latitude). The cosine of 60 degrees is 0.5, so a metre
    // takes twice as many points as at the equator, and equally so in the south.
    EXPECT_NEAR(app::points_per_metre(14, 60), 2 * app::points_per_metre(14, 0), 1e-9);
    EXPECT_DOUBLE_EQ(app::points_per_metre(14, -60), app::points_per_metre(14, 60));
}

// ---------------------------------------------------------------- the window
struct PickerWindow : ::testing::Test {
    loopback::Server server;
    loopback::TempDir tmp;
    // Declared last, so it is destroyed first, while the server and the cache folder that its
    // downloads use still exist.
    std::unique_ptr<Harness> h;
    void SetUp() override {
        h = std::make_unique<Harness>();
        h->app->ctx.tile_url = server.url("/osm/{z}/{x}/{y}.png");
        h->app->ctx.sources.cache_root = tmp.path;
        h->app->ctx.sources.policy.timeout_s = 30;  // a loopback answer can take a while on a busy machine
        h->app->ctx.sources.policy.sleep = [](double) {};
    }
    ImGuiWindow* window() const { return ImGui::FindWindowByName("Pick a real place"); }
    // A button in ImGui fires when the mouse is released over the item it was pressed on, so a
    // click needs two frames at the same position.
    void click(app::Pt at) {
        FrameInput down;
        down.mouse = at;
        down.buttons[0] = true;
        h->frame(down);
        FrameInput up;
        up.mouse = at;
        h->frame(up);
    }
    // This and the next three helpers rebuild the window's layout by hand from text widths and
    // style. They need the window to have been drawn already, and they must change along with its
    // layout. Here the row is the label, a field 260 points wide, then the middle of the button.
    app::Pt go_button() {
        ImGuiWindow* w = window();
        const ImGuiStyle& st = ImGui::GetStyle();
        const float x = w->DC.CursorStartPos.x + ImGui::CalcTextSize("Go to").x + st.ItemSpacing.x + 260 +
                        st.ItemSpacing.x + ImGui::CalcTextSize("Go").x / 2 + st.FramePadding.x;
        return {x, w->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2};
    }
    // Aims 100 points into the field, well inside its width of 260.
    app::Pt field() {
        ImGuiWindow* w = window();
        return {
            w->DC.CursorStartPos.x + ImGui::CalcTextSize("Go to").x + ImGui::GetStyle().ItemSpacing.x + 100,
            w->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2};
    }
    app::Pt use_button() {
        ImGuiWindow* w = window();
        const ImGuiStyle& st = ImGui::GetStyle();
        // The button follows the attribution on the bottom row, so its place depends on the exact
        // wording of that text. A change of the wording in the window has to be repeated here.
        const float x =
            w->DC.CursorStartPos.x +
            ImGui::CalcTextSize("Map © OpenStreetMap contributors. Roads: OpenFreeMap, © OpenMapTiles.").x +
            st.ItemSpacing.x + 30;
        return {x, w->Pos.y + w->Size.y - st.WindowPadding.y - ImGui::GetFrameHeight() / 2};
    }
    app::Pt close_button() {
        ImGuiWindow* w = window();
        const float s = ImGui::GetFontSize();
        return {w->Pos.x + w->Size.x - ImGui::GetStyle().FramePadding.x - s / 2,
                w->Pos.y + ImGui::GetStyle().FramePadding.y + s / 2};
    }
    // The second frame runs with the layout that the first one established, which the position
    // helpers need. The assertion returns only from this helper, so a test carries on after it
    // fails.
    void open() {
        h->app->picker.open = true;
        h->frame();
        h->frame();
        ASSERT_TRUE(h->drawn("Pick a real place"));
    }
};

TEST_F(PickerWindow, GoCentresOnTypedPlaceOrShowsTheHint) {
    open();
    app::Picker& p = h->app->picker;
    // Sets the text directly, without going through the field, so only the button's handling of it
    // is tested.
    p.text = "86, 10";
    click(go_button());
    EXPECT_TRUE(p.bad_input);
    EXPECT_EQ(p.center, (doc::LatLon{45.6156, 9.2811}));
    EXPECT_FALSE(p.memory.detached()) << "the view stays";

    // Typed into the field, then Enter.
    click(field());
    // Ctrl+A selects the refused text still in the field, so that the typed characters replace it
    // and are not added to it.
    FrameInput select;
    select.keys = {app::key::A};
    select.ctrl = true;
    h->frame(select);
    FrameInput type;
    for (char c : std::string("48.8584, 2.2945")) type.chars.push_back(unsigned(c));
    h->frame(type);
    FrameInput enter;
    enter.keys = {app::key::Return};
    h->frame(enter);
    h->frame();
    EXPECT_EQ(p.text, "48.8584, 2.2945");
    EXPECT_FALSE(p.bad_input);
    EXPECT_EQ(p.center, (doc::LatLon{48.8584, 2.2945}));
    ASSERT_TRUE(p.memory.detached());
    // The stored centre is ordered latitude first and the map's centre longitude first, hence the
    // swapped numbers.
    EXPECT_EQ(*p.memory.detached(), (LonLat{2.2945, 48.8584}));
    EXPECT_EQ(p.memory.zoom(), 14);
}

TEST_F(PickerWindow, DraggedCentreIsLoadedAndClosingLoadsNothing) {
    open();
    app::Picker& p = h->app->picker;
    // Close: nothing loads; reopening shows the same view.
    const size_t jobs = h->jobs->started();
    click(close_button());
    EXPECT_FALSE(p.open);
    EXPECT_FALSE(h->app->load_rx);
    EXPECT_EQ(h->jobs->started(), jobs);
    open();

    ImGuiWindow* w = window();
    // The middle of the window is taken to lie on the map, so a press there starts a drag of the
    // map.
    const app::Pt mid{w->Pos.x + w->Size.x / 2, w->Pos.y + w->Size.y / 2};
    FrameInput in;
    in.mouse = mid;
    in.buttons[0] = true;
    h->frame(in);
    // Four steps add up to 100 points right and 40 down. The map follows the pointer, so the
    // view's centre goes west and north: longitude falls and latitude rises. The checks below test
    // only the direction, not the distance.
    for (int i = 1; i <= 4; ++i) {
        in.mouse = mid + app::Pt{25.0f * i, 10.0f * i};
        h->frame(in);
    }
    in.buttons[0] = false;
    h->frame(in);
    ASSERT_TRUE(p.memory.detached()) << "the drag moved the map";
    const LonLat dragged = *p.memory.detached();
    EXPECT_LT(dragged.lon, 9.2811);
    EXPECT_GT(dragged.lat, 45.6156);

    click(use_button());
    EXPECT_FALSE(p.open);
    // The load has been started but its result is not awaited; the request kept in last_load is
    // enough to see what was asked for.
    ASSERT_TRUE(h->app->load_rx);
    ASSERT_TRUE(h->app->last_load.src.real);
    EXPECT_TRUE(h->app->last_load.roads);
    EXPECT_DOUBLE_EQ(h->app->last_load.src.real->center.lat, dragged.lat);
    EXPECT_DOUBLE_EQ(h->app->last_load.src.real->center.lon, dragged.lon);
    EXPECT_EQ(h->app->last_load.src.real->size_m, 1500.0f);
    // Dragging changes only the view. The stored centre changes when a place is entered, as the
    // test above shows.
    EXPECT_EQ(p.center, (doc::LatLon{45.6156, 9.2811})) << "the stored centre stays";
}

// The text drawn into `list`, read back from its glyph quads; spaces draw
// nothing and are left out.
std::string drawn_text(const ImDrawList& list) {
    const ImFont* font = ImGui::GetFont();
    const ImVector<ImDrawVert>& v = list.VtxBuffer;
    std::string out;
    // ImGui draws a glyph as four vertices, with the top left corner first and the bottom right
    // third, so those two texture coordinates identify the character. A match skips three vertices
    // and the loop adds the fourth. Without a match the scan moves on by one, which finds the next
    // glyph again after shapes with other vertex counts.
    for (int i = 0; i + 3 < v.Size; ++i)
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible && v[i].uv.x == g.U0 && v[i].uv.y == g.V0 && v[i + 2].uv.x == g.U1 &&
                v[i + 2].uv.y == g.V1) {
                // Characters outside ASCII come out as a question mark, so expected strings should
                // avoid them.
                out += g.Codepoint < 128 ? char(g.Codepoint) : '?';
                i += 3;
                break;
            }
    return out;
}

std::string without_spaces(std::string s) {
    std::erase(s, ' ');
    return s;
}

TEST_F(PickerWindow, TilesThatFailToDownloadSayWhyInTheMap) {
    // The server has no tiles: every download fails.
    open();
    h->app->picker.tiles->wait_idle();
    h->frame();
    const ImGuiWindow* w = window();
    ASSERT_TRUE(w);
    const std::string drawn = drawn_text(*w->DrawList);
    // Placed at the origin and not where the window draws its map. That does not matter for the
    // tile ids, which depend on the centre, the zoom and the size of the view.
    const ui::map::Projector proj({9.2811, 45.6156}, 14, {{0, 0}, {700, 500}});
    const auto why = h->app->picker.tiles->failure(ui::map::visible_tiles(proj).front().id);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("404"), std::string::npos) << *why;
    // The text read back has no spaces, so they are removed from the expected sentence too.
    EXPECT_NE(drawn.find(without_spaces("Map tiles could not be loaded: " + *why)), std::string::npos)
        << drawn;

    // Served, they show and nothing is said.
    Harness served;
    loopback::Server good;
    for (const ui::map::Placed& t : ui::map::visible_tiles(proj))
        good.serve("/osm/14/" + std::to_string(t.id.x) + "/" + std::to_string(t.id.y) + ".png", tile_png());
    served.app->ctx.tile_url = good.url("/osm/{z}/{x}/{y}.png");
    served.app->ctx.sources.cache_root = tmp.path / "served";
    served.app->ctx.sources.policy.timeout_s = 30;
    served.app->picker.open = true;
    served.frame();
    served.app->picker.tiles->wait_idle();
    served.frame();
    ASSERT_TRUE(served.drawn("Pick a real place"));
    // The search is case sensitive, and has to be: the attribution contains "OpenMapTiles" with a
    // capital T, while the notice begins "Map tiles". The window is looked up in the current ImGui
    // context.
    EXPECT_EQ(drawn_text(*window()->DrawList).find("Maptiles"), std::string::npos);
}

TEST_F(PickerWindow, TheMapSaysWhyAtOnceAndFillsWhenItsServerIsBack) {
    using std::chrono::milliseconds;
    const ui::map::Projector proj({9.2811, 45.6156}, 14, {{0, 0}, {700, 500}});
    const std::vector<ui::map::Placed> tiles = ui::map::visible_tiles(proj);
    for (const ui::map::Placed& t : tiles)
        server.serve("/osm/14/" + std::to_string(t.id.x) + "/" + std::to_string(t.id.y) + ".png", tile_png());
    server.down();
    // The pointer never moves from here on.
    open();
    // Taken only after open(), because drawing the window is what creates the source.
    ui::map::TileSource& source = *h->app->picker.tiles;
    source.wait_idle();
    ASSERT_TRUE(ui::map::trouble(source, tiles));
    // Each failure asked for a frame at once, so the notice shows without
    // any input.
    const auto asked = [&](auto pred) {
        // Repaint requests can arrive from the download workers, so the list is read under its
        // lock.
        std::lock_guard lock(*h->repaints_mutex);
        return size_t(std::count_if(h->repaints->begin(), h->repaints->end(), pred));
    };
    // At least one immediate request per failed tile. It is a lower bound because other parts of
    // the app may ask for frames as well.
    EXPECT_GE(asked([](milliseconds m) { return m == milliseconds(0); }), tiles.size());
    h->frame();
    EXPECT_NE(drawn_text(*window()->DrawList).find("Maptilescouldnotbeloaded"), std::string::npos);
    // Resting frames ask for the one that tries again.
    h->repaints->clear();
    h->frame();
    EXPECT_GE(asked([](milliseconds m) { return m > milliseconds(0) && m <= milliseconds(2000); }), 1u);

    ASSERT_TRUE(server.up());
    // Exactly the pause after a first failure. The next frame then requests the tiles again, and
    // the one after the wait draws them.
    h->clock->advance(milliseconds(2000));
    h->frame();
    source.wait_idle();
    h->frame();
    EXPECT_EQ(source.textures(), tiles.size());
    EXPECT_FALSE(ui::map::trouble(source, tiles));
    EXPECT_EQ(drawn_text(*window()->DrawList).find("Maptiles"), std::string::npos);
}

// ---------------------------------------------------------------- real-world roads
app::WayPiece piece(const char* cls, std::vector<Vec2> pts) {
    return {{cls, pts}, pts};
}

TEST(RealRoadsRule, PickingToggles) {
    std::vector<size_t> picked;
    app::toggle_picked(picked, 0);
    app::toggle_picked(picked, 1);
    // Removing keeps the order of the rest, and picking again appends at the end, so way 0 returns
    // behind way 1.
    app::toggle_picked(picked, 0);
    EXPECT_EQ(picked, (std::vector<size_t>{1}));
    app::toggle_picked(picked, 0);
    EXPECT_EQ(picked, (std::vector<size_t>{1, 0}));
}

struct RealRoads : ::testing::Test {
    Harness h;
    app::App& a = *h.app;
    void SetUp() override {
        // The first two ways share the point (100, 0) and can be joined. The third lies apart from
        // both.
        a.ways = {piece("primary", {{0, 0}, {100, 0}}), piece("service", {{100, 0}, {100, 100}}),
                  piece("track", {{300, 300}, {400, 300}})};
        doc::Doc d = a.doc;
        for (int i = 0; i < 3; ++i) {
            doc::Road r;
            r.points = {{{float(i), 0, 0}, 8, 0, {}}, {{float(i), 0, 50}, 8, 0, {}}};
            d.roads.push_back(r);
        }
        // The bridge and the shortcut are there so that "Create track" can be seen to remove them,
        // and undo to bring them back.
        d.bridges.push_back({{1, 1}, {0, 1}, 5});
        if (d.layouts.empty()) d.layouts.emplace_back();
        d.layouts[0].shortcuts = {1};
        a.set_doc(d);
        // Clears whatever the setup left in the history, so that undo in a test reaches only that
        // test's own steps.
        a.history = {};
    }
};

TEST_F(RealRoads, CreateTrackReplacesTheRoadsAsOneUndoStep) {
    const doc::Doc before = a.doc;
    a.picked = {0, 1};
    ASSERT_TRUE(a.can_create_track());
    a.create_track_from_picked();
    ASSERT_EQ(a.doc.roads.size(), 1u);
    EXPECT_EQ(a.doc.roads[0].kind, doc::RoadKind::Main);
    // The joined ways are of two classes, primary and service, and the whole road takes the
    // primary width of 9.
    for (const doc::CtrlPt& c : a.doc.roads[0].points) EXPECT_FLOAT_EQ(c.width, 9.0f) << "primary wins";
    EXPECT_TRUE(a.doc.bridges.empty());
    EXPECT_TRUE(a.doc.layouts[0].shortcuts.empty());
    EXPECT_TRUE(a.picked.empty());
    EXPECT_EQ(a.tool, app::Tool::Select);
    EXPECT_EQ(a.selected_road, 0u);
    a.undo();
    // Comparing the whole document proves that a single undo restores the roads, the bridge and
    // the shortcut together.
    EXPECT_EQ(a.doc, before);
}

TEST_F(RealRoads, ClearAndTheOtherPlaceChangeNothing) {
    const doc::Doc before = a.doc;
    a.picked = {2};
    a.picked.clear();  // what "Clear" does
    EXPECT_FALSE(a.can_create_track());
    // Calling it with nothing picked must do nothing, so callers need not ask can_create_track()
    // first.
    a.create_track_from_picked();
    EXPECT_EQ(a.doc, before);

    // A document of another place opened after the load: the ways are not its own.
    a.picked = {0};
    doc::Doc other = a.doc;
    other.terrain.real = doc::TerrainSrc::Real{{10, 20}, 1000};
    a.set_doc(other);
    // Picked again after set_doc, so that the refusal must come from the different place and not
    // from an empty selection.
    a.picked = {0};
    EXPECT_FALSE(a.can_create_track());
    a.create_track_from_picked();
    EXPECT_EQ(a.doc.roads.size(), 3u);
    EXPECT_EQ(a.picked, (std::vector<size_t>{0}));
    EXPECT_TRUE(a.history.undo_stack.empty());
}

TEST_F(RealRoads, ButtonsOfTheSection) {
    a.picked = {1, 0};
    auto draw = [&] {
        ImGui::SetNextWindowPos({10, 10});
        ImGui::Begin("roads", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
        a.real_roads_buttons();
        ImGui::End();
    };
    h.frame({}, draw);
    // An auto-sized window takes its size from the content of the frame before, so the layout is
    // stable from the second frame on.
    h.frame({}, draw);
    ImGuiWindow* w = ImGui::FindWindowByName("roads");
    ASSERT_TRUE(w);
    // The point lies 10 points inside the second button: past the first one's text, its padding on
    // both sides and the gap between them.
    const app::Pt clear{w->DC.CursorStartPos.x + ImGui::CalcTextSize("Create track").x +
                            2 * ImGui::GetStyle().FramePadding.x + ImGui::GetStyle().ItemSpacing.x + 10,
                        w->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2};
    FrameInput in;
    in.mouse = clear;
    in.buttons[0] = true;
    h.frame(in, draw);
    in.buttons[0] = false;
    h.frame(in, draw);
    EXPECT_TRUE(a.picked.empty());
    // Unchanged roads show that the click did not land on "Create track" next to it.
    EXPECT_EQ(a.doc.roads.size(), 3u);
}

// ---------------------------------------------------------------- end to end
TEST(RealPlace, ARingOfFourPrimaryLinesBecomesOneClosedRoad) {
    loopback::Server server;
    loopback::TempDir tmp;
    loopback::Pauses pauses;
    Harness h;
    app::App& a = *h.app;
    a.ctx.sources = loopback::offline_sources(server, tmp.path / "cache", pauses);
    // At longitude and latitude 0 four tiles meet at a corner, so the ring has to be put together
    // from pieces of all four.
    const double lat = 0, lon = 0;
    const float side = 1500;
    auto dem = geo::dem::tiles_covering(lat, lon, side, 15);
    ASSERT_TRUE(dem.ok());
    for (const geo::TileKey& k : *dem)
        server.serve("/terrarium/15/" + std::to_string(k.x) + "/" + std::to_string(k.y) + ".png",
                     loopback::terrarium_png(256, [](uint32_t, uint32_t) { return 100.0; }));
    // The server's description of the road tiles points back to its own address, so the road
    // downloads stay on the loopback too.
    server.serve("/planet",
                 loopback::bytes_of(R"({"tiles": [")" + server.url("/v/{z}/{x}/{y}.pbf") + R"("]})"));
    auto keys = geo::dem::tiles_covering(lat, lon, side, 14);
    ASSERT_TRUE(keys.ok());
    using P = std::vector<std::pair<int32_t, int32_t>>;
    auto line = [](P pts) {
        loopback::MvtFeature f;
        f.props = {{"class", std::string("primary")}};
        f.lines = {pts};
        return f;
    };
    // A square ring about the origin, a quarter in each of the four tiles
    // that meet there, joined at the tile borders.
    const int32_t e = 4096, d = 686;
    for (const geo::TileKey& k : *keys) {
        std::vector<loopback::MvtFeature> fs;
        // Tile rows grow southwards, so this is the north-west quarter. Its line ends at (e - d,
        // e) on the bottom border, where the south-west line starts at (e - d, 0). The other
        // quarters continue the same way round until the last ends at (0, e - d), which is this
        // line's start.
        if (k == geo::TileKey{8191, 8191}) fs = {line(P{{e, e - d}, {e - d, e - d}, {e - d, e}})};
        if (k == geo::TileKey{8191, 8192}) fs = {line(P{{e - d, 0}, {e - d, d}, {e, d}})};
        if (k == geo::TileKey{8192, 8192}) fs = {line(P{{0, d}, {d, d}, {d, 0}})};
        if (k == geo::TileKey{8192, 8191}) fs = {line(P{{d, e}, {d, e - d}, {0, e - d}})};
        server.serve("/v/14/" + std::to_string(k.x) + "/" + std::to_string(k.y) + ".pbf",
                     loopback::bytes_of(loopback::mvt_tile({{"transportation", 4096, fs}})));
    }
    a.start_load({doc::TerrainSrc::Real{{lat, lon}, side}}, true);
    // The jobs run here to their end, and the next frame hands their result to the app; without
    // that frame no ways would be there yet.
    h.jobs->run_all();
    h.frame();
    // A single way proves that the four pieces were joined across the tile borders.
    ASSERT_EQ(a.ways.size(), 1u) << a.status;
    ASSERT_TRUE(a.terrain_ready());
    a.picked = {0};
    a.create_track_from_picked();
    ASSERT_EQ(a.doc.roads.size(), 1u);
    const doc::Road& r = a.doc.roads[0];
    EXPECT_TRUE(r.closed);
    ASSERT_GE(r.points.size(), 4u);
    for (const doc::CtrlPt& c : r.points) {
        EXPECT_FLOAT_EQ(c.width, 9.0f);
        // The elevation tiles are level at 100 everywhere, and the road made on them has no
        // banking.
        EXPECT_FLOAT_EQ(c.bank_deg, 0.0f);
    }
}

}  // namespace
