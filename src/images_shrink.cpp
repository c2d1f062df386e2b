// Packing a large plain PNG in one pass: its rows are decoded, shrunk and
// encoded as they come, each stage on threads of its own, so that the whole
// costs about as long as its slowest stage (inflating the source) instead of
// the sum of all of them, and the source never has to be held whole.
#include "images.hpp"

#include "num.hpp"
#include "png_rows.hpp"
#include "resample.hpp"
#include "workers.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace images {

namespace {

// Source rows decoded at a time, and output rows shrunk at a time.
constexpr uint32_t kDecodeRows = 16;
constexpr uint32_t kBandRows = 16;

// What the stages tell each other, under `mutex`.
struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t decoded = 0;       // source rows in the ring, from the top
    uint32_t shrunk = 0;        // output rows finished, from the top
    std::vector<uint8_t> done;  // per band of output rows
    bool failed = false;

    void fail() {
        std::lock_guard lock(mutex);
        failed = true;
        changed.notify_all();
    }
    bool has_failed() {
        std::lock_guard lock(mutex);
        return failed;
    }
};

}  // namespace

std::pair<uint32_t, uint32_t> stored_size(uint32_t width, uint32_t height) {
    const float s = std::min(1.0f, float(kMaxSide) / float(std::max(width, height)));
    if (!(s < 1.0f)) return {width, height};
    return {std::max(4u, num::nint<uint32_t>(float(width) * s)),
            std::max(4u, num::nint<uint32_t>(float(height) * s))};
}

std::optional<std::vector<uint8_t>> shrink_plain_png(std::span<const uint8_t> bytes) {
    png_rows::Reader reader(bytes);
    if (!reader.ok()) return std::nullopt;
    const uint32_t w = reader.width(), h = reader.height();
    if (uint64_t(w) * h > kMaxPackPixels) return std::nullopt;
    // note: plain variables, not a structured binding, for the lambdas.
    const std::pair<uint32_t, uint32_t> size = stored_size(w, h);
    const uint32_t ow = size.first, oh = size.second;
    if ((ow == w && oh == h) || ow % 4 != 0 || oh % 4 != 0 || !png_rows::writes(ow, oh, 4))
        return std::nullopt;

    const resample::Plan plan = resample::plan(w, h, ow, oh);
    const size_t row_len = size_t(w) * 4, out_len = size_t(ow) * 4;
    const uint32_t bands = (oh + kBandRows - 1) / kBandRows;
    // note: the decoder (this thread) and the encoder take a thread each;
    // four shrinking threads keep up with the decoder.
    const size_t hw = workers::count(bands);
    const size_t threads = hw > 3 ? std::min<size_t>(hw - 2, 4) : 1;

    // The ring of source rows: row y lives in slot y mod `ring`. It holds
    // what the bands in flight read, and the rows being decoded.
    uint32_t taps = 0;
    for (const uint32_t c : plan.y.count) taps = std::max(taps, c);
    const uint32_t per_band = uint32_t(std::ceil(float(h) / float(oh) * float(kBandRows)));
    uint64_t ring64 = kDecodeRows + uint64_t(threads + 2) * per_band + taps;
    ring64 = (ring64 + kDecodeRows - 1) / kDecodeRows * kDecodeRows;
    const uint32_t ring = ring64 >= h ? h : uint32_t(ring64);
    std::vector<uint8_t> src = codec::pixel_buffer(size_t(ring) * row_len);
    // The shrunk rows filtered for the encoder: type byte and row.
    std::vector<uint8_t> filtered = codec::pixel_buffer(size_t(oh) * (out_len + 1));

    Progress pr;
    pr.done.assign(bands, 0);
    std::atomic<uint32_t> next_band{0};

    // Shrinking: bands of output rows in order of their claim, each once the
    // source rows it reads are in the ring, and filtered for the encoder.
    // note: a band makes the row above it again, which its first row's
    // filter reads, rather than wait for the band above.
    auto shrink = [&] {
        try {
            std::vector<float> scratch(row_len);
            std::vector<const uint8_t*> rows(taps);
            std::vector<uint8_t> band((kBandRows + 1) * out_len);
            for (uint32_t b; (b = next_band.fetch_add(1)) < bands;) {
                const uint32_t y0 = b * kBandRows, y1 = std::min(oh, y0 + kBandRows);
                const uint32_t from = y0 > 0 ? y0 - 1 : 0;
                const uint32_t need = resample::rows_needed(plan, y1 - 1);
                {
                    std::unique_lock lock(pr.mutex);
                    pr.changed.wait(lock, [&] { return pr.failed || pr.decoded >= need; });
                    if (pr.failed) return;
                }
                for (uint32_t oy = from; oy < y1; ++oy) {
                    for (uint32_t k = 0; k < plan.y.count[oy]; ++k)
                        rows[k] = &src[size_t((plan.y.first[oy] + k) % ring) * row_len];
                    resample::row(plan, rows.data(), oy, &band[size_t(oy - from) * out_len], scratch.data());
                }
                const uint8_t* first = &band[size_t(y0 - from) * out_len];
                png_rows::filter_rows(first, y0 > 0 ? band.data() : nullptr, y1 - y0, out_len, 4,
                                      &filtered[size_t(y0) * (out_len + 1)]);
                std::lock_guard lock(pr.mutex);
                pr.done[b] = 1;
                while (pr.shrunk < oh && pr.done[pr.shrunk / kBandRows])
                    pr.shrunk = std::min(oh, pr.shrunk + kBandRows);
                pr.changed.notify_all();
            }
        } catch (...) {
            pr.fail();
        }
    };

    // Encoding: the finished rows from the top, as they come.
    std::vector<uint8_t> stored;
    auto encode = [&] {
        try {
            png_rows::Writer writer(ow, oh, 4);
            for (uint32_t at = 0; at < oh;) {
                uint32_t ready = 0;
                {
                    std::unique_lock lock(pr.mutex);
                    pr.changed.wait(lock, [&] { return pr.failed || pr.shrunk > at; });
                    if (pr.failed) return;
                    ready = pr.shrunk;
                }
                if (!writer.add_filtered(&filtered[size_t(at) * (out_len + 1)], ready - at)) return pr.fail();
                at = ready;
            }
            stored = writer.finish();
            if (stored.empty()) pr.fail();
        } catch (...) {
            pr.fail();
        }
    };

    std::vector<std::thread> pool;
    try {
        pool.emplace_back(encode);
        for (size_t t = 0; t < threads; ++t) pool.emplace_back(shrink);
    } catch (const std::system_error&) {
        pr.fail();
    }

    // Decoding, on this thread: a slot is free once every unfinished band
    // (and the row above it, which it makes again) reads only rows below the
    // one the slot held.
    try {
        for (uint32_t y0 = 0; y0 < h; y0 += kDecodeRows) {
            const uint32_t n = std::min(kDecodeRows, h - y0);
            {
                std::unique_lock lock(pr.mutex);
                pr.changed.wait(lock, [&] {
                    return pr.failed || pr.shrunk == oh ||
                           uint64_t(plan.y.first[pr.shrunk > 0 ? pr.shrunk - 1 : 0]) + ring >=
                               uint64_t(y0) + n;
                });
                if (pr.failed) break;
            }
            if (!reader.rows(&src[size_t(y0 % ring) * row_len], n)) {
                pr.fail();
                break;
            }
            std::lock_guard lock(pr.mutex);
            pr.decoded = y0 + n;
            pr.changed.notify_all();
        }
        if (!pr.has_failed() && !reader.finish()) pr.fail();
    } catch (...) {
        pr.fail();
    }
    for (std::thread& t : pool) t.join();
    if (pr.has_failed() || stored.empty()) return std::nullopt;
    return stored;
}

}  // namespace images
