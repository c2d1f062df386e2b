/*
 * Turns an asset key into a shared colour image or normal map, decoded from an embedded file or
 * synthesised pixel by pixel. Both look-ups try the cache first, make the image outside the lock
 * on a miss, then store it. The kerb and run-off makers call back into the colour look-up for
 * their base texture, so requests nest. Preparing everything ahead fills the same cache from
 * worker threads, base textures first. A colour request that cannot be met yields a magenta image,
 * while a surface without a normal map yields null.
 */
#include "assets.hpp"

#include "embedded.hpp"
#include "num.hpp"
#include "sculpt.hpp"
#include "workers.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

namespace assets {

// Empty file names steer the code: without a colour file the image is synthesised in `color`, and
// without a normal file the row has no map of its own. `picker_rows` returns indices into this
// order. The array size is part of the type and must grow with each added row.
const std::array<Asset, 37> ASSETS = {{
    {"asphalt_dark", "Asphalt (dark)", 4.0f, 0, false, "asphalt_dark.jpg", "asphalt_dark_nm.jpg"},
    {"asphalt_grey", "Asphalt (grey)", 4.0f, 0, false, "asphalt_grey.jpg", "asphalt_grey_nm.jpg"},
    {"concrete", "Concrete", 2.5f, 0, false, "concrete.jpg", "concrete_nm.jpg"},
    {"grass", "Grass", 3.0f, 1, false, "grass.jpg", "grass_nm.jpg"},
    {"grass_lush", "Grass (lush)", 3.0f, 1, false, "grass_lush.jpg", "grass_lush_nm.jpg"},
    {"grass_bright", "Grass (bright)", 3.0f, 1, false, "grass_bright.jpg", "grass_bright_nm.jpg"},
    {"gravel", "Gravel (trap)", 2.0f, 1, false, "gravel.jpg", "gravel_nm.jpg"},
    {"gravel_grey", "Gravel (grey)", 2.0f, 1, false, "gravel_grey.jpg", "gravel_grey_nm.jpg"},
    {"sand", "Sand", 3.0f, 1, false, "sand.jpg", "sand_nm.jpg"},
    {"dirt", "Dirt", 3.0f, 1, false, "dirt.jpg", "dirt_nm.jpg"},
    {"forest_floor", "Forest floor", 4.0f, 1, false, "forest_floor.jpg", "forest_floor_nm.jpg"},
    {"rock", "Rock", 6.0f, 1, false, "rock.jpg", "rock_nm.jpg"},
    {"rock_layered", "Rock (layered)", 6.0f, 1, false, "rock_layered.jpg", "rock_layered_nm.jpg"},
    {"concrete_beige", "Concrete (beige)", 2.0f, 2, false, "concrete_beige.jpg", "concrete_beige_nm.jpg"},
    {"metal", "Galvanised steel", 2.0f, 2, false, "metal.jpg", "metal_nm.jpg"},
    {"steel_corrugated", "Corrugated steel", 2.0f, 2, false, "steel_corrugated.jpg",
     "steel_corrugated_nm.jpg"},
    {"rubber", "Rubber", 1.0f, 2, false, "rubber.jpg", "rubber_nm.jpg"},
    {"paint_white", "White paint", 2.0f, 2, false, "paint_white.jpg", "paint_white_nm.jpg"},
    {"bark_pine", "Bark (pine)", 1.0f, 3, false, "bark_pine.jpg", "bark_pine_nm.jpg"},
    {"bark_birch", "Bark (birch)", 1.0f, 3, false, "bark_birch.jpg", "bark_birch_nm.jpg"},
    {"foliage_broad", "Leaves", 1.0f, 4, true, "foliage_broad.png", {}},
    {"foliage_pine", "Needles", 1.0f, 4, true, "foliage_pine.png", {}},
    {"fence", "Catch fence", 2.0f, 2, true, "fence.png", {}},
    {"kerb_red", "Kerb red/white", 1.0f, 5, false, {}, {}},
    {"kerb_blue", "Kerb blue/white", 1.0f, 5, false, {}, {}},
    {"kerb_yellow", "Kerb yellow/black", 1.0f, 5, false, {}, {}},
    {"kerb_green", "Kerb green/white", 1.0f, 5, false, {}, {}},
    {"kerb_sausage", "Sausage kerb", 1.0f, 5, false, {}, {}},
    {"kerb_baguette", "Baguette kerb", 1.0f, 5, false, {}, {}},
    {"runoff_red", "Painted run-off (red/white)", 4.0f, 6, false, {}, {}},
    {"runoff_green", "Painted run-off (green)", 4.0f, 6, false, {}, {}},
    {"astroturf", "Astroturf", 2.0f, 6, false, {}, {}},
    {"white", "White", 1.0f, 2, false, {}, {}},
    {"macro", "Ground variation", 1.0f, 1, false, {}, {}},
    {"crowd", "Spectators", 4.0f, 2, true, {}, {}},
    {"billboard_blank", "Blank billboard", 1.0f, 2, false, {}, {}},
    {"lamp_glass", "Lamp glass", 1.0f, 2, false, {}, {}},
}};

namespace {

using Rgb = std::array<uint8_t, 3>;

// Decoded and synthesised textures: colour under "{key}#c", normal maps
// under "{key}#n". The lock is held only for a look-up or a store, never
// while an image is made (a kerb asks for "concrete" while being made).
struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, ImagePtr> map;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
Cache& cache() {
    static Cache c;
    return c;
}

// Null means not cached yet. The returned pointer shares ownership, so the image stays alive after
// the lock is released, even if its entry is replaced.
ImagePtr cached(const std::string& text) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    auto it = c.map.find(text);
    return it == c.map.end() ? nullptr : it->second;
}

// Two threads may miss the same name and both make the image. The later store replaces the entry,
// and the earlier caller keeps its own copy.
ImagePtr store(const std::string& text, Image img) {
    auto shared = std::make_shared<const Image>(std::move(img));
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.map[text] = shared;
    return shared;
}

Image magenta() {
    return Image::filled(4, 4, {255, 0, 255, 255});
}

Image from_file(std::string_view file) {
    const auto bytes = embedded::texture(file);
    return bytes ? decode(*bytes) : magenta();
}

// A channel value: clamped to 0..255 and truncated; NaN gives 0.
uint8_t chan(float v) {
    return num::sat<uint8_t>(v);
}

float clamp01(float v) {
    return num::clamp(v, 0.0f, 1.0f);
}

// The weights add up to 1, so the result runs from 0 for black to 1 for white. Alpha is ignored.
float lum(const uint8_t* p) {
    return (0.3f * float(p[0]) + 0.59f * float(p[1]) + 0.11f * float(p[2])) / 255.0f;
}

float vn(int32_t p, float a, float b) {
    return sculpt::value_noise(p, a, b);
}

// Rows are stored one after another, four bytes per pixel. There is no bounds check: callers keep
// x below the width and y below the height. The cast widens the product before it can wrap.
uint8_t* at(Image& img, uint32_t x, uint32_t y) {
    return &img.px[(size_t(y) * img.width + x) * 4];
}
const uint8_t* at(const Image& img, uint64_t x, uint64_t y) {
    return &img.px[(y * img.width + x) * 4];
}

// Starts fully transparent, which `crowd` relies on for the pixels around its figures.
Image blank(uint32_t w, uint32_t h) {
    return Image::filled(w, h, {0, 0, 0, 0});
}

struct Synth {
    std::string_view key;
    Rgb c1, c2;
    bool second = true;
};

}  // namespace

// The pointer refers to the static table, so it stays valid; an unknown key gives null.
const Asset* get(std::string_view key) {
    for (const Asset& a : ASSETS)
        if (a.key == key) return &a;
    return nullptr;
}

// An unknown key falls back to 3, so callers need no check of their own.
float tile_m(std::string_view key) {
    const Asset* a = get(key);
    return a ? a->tile_m : 3.0f;
}

// Rows follow the order of the requested categories, then table order within each. {5, 0} gives 23
// to 28 and then 0 to 2; a category listed twice repeats its rows.
std::vector<size_t> picker_rows(std::span<const uint8_t> categories) {
    std::vector<size_t> rows;
    for (uint8_t c : categories)
        for (size_t i = 0; i < ASSETS.size(); ++i)
            if (ASSETS[i].category == c) rows.push_back(i);
    return rows;
}

Image decode(std::span<const uint8_t> bytes) {
    // note: the built-in textures are our own, so only the codec's bound applies.
    if (auto img = codec::decode(bytes, codec::kMaxPixels)) return std::move(*img);
    return magenta();
}

ImagePtr color(std::string_view key) {
    const std::string text = std::string(key) + "#c";
    if (ImagePtr hit = cached(text)) return hit;

    static constexpr Synth kKerbs[] = {
        {"kerb_red", {200, 30, 30}, {235, 235, 235}},     {"kerb_blue", {30, 70, 190}, {235, 235, 235}},
        {"kerb_green", {40, 150, 60}, {235, 235, 235}},   {"kerb_yellow", {230, 190, 20}, {25, 25, 25}},
        {"kerb_sausage", {235, 195, 25}, {235, 195, 25}}, {"kerb_baguette", {235, 195, 25}, {30, 30, 30}},
    };
    Image img;
    const Asset* row = get(key);
    // A colour file in the table takes precedence over the synthesised branches below.
    if (row && !row->color.empty()) {
        img = from_file(row->color);
    } else if (key == "white") {
        img = Image::filled(4, 4, {240, 240, 240, 255});
    } else if (key == "lamp_glass") {
        img = Image::filled(4, 4, {255, 244, 214, 255});
    } else if (key == "macro") {
        img = macro_variation();
    } else if (key == "crowd") {
        img = crowd();
    } else if (key == "astroturf") {
        img = astroturf();
    } else if (key == "billboard_blank") {
        img = blank_billboard();
    } else if (key == "runoff_red") {
        img = runoff({190, 35, 35}, Rgb{228, 228, 225});
    } else if (key == "runoff_green") {
        // Without a second paint the lower half stays bare asphalt.
        img = runoff({40, 135, 65}, std::nullopt);
    } else {
        // Magenta stays unless a kerb key matches. It is stored like any other result, so an
        // unknown key is worked out only once.
        img = magenta();
        for (const Synth& k : kKerbs)
            if (k.key == key) img = kerb(k.c1, k.c2);
    }
    return store(text, std::move(img));
}

ImagePtr normal(std::string_view key) {
    // Some synthesised surfaces borrow the normal map of a real material. The cache name uses the
    // borrowed key, so all the kerbs share one image with "concrete".
    std::string_view own = key;
    if (key.starts_with("kerb_"))
        own = "concrete";
    else if (key.starts_with("runoff_"))
        own = "asphalt_dark";
    else if (key == "astroturf")
        own = "grass";
    const Asset* row = get(own);
    // Null tells the caller that there is no map, as for "fence" or an unknown key; it is not
    // cached.
    if (!row || row->normal.empty()) return nullptr;
    const std::string text = std::string(own) + "#n";
    if (ImagePtr hit = cached(text)) return hit;
    return store(text, from_file(row->normal));
}

void prepare_all() {
    struct Job {
        std::string_view key;
        bool normal;
    };
    // note: the decoded files first, the largest work; the kerbs and the
    // run-off read "concrete" and "asphalt_dark", so they come in a second
    // round, once those are cached.
    std::vector<Job> files, made, reading;
    for (const Asset& a : ASSETS) {
        if (!a.color.empty())
            files.push_back({a.key, false});
        else if (a.key.starts_with("kerb_") || a.key.starts_with("runoff_"))
            reading.push_back({a.key, false});
        else
            made.push_back({a.key, false});
        // Normal maps come straight from files and depend on no other texture, so they fit the
        // first round.
        if (!a.normal.empty()) files.push_back({a.key, true});
    }
    files.insert(files.end(), made.begin(), made.end());
    // The rounds only save work: a kerb that misses "concrete" would make it itself, but several
    // at once would repeat the decoding.
    for (const std::vector<Job>* round : {&files, &reading})
        workers::for_each(round->size(), workers::count(round->size()), [&](size_t i, size_t) {
            const Job& j = (*round)[i];
            if (j.normal)
                normal(j.key);
            else
                color(j.key);
        });
}

Image macro_variation() {
    Image img = blank(256, 256);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            // Across 256 pixels u and v span 8 units and 4u spans 32, the same numbers as passed
            // first to the noise.
            const float u = float(x) / 32.0f, v = float(y) / 32.0f;
            // Noise of 0 gives 232 and noise of 1 gives 255, so the variation only darkens
            // slightly.
            const uint8_t g = chan(232.0f + 23.0f * (0.6f * vn(8, u, v) + 0.4f * vn(32, 4.0f * u, 4.0f * v)));
            const uint8_t b = chan(float(g) * 0.97f);
            uint8_t* p = at(img, x, y);
            p[0] = g, p[1] = g, p[2] = b, p[3] = 255;
        }
    return img;
}

// Paints two colour bands of 256 rows each and takes the fine grain from the concrete texture.
Image kerb(const Rgb& c1, const Rgb& c2) {
    const ImagePtr concrete = color("concrete");
    const Image& con = *concrete;
    const uint32_t cw = con.width, ch = con.height;
    assert(cw > 0 && ch > 0);  // decoded and synthesised images are never empty
    const size_t n = size_t(cw) * ch;
    float sum = 0;
    uint32_t count = 0;
    // Every 97th pixel is enough for a mean: a 1024 by 1024 image gives 10811 samples.
    for (size_t i = 0; i < n; i += 97, ++count) sum += lum(&con.px[i * 4]);
    // note: a black or empty concrete image must not divide by zero.
    const float mean = count > 0 ? sum / float(count) : 0.0f;
    const float m = mean >= 0.001f ? mean : 0.001f;

    const float wear_col[3] = {150, 147, 140};
    Image img = blank(128, 512);
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 128; ++x) {
            // Brightness relative to the mean, so an average concrete pixel gives 1 and leaves the
            // paint unchanged. The remainders wrap the read for any image size: x = 127 on a width
            // of 256 reads column 125.
            const float v = lum(at(con, (3 * x) % cw, (2 * y) % ch)) / m;
            const int32_t yi = int32_t(y);
            // Rows to the nearest band boundary at 0, 256 or 512. Row 258 gives 2 and is shaded;
            // row 250 gives 6, past the 5-row fade. The signed copy keeps yi - 256 from wrapping.
            const int32_t d = std::min({yi, std::abs(yi - 256), 512 - yi});
            const float w_seam = 0.82f + 0.18f * num::ss(clamp01(float(d) / 5.0f));
            const float n1 = vn(8, float(x) / 64.0f, float(y) / 64.0f);
            const float n2 = vn(32, float(x) / 16.0f, float(y) / 16.0f);
            const float n3 = vn(32, float(x) / 8.0f, float(y) / 128.0f);
            // Mixed noise up to 0.6 leaves the paint intact; from 0.85 the wear is at its fullest.
            const float wear = 0.35f * num::ss(clamp01((0.8f * n1 + 0.2f * n2 - 0.6f) * 4.0f));
            // Distance to the nearer long side: columns 0 and 127 both give 0. The shading ends at
            // 0.14, about 18 pixels in.
            const float e = float(std::min(x, 127 - x)) / 128.0f;
            const float edge = 0.78f + 0.22f * num::ss(clamp01(e / 0.14f));
            // n3 varies 16 times more slowly along y than along x, which draws the grime into long
            // streaks.
            const float grime = 0.12f * num::ss(clamp01((n3 - 0.5f) / 0.3f));
            const Rgb& s = y < 256 ? c1 : c2;
            uint8_t* p = at(img, x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = chan((float(s[c]) * w_seam * (1.0f - wear) + wear * wear_col[c]) * v * edge *
                            (1.0f - grime));
            p[3] = 255;
        }
    return img;
}

Image runoff(const Rgb& p1, const std::optional<Rgb>& p2) {
    const ImagePtr asphalt = color("asphalt_dark");
    const Image& as = *asphalt;
    // note: 64-bit products; 32-bit ones wrap for images wider than 8 M
    // pixels and would index outside the image.
    const uint64_t aw = as.width, ah = as.height;
    assert(aw > 0 && ah > 0);
    float sum = 0;
    // Scatters 74 samples over the image. The last column is 7 * 73 = 511 of 512, so it stays
    // inside at any width; a 75th sample would give 518 and leave the row.
    for (uint64_t k = 0; k < 74; ++k) sum += lum(at(as, 7 * k * aw / 512, ((91 * k) % 512) * ah / 512));
    const float mean = sum / 74.0f;
    const float m = mean >= 0.001f ? mean : 0.001f;

    Image img = blank(512, 512);
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 512; ++x) {
            // Scales the asphalt to 512 by 512 by picking single pixels. Multiplying before
            // dividing keeps the fraction: on a width of 1024, x = 511 reads column 1022.
            const uint8_t* a = at(as, x * aw / 512, y * ah / 512);
            uint8_t* p = at(img, x, y);
            const std::optional<Rgb> paint = y < 256 ? std::optional<Rgb>(p1) : p2;
            if (!paint) {
                std::copy(a, a + 4, p);
                continue;
            }
            // The asphalt's grain shows through the paint at a fifth of its strength: an average
            // pixel gives 1, a black one 0.8.
            const float t = lum(a) * 0.2f / m + 0.8f;
            const float n1 = vn(8, float(x) / 64.0f, float(y) / 64.0f);
            const float n2 = vn(16, float(x) / 32.0f, float(y) / 32.0f);
            const float n3 = vn(64, float(x) / 8.0f, float(y) / 8.0f);
            // The share of bare asphalt, starting at mixed noise of 0.55 and reaching its full 0.3
            // at 0.9.
            const float v = 0.3f * num::ss(clamp01((0.5f * n1 + 0.3f * n2 + 0.2f * n3 - 0.55f) / 0.35f));
            for (int c = 0; c < 3; ++c) p[c] = chan((1.0f - v) * float((*paint)[c]) * t + v * float(a[c]));
            p[3] = 255;
        }
    return img;
}

Image astroturf() {
    Image img = blank(256, 256);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            // Columns 0, 1, 128 and 129 are darkened, a two-pixel seam every 128 pixels.
            const float s = (x % 128 == 0 || x % 128 == 1) ? 0.85f : 1.0f;
            const float fx = float(x), fy = float(y);
            const float l =
                (0.35f * (0.6f * vn(170, fx / 1.5f, fy / 1.5f) + 0.4f * vn(42, fx / 6.0f, fy / 6.0f)) +
                 0.78f) *
                s;
            uint8_t* p = at(img, x, y);
            p[0] = chan(48.0f * l), p[1] = chan(150.0f * l), p[2] = chan(62.0f * l), p[3] = 255;
        }
    return img;
}

Image crowd() {
    static constexpr Rgb kShirts[10] = {{200, 40, 40},  {40, 80, 190}, {230, 200, 40}, {235, 235, 235},
                                        {30, 30, 32},   {40, 150, 70}, {240, 120, 30}, {120, 60, 160},
                                        {90, 160, 220}, {180, 30, 90}};
    static constexpr Rgb kSkins[4] = {{232, 192, 160}, {204, 152, 112}, {150, 100, 70}, {96, 66, 48}};
    static constexpr Rgb kHairs[5] = {
        {40, 30, 20}, {96, 64, 32}, {204, 172, 92}, {18, 18, 18}, {150, 150, 150}};

    Image img = blank(512, 128);
    for (uint32_t i = 0; i < 8; ++i) {
        // Unsigned products wrap by definition, so the hash, and with it the picture, is the same
        // on every run.
        const uint32_t h = i * 0x9E3779B1u;
        // Each constant s draws a separate number from the slot's hash; the low 8 bits are dropped
        // before the remainders are taken.
        auto H = [h](uint32_t s) { return ((h ^ s) * 0x85EBCA77u) >> 8; };
        if (H(0x9E37) % 7 == 0) continue;
        const Rgb& shirt = kShirts[H(0x13C6E) % 10];
        const Rgb& skin = kSkins[(((h ^ 0x2A5u) * 631u) >> 8) % 4];
        const Rgb& hair = kHairs[H(0x278DC) % 5];
        // The centre lies 26 to 38 pixels into the 64-pixel slot. With shoulders at most 25 to
        // each side, a figure spans 1 to 63 and never reaches its neighbour.
        const float cx = float(64 * i + H(0x31713) % 13 + 26);
        const float u = float(H(0x3B54A) % 15);
        const float cy = u + 33.0f;
        for (uint32_t y = 0; y < 128; ++y)
            for (uint32_t x = 64 * i; x < 64 * i + 64; ++x) {
                const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                const float dx = px - cx, dy = py - cy;
                const Rgb* col = nullptr;
                // The head is a circle tested before the body, with hair above row u + 30. The
                // shirt starts below u + 55 and widens with a square root: 2.5 rows down its half
                // width is 12.5, from 10 rows on it is 25.
                if (std::sqrt(dx * dx + dy * dy) < 13.0f) {
                    col = py < u + 30.0f ? &hair : &skin;
                } else if (py > u + 55.0f &&
                           std::fabs(px - cx) < 25.0f * std::sqrt(std::min((py - u - 55.0f) / 10.0f, 1.0f))) {
                    col = &shirt;
                }
                // Pixels outside the figure keep alpha 0.
                if (!col) continue;
                uint8_t* p = at(img, x, y);
                p[0] = (*col)[0], p[1] = (*col)[1], p[2] = (*col)[2], p[3] = 255;
            }
    }
    return img;
}

Image blank_billboard() {
    Image img = blank(256, 128);
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            // A frame six pixels wide on all four sides: columns 0 to 5 and 250 to 255, rows 0 to
            // 5 and 122 to 127.
            const bool border = x < 6 || x >= 250 || y < 6 || y >= 122;
            // Inside the frame two pale tones alternate every 8 rows.
            const Rgb c = border ? Rgb{40, 44, 52} : y % 16 < 8 ? Rgb{236, 236, 230} : Rgb{226, 228, 222};
            uint8_t* p = at(img, x, y);
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    return img;
}

}  // namespace assets
