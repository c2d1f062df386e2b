#pragma once
// Downloads of real-world data: one HTTP GET with a fixed retry schedule, the
// cache root, whole-file atomic writes, the read-through tile cache and the
// parallel fetch of a list of tiles. Nothing here knows about tile formats:
// callers hand in the decoding step.
#include "result.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace geo {

// Largest response body or cache file accepted, bytes; what is fetched is
// single map tiles and one small index document.
constexpr size_t kMaxBody = size_t(32) << 20;

// The message of a fetch that ended abnormally (a step that threw, a worker
// thread that could not be started).
inline constexpr const char* kUnexpected = "Loading the area failed unexpectedly.";

// How a download behaves. Every attempt gets `timeout_s` for the whole
// exchange; attempt k first calls `sleep(pauses_s[k])`. `sleep` may be called
// from several threads at once.
struct DownloadPolicy {
    double timeout_s = 90.0;
    std::array<double, 4> pauses_s{0.0, 0.5, 1.0, 2.0};
    std::function<void(double seconds)> sleep = sleep_for;

    // Sleeps the calling thread; zero, negative and NaN durations return at once.
    static void sleep_for(double seconds);
};

namespace proj {
// The cache root: the user's cache folder (the system temporary folder when
// there is none) joined with "vorbell". Only computes the path.
std::filesystem::path cache_dir();
}  // namespace proj

// Where real-world data comes from and where it is kept. Every entry point of
// the real-world import takes one; the default is the built-in public
// services and the user's cache root.
struct Sources {
    std::string elevation_base = "https://s3.amazonaws.com/elevation-tiles-prod/";  // + "terrarium/z/x/y.png"
    std::string road_index = "https://tiles.openfreemap.org/planet";                // TileJSON document
    std::filesystem::path cache_root = proj::cache_dir();
    DownloadPolicy policy{};
};

// The complete body of an HTTP or HTTPS GET of `url`, or the error of the last
// of four attempts. An attempt fails on any transport or certificate error,
// the time-out, a status of 400 or above, more than 5 redirects or one to a
// scheme other than http/https, or a body over kMaxBody. A URL of any other
// scheme is refused without an attempt.
Result<std::vector<uint8_t>> download(const std::string& url, const DownloadPolicy& policy);

// Writes `bytes` whole to `target` through a temporary file in the same folder
// (created with its ancestors) and a rename over the target, so a reader sees
// the old or the new complete file. A path without a parent folder fails with
// "cache path has no parent"; file system errors come back unchanged. A
// temporary file left by a failed rename is not removed.
Status write_atomic(const std::filesystem::path& target, std::span<const uint8_t> bytes);

// The whole file at `path`, or none when it cannot be read or is larger than
// kMaxBody.
std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path);

// Read-through cache that only ever stores data that decoded: the cached file
// when it decodes, else the download, decoded, then written to the cache (a
// write error is ignored). A download or decode error is returned and leaves
// the cache as it was. `decode` maps std::span<const uint8_t> to a Result.
template <class Decode>
auto fetch_cached(const std::string& url, const std::filesystem::path& path, Decode&& decode,
                  const DownloadPolicy& policy) -> std::invoke_result_t<Decode&, std::span<const uint8_t>> {
    if (auto cached = read_file(path)) {
        auto value = decode(std::span<const uint8_t>(*cached));
        if (value.ok()) return value;
    }
    auto body = download(url, policy);
    if (!body.ok()) return err(body.error());
    auto value = decode(std::span<const uint8_t>(*body));
    if (!value.ok()) return value;
    (void)write_atomic(path, *body);
    return value;
}

namespace detail {
template <class R>
struct ResultValue;
template <class T>
struct ResultValue<Result<T>> {
    using type = T;
};

// Calls work(i) for i = 0 .. n - 1 on up to 6 threads at once (the caller's
// among them), each taking the next index in turn; work returns false to
// stop the others after the items they hold. Fails with kUnexpected when
// work throws; every item started has ended when this returns.
Status run_workers(size_t n, const std::function<bool(size_t)>& work);
}  // namespace detail

// Runs `step` on every item on up to six threads at once (the caller's
// among them) and returns the values in item order, or the error of the
// first failing item in item order; after a failure no further item is
// started. `step` maps an item to a Result and must be callable from several
// threads at once. A step that throws gives kUnexpected.
template <class Item, class Step>
auto fetch_all(const std::vector<Item>& items, Step&& step)
    -> Result<std::vector<typename detail::ResultValue<std::invoke_result_t<Step&, const Item&>>::type>> {
    using R = std::invoke_result_t<Step&, const Item&>;
    using T = typename detail::ResultValue<R>::type;
    std::vector<std::optional<R>> outcomes(items.size());
    const Status run = detail::run_workers(items.size(), [&](size_t i) {
        outcomes[i].emplace(step(items[i]));
        return outcomes[i]->ok();
    });
    if (!run.ok()) return err(run.error());
    std::vector<T> values;
    values.reserve(items.size());
    for (auto& o : outcomes) {
        if (!o) continue;  // not started after a failure
        if (!o->ok()) return err(o->error());
        values.push_back(std::move(*o).value());
    }
    return values;
}

}  // namespace geo
