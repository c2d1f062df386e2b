// Decoding the built-in textures: our codec beside stb_image, the decoder it
// replaced, which is compiled here for the comparison only.
#include "embedded.hpp"
#include "image_codec.hpp"
#include "photo.hpp"

#include <benchmark/benchmark.h>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Copies the embedded file into a vector of its own, so the benchmarks do this once before timing.
// An unknown name gives an empty vector.
std::vector<uint8_t> texture(const std::string& name) {
    const auto bytes = embedded::texture(name);
    if (!bytes) return {};
    return {bytes->begin(), bytes->end()};
}

// Wraps stb_image so that it returns the same Image type as our codec. Its timings therefore
// include copying the pixels out and freeing the library's buffer. A failed decode gives an empty
// Image.
codec::Image stb_decode(const std::vector<uint8_t>& bytes) {
    int w = 0, h = 0, n = 0;
    // The final 4 asks for RGBA whatever the file holds; n receives the file's own channel count
    // and is not used.
    stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
    if (!px) return {};
    // The pixels must be copied before the free below. Widening to size_t first keeps the product
    // from overflowing int on large pictures.
    codec::Image img{uint32_t(w), uint32_t(h), {px, px + size_t(w) * size_t(h) * 4}};
    stbi_image_free(px);
    return img;
}

// A 1024² colour JPEG (4:2:0, quality 85), the kind most built-in textures are.
void BM_CodecDecodeJpeg1024(benchmark::State& state) {
    const auto bytes = texture("asphalt_dark.jpg");
    for (auto _ : state) benchmark::DoNotOptimize(codec::decode(bytes, codec::kMaxPixels));
    // The rate counts compressed bytes, not pixels, so it compares decoders on the same file but
    // not one file with another.
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_CodecDecodeJpeg1024)->Unit(benchmark::kMillisecond);

// Same file and same byte count as the benchmark above, so the two rates compare directly.
void BM_CodecDecodeJpeg1024Stb(benchmark::State& state) {
    const auto bytes = texture("asphalt_dark.jpg");
    for (auto _ : state) benchmark::DoNotOptimize(stb_decode(bytes));
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_CodecDecodeJpeg1024Stb)->Unit(benchmark::kMillisecond);

// A 1024² RGBA cut-out PNG.
void BM_CodecDecodePng1024(benchmark::State& state) {
    const auto bytes = texture("foliage_broad.png");
    for (auto _ : state) benchmark::DoNotOptimize(codec::decode(bytes, codec::kMaxPixels));
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_CodecDecodePng1024)->Unit(benchmark::kMillisecond);

void BM_CodecDecodePng1024Stb(benchmark::State& state) {
    const auto bytes = texture("foliage_broad.png");
    for (auto _ : state) benchmark::DoNotOptimize(stb_decode(bytes));
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_CodecDecodePng1024Stb)->Unit(benchmark::kMillisecond);

// The pieces of packing a 4096² photo-like PNG (see BM_ImagesPack4096Png):
// decoding it, and encoding the 2048² picture it shrinks to.
void BM_CodecDecodePng4096Photo(benchmark::State& state) {
    // The input comes from our own encoder and is made once, outside the timed loop.
    const auto bytes = codec::encode_png(bench::photo_like(4096));
    for (auto _ : state) benchmark::DoNotOptimize(codec::decode(bytes, codec::kMaxPixels));
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_CodecDecodePng4096Photo)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CodecEncodePng2048Photo(benchmark::State& state) {
    const codec::Image img = bench::photo_like(2048);
    size_t bytes = 0;
    for (auto _ : state) bytes = codec::encode_png(img).size();
    // Here the rate counts the raw pixels going in, unlike the decoders' rates, which count PNG
    // bytes.
    state.SetBytesProcessed(state.iterations() * int64_t(img.px.size()));
    state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_CodecEncodePng2048Photo)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every built-in texture file through both decoders once; the counters say
// how far our pixels are from stb_image's (largest channel difference, and
// how many channel values differ at all).
void BM_CodecBuiltInTexturesAgainstStb(benchmark::State& state) {
    // PNG and JPEG are tallied apart: PNG is lossless, so decoders should agree exactly, while
    // JPEG decoders may round differently.
    int worst_png = 0, worst_jpeg = 0;
    size_t differing = 0, values = 0, files = 0;
    for (auto _ : state) {
        for (const embedded::File& f : embedded::textures()) {
            const std::string name(f.name);
            const bool png = name.ends_with(".png");
            // stb_image is built above with only these two formats, so other files are passed over
            // and not counted.
            if (!png && !name.ends_with(".jpg")) continue;
            const auto bytes = texture(name);
            const auto ours = codec::decode(bytes, codec::kMaxPixels);
            const codec::Image theirs = stb_decode(bytes);
            // The loop below indexes both buffers with one i, so their sizes must match. This also
            // catches a file that only stb_image fails on, as its buffer is then empty.
            if (!ours || ours->px.size() != theirs.px.size()) {
                state.SkipWithError(("decoders disagree on " + name).c_str());
                return;
            }
            int& worst = png ? worst_png : worst_jpeg;
            for (size_t i = 0; i < ours->px.size(); ++i) {
                // The subtraction is signed: 3 against 250 gives -247, which counts as a
                // difference of 247.
                const int d = std::abs(int(ours->px[i]) - int(theirs.px[i]));
                worst = std::max(worst, d);
                differing += d != 0;
            }
            values += ours->px.size();
            ++files;
        }
    }
    state.counters["files"] = double(files);
    state.counters["max_diff_png"] = worst_png;
    state.counters["max_diff_jpeg"] = worst_jpeg;
    // A share of channel values, not of pixels: 50 differing out of 1000 gives 5.0. With nothing
    // compared it stays 0 instead of dividing by zero.
    state.counters["differing_pct"] = values ? 100.0 * double(differing) / double(values) : 0.0;
}
// The tallies add up over passes, so a single pass is fixed to keep the file count true.
BENCHMARK(BM_CodecBuiltInTexturesAgainstStb)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
