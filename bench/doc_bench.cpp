// Saving and loading a document with three 513 x 513 rasters, beside JSON
// dumping and parsing the same numbers.
#include "doc.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Nodes along one side; each raster holds 513 × 513 = 263169 of them.
constexpr uint64_t kSide = 513;

// Builds the same document on every call, because the generator starts from a fixed seed. The text
// and JSON benchmarks can therefore be compared on equal data, as long as the seed and the order
// of the draws stay as they are.
doc::Doc make_doc() {
    doc::Doc d;
    uint32_t s = 12345;
    // Unsigned 32-bit arithmetic wraps by definition, which serves as the generator's modulus. The
    // callers shift down to the high bits, since the low bits of such a generator repeat after
    // short periods.
    auto next = [&] { return s = s * 1664525u + 1013904223u; };
    auto sculpt = std::make_shared<grid::Sculpt>();
    auto paint = std::make_shared<grid::GroundPaint>();
    auto density = std::make_shared<grid::TreeDensity>();
    sculpt->origin = paint->origin = density->origin = {-1000, -1000};
    // 513 nodes have 512 gaps, and 512 × 3.90625 = 2000, so the rasters run from -1000 to 1000 on
    // both axes.
    sculpt->spacing = paint->spacing = density->spacing = 3.90625f;
    sculpt->nx = sculpt->nz = paint->nx = paint->nz = density->nx = density->nz = kSide;
    for (uint64_t k = 0; k < kSide * kSide; ++k) {
        // The shift leaves 24 bits, which a float holds exactly; dividing by 2^24 gives 0 up to
        // but not including 1. A draw of 8388608 becomes 0.5 and then 0.5 × 12 - 4 = 2.
        sculpt->data.push_back(static_cast<float>(next() >> 8) / 16777216.0f * 12.0f - 4.0f);  // -4..8 m
        uint8_t a = uint8_t(next() >> 24);
        // The first two weights add up to 255 at every node, for example 200 and 55.
        paint->data.push_back({a, uint8_t(255 - a), 0, 0});
        density->data.push_back(uint8_t(next() >> 24));
    }
    d.sculpt = sculpt;
    d.paint = paint;
    d.tree_density = density;
    return d;
}

// The process id keeps benchmark programs running at the same time from writing to each other's
// file. Saving and loading share this path within one process, and each removes the file when
// done.
std::filesystem::path bench_path() {
    return std::filesystem::temp_directory_path() /
           ("vorbell-bench-" + std::to_string(::getpid()) + ".vorbell");
}

void BM_DocSerialize(benchmark::State& state) {
    const doc::Doc d = make_doc();
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = doc::serialize(d);
        bytes = text->size();
        benchmark::DoNotOptimize(text->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["bytes_written"] = double(bytes);
}
BENCHMARK(BM_DocSerialize)->Unit(benchmark::kMillisecond);

void BM_DocDeserialize(benchmark::State& state) {
    const std::string text = *doc::serialize(make_doc());
    for (auto _ : state) {
        auto d = doc::deserialize(text);
        if (!d.ok()) state.SkipWithError(d.error().c_str());
        benchmark::DoNotOptimize(d->sculpt.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_DocDeserialize)->Unit(benchmark::kMillisecond);

// The whole save: text, temporary file, fsync, rename, folder fsync.
void BM_DocSave(benchmark::State& state) {
    const doc::Doc d = make_doc();
    const auto path = bench_path();
    for (auto _ : state) {
        Status st = doc::save(path, d);
        if (!st.ok()) state.SkipWithError(st.error().c_str());
    }
    // The size has to be read before the file is removed below.
    state.SetBytesProcessed(int64_t(state.iterations() * std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}
BENCHMARK(BM_DocSave)->Unit(benchmark::kMillisecond);

void BM_DocLoad(benchmark::State& state) {
    const auto path = bench_path();
    // The file is written once, outside the timing; if that fails there is nothing to load and the
    // benchmark ends here with an error.
    if (!doc::save(path, make_doc()).ok()) return state.SkipWithError("save failed");
    for (auto _ : state) {
        auto d = doc::load(path);
        if (!d.ok()) state.SkipWithError(d.error().c_str());
        benchmark::DoNotOptimize(d->sculpt.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}
BENCHMARK(BM_DocLoad)->Unit(benchmark::kMillisecond);

// The yardstick: the same numbers (the same shortest float digits) as JSON.
nlohmann::json make_json() {
    const doc::Doc d = make_doc();
    nlohmann::json sculpt = nlohmann::json::array(), paint = nlohmann::json::array(),
                   density = nlohmann::json::array();
    // Going through the shortest text keeps the digits few. The float 0.1 widened directly to
    // double would be dumped as 0.10000000149011612, whereas parsing "0.1" gives a double that is
    // dumped as 0.1.
    for (float c : d.sculpt->data) sculpt.push_back(std::strtod(notation::format_f32(c).c_str(), nullptr));
    for (auto c : d.paint->data) paint.push_back({c[0], c[1], c[2], c[3]});
    for (auto c : d.tree_density->data) density.push_back(c);
    return nlohmann::json{
        {"sculpt", std::move(sculpt)}, {"paint", std::move(paint)}, {"tree_density", std::move(density)}};
}

void BM_DocJsonDump(benchmark::State& state) {
    const nlohmann::json j = make_json();
    size_t bytes = 0;
    for (auto _ : state) {
        // An indent of 4 puts each number on a line of its own, and that white space counts in the
        // bytes. Bytes per second therefore flatter JSON beside BM_DocSerialize; the times and
        // bytes_written compare more fairly.
        std::string text = j.dump(4);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["bytes_written"] = double(bytes);
}
BENCHMARK(BM_DocJsonDump)->Unit(benchmark::kMillisecond);

void BM_DocJsonParse(benchmark::State& state) {
    // Building and dumping the JSON stay outside the timing, so the loop measures parsing of the
    // indented text alone.
    const std::string text = make_json().dump(4);
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_DocJsonParse)->Unit(benchmark::kMillisecond);

}  // namespace
