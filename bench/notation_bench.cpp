/*
 * Times writing and reading one large float array as notation text, and the same numbers as JSON
 * for scale. make_heights() supplies the data for both formats, and put() and get() carry the
 * record out and back under the same field name. The read benchmarks prepare their text before the
 * loop, so only parsing is timed.
 */
#include "notation.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A raster-sized record: one field holding 513 x 513 heights.
struct Heights {
    std::vector<float> cells;
};

void put(notation::Writer& w, const Heights& h) {
    w.begin_record();
    w.field("cells", h.cells);
    w.end_record();
}

void get(notation::Reader& r, Heights& h) {
    r.record("Heights", {"cells"}, 1, [&](size_t) { notation::get(r, h.cells); });
}

Heights make_heights() {
    Heights h;
    h.cells.resize(513 * 513);
    // The fixed seed gives the same heights on every call, so both formats carry identical
    // numbers.
    uint32_t s = 12345;
    for (float& c : h.cells) {
        s = s * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly, and 16777216 is 2^24, so the
        // quotient lies in [0, 1). A shifted value of 8388608 gives 0.5 and a height of 40 m.
        c = static_cast<float>(s >> 8) / 16777216.0f * 120.0f - 20.0f;  // -20..100 m
    }
    return h;
}

void BM_NotationWrite(benchmark::State& state) {
    Heights h = make_heights();
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = notation::write_text(h);
        bytes = text->size();
        benchmark::DoNotOptimize(text->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["bytes_written"] = static_cast<double>(bytes);
}
BENCHMARK(BM_NotationWrite)->Unit(benchmark::kMillisecond);

void BM_NotationRead(benchmark::State& state) {
    std::string text = *notation::write_text(make_heights());
    for (auto _ : state) {
        // A fresh record in each pass makes every read pay for growing its vector.
        Heights h;
        auto st = notation::read_text(text, [&](notation::Reader& r) { get(r, h); });
        if (!st.ok()) state.SkipWithError(st.error().c_str());
        benchmark::DoNotOptimize(h.cells.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NotationRead)->Unit(benchmark::kMillisecond);

// The yardstick: the same numbers (the same shortest digits) as JSON.
nlohmann::json make_json() {
    Heights h = make_heights();
    nlohmann::json cells = nlohmann::json::array();
    // Going through the short text keeps the digits equal. Widening 0.1f directly to double would
    // make JSON print 0.10000000149011612.
    for (float c : h.cells) cells.push_back(std::strtod(notation::format_f32(c).c_str(), nullptr));
    return nlohmann::json{{"cells", std::move(cells)}};
}

void BM_JsonDump(benchmark::State& state) {
    nlohmann::json j = make_json();
    size_t bytes = 0;
    for (auto _ : state) {
        // The indent puts each number on its own line, and that whitespace counts in the bytes.
        std::string text = j.dump(4);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["bytes_written"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JsonDump)->Unit(benchmark::kMillisecond);

void BM_JsonParse(benchmark::State& state) {
    std::string text = make_json().dump(4);
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        // Converting to floats belongs to the timing, so that both readers end with a plain float
        // vector.
        std::vector<float> cells = j["cells"].get<std::vector<float>>();
        benchmark::DoNotOptimize(cells.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);

}  // namespace
