// The map's tile arithmetic, projector, tile fetch queue and view state.
#include "ui/map.hpp"

#include "num.hpp"

#include <cmath>
#include <numbers>

namespace ui::map {
namespace {

double world_size(int zoom) {
    return kTilePoints * std::ldexp(1.0, zoom);
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

World to_world(LonLat p, int zoom) {
    const double w = world_size(zoom);
    // The tangent runs off to infinity at the poles, so latitude is clamped to the square's edge.
    // Longitude is neither clamped nor wrapped: x may fall outside the world. At zoom 1 the world
    // is 512 points wide and (0, 0) maps to (256, 256).
    const double lat = num::clamp(p.lat, -kMaxLat, kMaxLat) * std::numbers::pi / 180;
    const double y = (1 - std::asinh(std::tan(lat)) / std::numbers::pi) / 2;
    return {(p.lon + 180) / 360 * w, y * w};
}

LonLat from_world(World w, int zoom) {
    const double size = world_size(zoom);
    const double n = std::numbers::pi * (1 - 2 * w.y / size);
    return {w.x / size * 360 - 180, std::atan(std::sinh(n)) * 180 / std::numbers::pi};
}

Projector::Projector(LonLat centre, int zoom, app::Rect rect)
    : c_(to_world(centre, zoom)), zoom_(zoom), rect_(rect) {}

app::Pt Projector::operator()(double lon, double lat) const {
    // World points and screen points have the same scale, so projecting is just an offset from the
    // centre. Nothing wraps here: a place just across the date line from the centre lands almost a
    // world's width away.
    const World w = to_world({lon, lat}, zoom_);
    const app::Pt mid{(rect_.min.x + rect_.max.x) / 2, (rect_.min.y + rect_.max.y) / 2};
    return {float(mid.x + (w.x - c_.x)), float(mid.y + (w.y - c_.y))};
}

LonLat Projector::at(app::Pt p) const {
    const app::Pt mid{(rect_.min.x + rect_.max.x) / 2, (rect_.min.y + rect_.max.y) / 2};
    return from_world({c_.x + (p.x - mid.x), c_.y + (p.y - mid.y)}, zoom_);
}

std::vector<Placed> visible_tiles(const Projector& proj) {
    const app::Rect r = proj.rect();
    const World c = proj.centre_world();
    // World point of the rectangle's top-left corner.
    const double left = c.x - r.width() / 2.0, top = c.y - r.height() / 2.0;
    const int n = 1 << proj.zoom();
    const int x0 = num::floor_to<int>(left / kTilePoints);
    // The small subtraction keeps an edge that lies exactly on a tile boundary from adding an
    // invisible column: with left 0 and width 512, 2 - 1e-9 floors to 1, giving columns 0 and 1.
    const int x1 = num::floor_to<int>((left + r.width()) / kTilePoints - 1e-9);
    const int y0 = std::max(0, num::floor_to<int>(top / kTilePoints));
    const int y1 = std::min(n - 1, num::floor_to<int>((top + r.height()) / kTilePoints - 1e-9));
    std::vector<Placed> out;
    if (x1 - x0 > 64 || y1 - y0 > 64) return out;  // not a sane view
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const float sx = float(r.min.x + (x * kTilePoints - left));
            const float sy = float(r.min.y + (y * kTilePoints - top));
            // The screen position uses the unwrapped x, the id the wrapped one. C++ remainders
            // keep the sign, hence the added n: at zoom 1, x = -1 gives -1, then 1. A wide view at
            // low zoom can list the same id at several places.
            const int wrapped = ((x % n) + n) % n;
            out.push_back({{proj.zoom(), wrapped, y}, {{sx, sy}, {sx + 256.0f, sy + 256.0f}}});
        }
    return out;
}

std::string tile_url(const std::string& url_template, TileId id) {
    std::string s = url_template;
    replace_all(s, "{z}", std::to_string(id.z));
    replace_all(s, "{x}", std::to_string(id.x));
    replace_all(s, "{y}", std::to_string(id.y));
    return s;
}

Result<codec::Image> decode_tile(std::span<const uint8_t> bytes) {
    auto img = codec::decode(bytes, uint64_t(kMaxTileSide) * kMaxTileSide);
    if (!img) return err("the tile is not an image");
    // The limit given to the decoder is a product, which alone does not bound a side: 4096 by 256
    // has the same product as 1024 by 1024.
    if (img->width > kMaxTileSide || img->height > kMaxTileSide) return err("the tile is too large");
    return std::move(*img);
}

Fetcher cached_fetcher(const TileOptions& options) {
    // The captures are copies, so the fetcher does not depend on the lifetime of `options`.
    return [url = options.url_template, dir = options.cache_dir, policy = options.policy](TileId id) {
        const auto path = dir / std::to_string(id.z) / std::to_string(id.x) / (std::to_string(id.y) + ".png");
        return geo::fetch_cached(tile_url(url, id), path, decode_tile, policy);
    };
}

// ---------------------------------------------------------------- the tile source
std::chrono::milliseconds retry_pause(int failures) {
    constexpr std::chrono::milliseconds kFirst{2000}, kMost{30000};
    std::chrono::milliseconds pause = kFirst;
    // One failure gives 2 s, three give 8 s, and five reach 32 s, which is cut to 30 s. Stopping
    // at kMost also keeps a large count from overflowing the pause.
    for (int i = 1; i < failures && pause < kMost; ++i) pause *= 2;
    return std::min(pause, kMost);
}

TileSource::TileSource(TileOptions options, Repaint repaint,
                       std::function<app::GuiTexturePtr(const codec::Image&)> upload, Fetcher fetcher)
    : options_(std::move(options)),
      repaint_(std::move(repaint)),
      upload_(std::move(upload)),
      fetcher_(fetcher ? std::move(fetcher) : cached_fetcher(options_)) {
    // The threads start in the constructor's body because work() uses the mutex, queues and
    // fetcher at once, and all members are initialised by then.
    for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { work(); });
}

TileSource::~TileSource() {
    {
        // Setting the flag under the lock means a worker about to sleep cannot miss the wake-up. A
        // fetch already running is finished first, and its worker still calls the repaint, so what
        // the callbacks use must outlive this destructor.
        std::lock_guard lock(mutex_);
        stop_ = true;
        waiting_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

app::Instant TileSource::now() const {
    return options_.clock ? options_.clock() : app::Clock::now();
}

// Each worker holds the lock for bookkeeping only and releases it around the fetch and the
// repaint, so the UI thread is not held up by a download.
void TileSource::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
        if (stop_) return;
        const TileId id = waiting_.front();
        waiting_.pop_front();
        // Marked busy under the same lock as the removal, so request() and wait_idle() never find
        // the tile in neither place.
        busy_.insert(id);
        lock.unlock();
        std::optional<Result<codec::Image>> got;
        // An exception leaving a thread function would end the process, so it becomes an ordinary
        // failure.
        try {
            got.emplace(fetcher_(id));
        } catch (...) {
            got.emplace(err("the tile fetch failed"));
        }
        const bool ok = bool(*got);
        const app::Instant failed_at = now();
        lock.lock();
        if (ok) {
            done_.emplace_back(id, std::move(**got));
            failed_.erase(id);
        } else {
            Failure& f = failed_[id];
            f.why = got->error();
            // The cap keeps the count from overflowing; the pause reached its maximum long before.
            f.count = f.count < 1000 ? f.count + 1 : f.count;
            f.retry = failed_at + retry_pause(f.count);
        }
        lock.unlock();
        // note: the tile stays busy until its repaint is asked for, so
        // wait_idle never returns before the repaint. A failure asks too, so
        // the map says why without waiting for the pointer to move.
        if (repaint_) repaint_(std::chrono::milliseconds(0));
        lock.lock();
        busy_.erase(id);
        lock.unlock();
        idle_.notify_all();
        lock.lock();
    }
}

void TileSource::take_done() {
    std::vector<std::pair<TileId, codec::Image>> done;
    {
        // Only the swap needs the lock; the slower uploads then run without blocking the workers.
        std::lock_guard lock(mutex_);
        done.swap(done_);
    }
    for (auto& [id, img] : done) {
        app::GuiTexturePtr tex = upload_ ? upload_(img) : nullptr;
        if (tex) textures_[id] = {std::move(tex), clock_};
    }
    // Stamps count request() calls, so the smallest belongs to the texture unused for longest.
    // Erasing drops just this holder; a caller's pointer keeps the texture alive.
    while (textures_.size() > options_.max_textures) {
        auto oldest = textures_.begin();
        for (auto it = textures_.begin(); it != textures_.end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        textures_.erase(oldest);
    }
}

void TileSource::request(const std::vector<TileId>& wanted, bool moved) {
    ++clock_;
    // Finished tiles become textures first, so the loop below sees them as ready.
    take_done();
    const app::Instant at = now();
    std::optional<app::Instant> next_retry;
    {
        std::lock_guard lock(mutex_);
        waiting_.clear();
        for (const TileId& id : wanted) {
            if (textures_.count(id) || busy_.count(id)) continue;
            const auto f = failed_.find(id);
            if (f != failed_.end() && !moved && at < f->second.retry) {
                // The earliest retry is enough: the frame it brings calls request() again, which
                // finds the next one.
                if (!next_retry || f->second.retry < *next_retry) next_retry = f->second.retry;
                continue;
            }
            waiting_.push_back(id);
        }
    }
    wake_.notify_all();
    // note: nothing else draws a frame while the pointer rests, so the
    // retry asks for the one it needs.
    if (next_retry && repaint_) repaint_(std::chrono::ceil<std::chrono::milliseconds>(*next_retry - at));
}

app::GuiTexturePtr TileSource::texture(TileId id) {
    auto it = textures_.find(id);
    if (it == textures_.end()) return nullptr;
    it->second.used = clock_;
    return it->second.texture;
}

// Finished images may still lie in done_ afterwards; another request() turns them into textures.
// Failed tiles in their pause do not count as waiting.
void TileSource::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return waiting_.empty() && busy_.empty(); });
}

bool TileSource::failed(TileId id) const {
    std::lock_guard lock(mutex_);
    return failed_.count(id) > 0;
}

std::optional<std::string> TileSource::failure(TileId id) const {
    // The text is copied out under the lock, as a worker may replace or erase the entry right
    // after.
    std::lock_guard lock(mutex_);
    const auto it = failed_.find(id);
    if (it == failed_.end()) return std::nullopt;
    return it->second.why;
}

std::optional<std::string> trouble(const TileSource& source, const std::vector<Placed>& tiles) {
    for (const Placed& t : tiles)
        if (auto why = source.failure(t.id)) return why;
    return std::nullopt;
}

// ---------------------------------------------------------------- the view state
bool Memory::shown(LonLat centre) {
    const std::pair<LonLat, int> now{centre, zoom_};
    // An empty optional differs from any value, which makes the first call report a change.
    // Coordinates are compared exactly.
    const bool changed = last_shown_ != now;
    last_shown_ = now;
    return changed;
}

void Memory::set_zoom(int z) {
    zoom_ = num::clamp(z, kMinZoom, kMaxZoom);
}

void Memory::drag(LonLat centre, app::Pt delta) {
    World w = to_world(centre, zoom_);
    // The centre moves against the pointer so the map follows it: dragging 10 points right moves
    // the centre 10 points west.
    w.x -= delta.x;
    w.y = num::clamp(w.y - delta.y, 0.0, world_size(zoom_));
    LonLat p = from_world(w, zoom_);
    // Wraps a centre dragged over the date line back into -180 to 180: 190 becomes -170.
    p.lon = std::remainder(p.lon, 360.0);
    detached_ = p;
}

}  // namespace ui::map
