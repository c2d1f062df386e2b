/*
 * Measures zipping a generated folder, finding the end of compressed block streams, and plain zlib
 * on the same bytes for comparison. The three benchmarks share one folder, built on first use
 * before any timed loop and deleted at process exit. Its files exist both on disk, for the zip,
 * and in memory, for the other two, so those never touch the disk while timed.
 */
#include "export/deflate_join.hpp"
#include "export/zip.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;

// A 20 MB track-like folder, made once: model-like float arrays, text side
// files, incompressible images and an empty marker.
struct Folder {
    fs::path dir;
    // The same bytes as the files under "in", in the order they were added; the in-memory
    // benchmarks read these.
    std::vector<std::vector<uint8_t>> contents;
    size_t bytes = 0;

    Folder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vorbell-zip-bench-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so it needs a writable buffer, and dir can be taken
        // from it only afterwards.
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        // The fixed seed gives the same file contents in every run, which keeps sizes and timings
        // comparable.
        std::mt19937 rng(1);
        auto add = [&](const fs::path& rel, std::vector<uint8_t> b) {
            fs::create_directories((dir / "in" / rel).parent_path());
            std::ofstream(dir / "in" / rel, std::ios::binary)
                .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
            bytes += b.size();
            contents.push_back(std::move(b));
        };
        for (int m = 0; m < 4; ++m) {  // 4 MB each: vertices along a road
            std::vector<uint8_t> b(4 << 20);
            for (size_t i = 0; i + 4 <= b.size(); i += 4) {
                // A record is 44 bytes, or 11 floats: the first grows with the offset and the rest
                // repeat, plus noise of at most 0.015. At i = 44 the base value is 0.044, at i =
                // 48 it is 1.0.
                const float f = float(i % 44 == 0 ? i * 0.001 : (i % 44) * 0.25) + float(rng() % 16) * 0.001f;
                std::memcpy(&b[i], &f, 4);
            }
            add("track_" + std::to_string(m) + ".kn5", std::move(b));
        }
        for (int p = 0; p < 2; ++p) {  // 1 MB each: already compressed
            std::vector<uint8_t> b(1 << 20);
            for (uint8_t& c : b) c = uint8_t(rng());
            add("ui/preview_" + std::to_string(p) + ".png", std::move(b));
        }
        for (int t = 0; t < 200; ++t) {  // 10 KB each: INI text
            std::string s;
            // The size is tested before each entry, so a file ends on a whole entry, slightly past
            // 10000 bytes.
            for (int l = 0; s.size() < 10000; ++l)
                s += "[CAMERA_" + std::to_string(l) + "]\r\nPOSITION=" + std::to_string(rng() % 10000) +
                     ", 12.5, " + std::to_string(rng() % 10000) + "\r\nFOV=56\r\n";
            add("data/side_" + std::to_string(t) + ".ini", {s.begin(), s.end()});
        }
        add(".vorbell-export", {});
    }
    ~Folder() { fs::remove_all(dir); }
};

Folder& folder() {
    static Folder f;
    return f;
}

void BM_ZipDir20MB(benchmark::State& state) {
    Folder& f = folder();
    for (auto _ : state) {
        // The archive is written beside "in", not inside it, so a later iteration cannot pack the
        // previous output.
        if (!export_::zip::zip_dir(f.dir / "in", "track", f.dir / "out.zip"))
            state.SkipWithError("zip failed");
    }
    state.SetBytesProcessed(state.iterations() * int64_t(f.bytes));
    state.counters["archive"] = double(fs::file_size(f.dir / "out.zip"));
}
BENCHMARK(BM_ZipDir20MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The walk to the end of every block's stream of the folder's models, as
// the zip does for each block but the last of a file.
void BM_StreamEndOfModelBlocks(benchmark::State& state) {
    Folder& f = folder();
    std::vector<std::vector<uint8_t>> streams;
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    size_t raw = 0;
    for (const auto& b : f.contents) {
        // Size alone picks out the four models: the images are 1 MB and the texts about 10 KB.
        if (b.size() != size_t(4 << 20)) continue;
        for (size_t at = 0; at < b.size(); at += export_::zip::kBlock) {
            const size_t n = std::min(export_::zip::kBlock, b.size() - at);
            std::vector<uint8_t> s(libdeflate_deflate_compress_bound(c, n));
            // The buffer starts at the worst-case bound for n bytes, so the output fits, then
            // shrinks to the length actually written.
            s.resize(libdeflate_deflate_compress(c, b.data() + at, n, s.data(), s.size()));
            streams.push_back(std::move(s));
            // Counts uncompressed bytes, so the reported rate is per byte of model data, not per
            // byte of stream walked.
            raw += n;
        }
    }
    libdeflate_free_compressor(c);
    for (auto _ : state)
        for (const auto& s : streams) benchmark::DoNotOptimize(export_::deflate::stream_end(s));
    state.SetBytesProcessed(state.iterations() * int64_t(raw));
}
BENCHMARK(BM_StreamEndOfModelBlocks)->Unit(benchmark::kMillisecond);

// The yardstick: zlib's own level-6 deflate of the same files, in memory.
void BM_ZlibDeflate6Same20MB(benchmark::State& state) {
    Folder& f = folder();
    std::vector<uint8_t> out;
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const auto& c : f.contents) {
            // n goes in as the buffer's capacity and comes back as the compressed length, so it
            // must be set again for each file.
            uLongf n = compressBound(uLong(c.size()));
            out.resize(n);
            compress2(out.data(), &n, c.data(), uLong(c.size()), 6);
            total += n;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(f.bytes));
    // Sums bare zlib streams with no zip headers or directory, so it is not exactly like for like
    // with the zip benchmark's counter.
    state.counters["archive"] = double(total);
}
BENCHMARK(BM_ZlibDeflate6Same20MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
