#pragma once
// A tiled web map drawn on ImGui draw lists: Web-Mercator raster tiles of 256
// points at zoom z, fetched on two worker threads through the read-through
// tile cache, decoded off the UI thread and turned into GUI textures on it.
// The tile arithmetic, the projector and the fetch queue know nothing of ImGui;
// only `show` draws.
#include "app/context.hpp"
#include "app/painter.hpp"
#include "app/screen.hpp"
#include "geo/fetch.hpp"
#include "image_codec.hpp"
#include "result.hpp"

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ui::map {

inline constexpr double kTilePoints = 256;
inline constexpr int kMinZoom = 1, kMaxZoom = 19;
inline constexpr double kMaxLat = 85.0511287798066;  // the Web-Mercator square's edge

struct LonLat {
    double lon = 0, lat = 0;
    bool operator==(const LonLat&) const = default;
};

struct TileId {
    int z = 0, x = 0, y = 0;
    auto operator<=>(const TileId&) const = default;
};

// World points at `zoom`: (0, 0) is the north-west corner, 256 · 2^zoom wide.
struct World {
    double x = 0, y = 0;
};
World to_world(LonLat p, int zoom);
LonLat from_world(World w, int zoom);

// Longitude and latitude to screen points for a map of `zoom` with `centre`
// in the middle of `rect`, and back.
class Projector {
public:
    Projector(LonLat centre, int zoom, app::Rect rect);
    app::Pt operator()(double lon, double lat) const;
    LonLat at(app::Pt p) const;
    int zoom() const { return zoom_; }
    app::Rect rect() const { return rect_; }
    World centre_world() const { return c_; }

private:
    World c_;
    int zoom_;
    app::Rect rect_;
};

// A tile and where it lies on screen.
struct Placed {
    TileId id;
    app::Rect rect;
    bool operator==(const Placed&) const = default;
};
// The tiles that cover the projector's rectangle, row by row from the top;
// columns wrap around the date line, rows outside the world are left out.
std::vector<Placed> visible_tiles(const Projector& proj);

// The URL of a tile from a template with "{z}", "{x}" and "{y}".
std::string tile_url(const std::string& url_template, TileId id);

// Fetches one tile's decoded image; called on the worker threads.
using Fetcher = std::function<Result<codec::Image>(TileId)>;

// Sides above this are refused: tiles are 256 or 512 pixels.
inline constexpr uint32_t kMaxTileSide = 1024;

// PNG (or JPEG) bytes of a tile decoded by the image codec, refused over
// kMaxTileSide.
Result<codec::Image> decode_tile(std::span<const uint8_t> bytes);

struct TileOptions {
    std::string url_template = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
    std::filesystem::path cache_dir;         // tiles kept as {z}/{x}/{y}.png below it
    std::string user_agent = "vorbell/0.1";  // what every download sends (geo::download)
    geo::DownloadPolicy policy{};
    size_t max_textures = 192;  // least recently drawn textures go beyond this
    // When a failed tile may be fetched again (retry_pause).
    std::function<app::Instant()> clock = [] { return app::Clock::now(); };
};

// The pause before a tile that failed `failures` times (1 or more) is fetched
// again: 2 s after the first failure, doubling with each one after, at most
// 30 s. Each fetch has already tried a few times (geo::download).
std::chrono::milliseconds retry_pause(int failures);

// The fetcher of `options`: geo::fetch_cached of the tile's URL into its cache file.
Fetcher cached_fetcher(const TileOptions& options);

// Asks for a frame `after` from now (zero: as soon as possible); safe to
// call from any thread.
using Repaint = std::function<void(std::chrono::milliseconds after)>;

// Tiles by id: a texture when one is ready, else a request to the workers.
// A tile that failed is remembered with its error and fetched again once its
// retry pause has passed, or at once when the view moves. `texture` and
// `request` are for the UI thread; the fetcher runs on workers, `repaint` on
// both: a frame is asked for as soon as a tile arrives or fails, and when the
// next retry of a wanted tile is due.
class TileSource {
public:
    TileSource(TileOptions options, Repaint repaint,
               std::function<app::GuiTexturePtr(const codec::Image&)> upload, Fetcher fetcher = {});
    ~TileSource();
    TileSource(const TileSource&) = delete;
    TileSource& operator=(const TileSource&) = delete;

    // Uploads finished tiles, then replaces the waiting list by `wanted`
    // without those ready or being fetched, nor those failed whose retry
    // pause has not passed unless `moved` (the view moved since the last
    // frame). A panned-away view's tiles are never fetched.
    void request(const std::vector<TileId>& wanted, bool moved = false);
    // The tile's texture, if ready; counts as use for the LRU order.
    app::GuiTexturePtr texture(TileId id);
    // Blocks until nothing waits or is being fetched (tests, screenshots).
    void wait_idle();
    size_t textures() const { return textures_.size(); }
    bool failed(TileId id) const;
    // Why the tile failed (the fetch's own error text); none unless it did.
    // A tile keeps its failure while it is fetched again, until one succeeds.
    std::optional<std::string> failure(TileId id) const;

private:
    void work();
    void take_done();
    app::Instant now() const;  // the options' clock

    struct Failure {
        std::string why;       // the last fetch's error text
        int count = 0;         // failed fetches in a row
        app::Instant retry{};  // when it may be fetched again
    };

    TileOptions options_;
    Repaint repaint_;
    std::function<app::GuiTexturePtr(const codec::Image&)> upload_;
    Fetcher fetcher_;
    struct Entry {
        app::GuiTexturePtr texture;
        uint64_t used = 0;
    };
    std::map<TileId, Entry> textures_;  // UI thread only
    uint64_t clock_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<TileId> waiting_;
    std::set<TileId> busy_;
    std::map<TileId, Failure> failed_;
    std::vector<std::pair<TileId, codec::Image>> done_;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// The map's view state: zoom and, once the user has dragged it, the position
// it shows instead of the followed one.
class Memory {
public:
    // Notes the centre and zoom shown this frame; whether they differ from
    // the last frame's (true on the first).
    bool shown(LonLat centre);
    int zoom() const { return zoom_; }
    void set_zoom(int z);
    // The centre while the map is away from the followed position, else none.
    std::optional<LonLat> detached() const { return detached_; }
    // Shows exactly `p` from now on, whatever is followed.
    void centre_on(LonLat p) { detached_ = p; }
    // Moves the view by a pointer drag of `delta` points from `centre`.
    void drag(LonLat centre, app::Pt delta);

private:
    int zoom_ = 14;
    std::optional<LonLat> detached_;
    std::optional<std::pair<LonLat, int>> last_shown_;
};

// Draws into the map's area of `size` points; gets the projector and zoom.
using Overlay = std::function<void(const Projector&, int zoom, app::Painter&)>;

// What the map says over `tiles` while any of them failed: the first failed
// tile's error text; none otherwise.
std::optional<std::string> trouble(const TileSource& source, const std::vector<Placed>& tiles);

// The map at the cursor of the current ImGui window: `followed` unless
// dragged away; a drag pans, the wheel zooms by one level. While tiles in
// view fail, the error text shows in the middle of the map; they are fetched
// again when the view moves or their retry pause has passed.
void show(TileSource& source, Memory& memory, LonLat followed, app::Pt size, const Overlay& overlay);

}  // namespace ui::map
