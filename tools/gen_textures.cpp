// Texture generator: writes the built-in assets' image files (colour JPEGs,
// their normal maps and the RGBA cut-outs) into one directory. Run by the
// build; every image is deterministic and tiles seamlessly over its side.
//
// Normal maps hold the surface normal in the pixel frame (x right, y down,
// z out of the image): (R, G, B) = 128 + 127 · n.
#include "image_codec.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Side of each image in pixels. It has to stay even, because run() averages 2 × 2 blocks for the
// normal map, and a multiple of 64, because fence() repeats every 64 pixels. Noise with 512 cells
// gives one lattice cell per 2 pixels here.
constexpr uint32_t kSide = 1024;
constexpr float kTau = 6.2831853f;

// Mixes the three inputs with odd multipliers, then alternates shifts and multiplies so that high
// bits reach the low ones. Unsigned overflow wraps by definition, so the result is the same on
// every platform.
uint32_t hash(uint32_t a, uint32_t b, uint32_t seed) {
    uint32_t h = a * 0x8DA6B343u ^ b * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    return h ^ (h >> 15);
}
float hash01(uint32_t a, uint32_t b, uint32_t seed) {
    // Only the top 24 bits are kept, which a float holds exactly, so the result lies in [0, 1) and
    // cannot round up to 1.
    return float(hash(a, b, seed) >> 8) / 16777216.0f;
}

// Tileable value noise over the unit square with nx × ny lattice cells
// (smoothstep-interpolated hashes of the wrapped lattice points).
float noise2(int nx, int ny, float u, float v, uint32_t seed = 0) {
    const float x = u * float(nx), y = v * float(ny);
    const float fx = std::floor(x), fy = std::floor(y);
    const int i = int(fx), j = int(fy);
    auto at = [&](int a, int b) {
        // The double modulo also wraps negative indices. With nx = 4 and u = 0.999, x is 3.996, so
        // the right neighbour 4 wraps to 0 and the noise meets itself at the seam.
        return hash01(uint32_t((a % nx + nx) % nx), uint32_t((b % ny + ny) % ny), seed);
    };
    const float tx = x - fx, ty = y - fy;
    // Smoothstep has zero slope at both ends, so the interpolation shows no creases along the
    // lattice lines.
    const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const float a = at(i, j) + (at(i + 1, j) - at(i, j)) * sx;
    const float b = at(i, j + 1) + (at(i + 1, j + 1) - at(i, j + 1)) * sx;
    return a + (b - a) * sy;
}
float noise(int cells, float u, float v, uint32_t seed = 0) {
    return noise2(cells, cells, u, v, seed);
}

// Fractal sum of `oct` octaves from `cells` upwards, 0..1.
float fbm(int cells, int oct, float u, float v, uint32_t seed = 0) {
    // Each octave doubles the cells and halves the amplitude. Cell counts stay whole, so every
    // octave tiles, and the 13-step seed offset keeps the octaves from sharing lattice values.
    // Four octaves weigh 1 + 0.5 + 0.25 + 0.125 = 1.875, which the final division removes. At
    // least one octave is needed, or this becomes 0 / 0.
    float sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < oct; ++o, cells *= 2, amp *= 0.5f) {
        sum += amp * noise(cells, u, v, seed + uint32_t(o) * 13);
        norm += amp;
    }
    return sum / norm;
}

// Cellular noise over the unit square with n × m jittered cells: nearest and
// second-nearest distance (in cell units) and the nearest cell's id.
struct Cell {
    // f2 - f1 is zero on the border between two cells and grows inwards; the shaders scale and
    // clamp it to draw cracks and stone edges.
    float f1, f2;
    uint32_t id;
};
// Searches the 3 × 3 cells around the sample, each holding one jittered point. Distances are
// measured in cell units, so with n ≠ m a round threshold on f1 becomes an ellipse in the image.
Cell worley(int n, int m, float u, float v, uint32_t seed) {
    const float x = u * float(n), y = v * float(m);
    const int ci = int(std::floor(x)), cj = int(std::floor(y));
    // The start value 9 exceeds any distance within the 3 × 3 block (at most about 2.83), so the
    // first points found always replace it.
    Cell c{9, 9, 0};
    for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di) {
            const int i = ci + di, j = cj + dj;
            // Hashes use the wrapped indices, while the point's position below uses the unwrapped
            // ones. A cell beyond the edge thus repeats the jitter and id of its opposite twin yet
            // lies at the right distance.
            const uint32_t wi = uint32_t((i % n + n) % n), wj = uint32_t((j % m + m) % m);
            const float px = float(i) + hash01(wi, wj, seed), py = float(j) + hash01(wi, wj, seed + 1);
            const float d = std::hypot(px - x, py - y);
            if (d < c.f1) {
                // The old nearest distance must move to f2 before f1 is overwritten; the comma
                // operators guarantee that order.
                c.f2 = c.f1, c.f1 = d, c.id = hash(wi, wj, seed + 2);
            } else if (d < c.f2) {
                c.f2 = d;
            }
        }
    return c;
}

// One shaded sample: colour and alpha on a 0..255 scale, not yet clamped, plus a surface height h.
// Only height differences matter to the normal map, so h may be negative.
struct Px {
    float r = 0, g = 0, b = 0, a = 255, h = 0;
};
using Shader = std::function<Px(uint32_t x, uint32_t y, float u, float v)>;

// Blends colour and height alike, but the result is always opaque. t is not clamped, so callers
// keep it within 0..1.
Px mix(Px a, Px b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 255, a.h + (b.h - a.h) * t};
}
// k scales the colour only; h is stored unchanged.
Px tint(float r, float g, float b, float k, float h) {
    return {r * k, g * k, b * k, 255, h};
}

uint8_t byte(float v) {
    // The clamp comes first because converting an out-of-range float to uint8_t is undefined. The
    // fraction is cut off, not rounded.
    return uint8_t(std::clamp(v, 0.0f, 255.0f));
}

struct Job {
    std::string name;
    bool cutout;     // RGBA PNG, else colour JPEG plus normal map
    float strength;  // normal-map height scale
    Shader shade;
};

// An empty buffer counts as failure and leaves any existing file alone. The file is closed even
// after a short write, and the result of fclose counts because buffered data may fail only then.
bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Shades every pixel once, collecting colour and height together, then writes either one PNG or a
// JPEG and its normal map. Returns false as soon as a write fails.
bool run(const Job& job, const std::string& dir) {
    codec::Image img{kSide, kSide, std::vector<uint8_t>(size_t(kSide) * kSide * 4)};
    std::vector<float> height(size_t(kSide) * kSide);
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            // Samples at pixel centres, so u and v run from 0.5 / 1024 to 1023.5 / 1024 and the
            // step across the seam equals the step inside the image.
            const Px p = job.shade(x, y, (float(x) + 0.5f) / kSide, (float(y) + 0.5f) / kSide);
            uint8_t* o = &img.px[(size_t(y) * kSide + x) * 4];
            o[0] = byte(p.r), o[1] = byte(p.g), o[2] = byte(p.b), o[3] = byte(p.a);
            height[size_t(y) * kSide + x] = p.h;
        }
    if (job.cutout) {
        // note: transparent pixels take the mean covered colour so filtering
        // and mip maps do not bleed black into the cut-out edges.
        uint64_t sum[3] = {0, 0, 0}, count = 0;
        for (size_t i = 0; i < img.px.size(); i += 4)
            if (img.px[i + 3] >= 128)
                sum[0] += img.px[i], sum[1] += img.px[i + 1], sum[2] += img.px[i + 2], ++count;
        // Only the colour of pixels below alpha 128 is replaced; their alpha stays. With no
        // covered pixel the colour is black, which avoids a division by zero.
        for (size_t i = 0; i < img.px.size(); i += 4)
            if (img.px[i + 3] < 128)
                for (int c = 0; c < 3; ++c) img.px[i + c] = uint8_t(count ? sum[c] / count : 0);
        return write(dir + "/" + job.name + ".png", codec::encode_png(img));
    }
    if (!write(dir + "/" + job.name + ".jpg", codec::encode_jpeg(img, 85))) return false;

    // The normal map has half the side of the colour image. Averaging each 2 × 2 block of heights
    // first softens single-pixel noise that would otherwise give harsh slopes.
    constexpr uint32_t n = kSide / 2;
    std::vector<float> h2(size_t(n) * n);
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            const size_t i = size_t(2 * y) * kSide + 2 * x;
            h2[size_t(y) * n + x] =
                0.25f * (height[i] + height[i + 1] + height[i + kSide] + height[i + kSide + 1]);
        }
    codec::Image nm{n, n, std::vector<uint8_t>(size_t(n) * n * 4)};
    // Wraps at the edges so that the slopes match across the seam. Callers write x + n - 1 for the
    // left neighbour, because x - 1 would underflow at x = 0; there it gives 511.
    auto H = [&](uint32_t x, uint32_t y) { return h2[size_t(y % n) * n + x % n]; };
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            // Central differences give the slope per normal-map texel, so changing the map's size
            // also changes the apparent relief. A height difference of 0.2 at strength 2.5 gives
            // hx = 0.25.
            const float hx = (H(x + 1, y) - H(x + n - 1, y)) * 0.5f * job.strength;
            const float hy = (H(x, y + 1) - H(x, y + n - 1)) * 0.5f * job.strength;
            const float len = std::sqrt(hx * hx + hy * hy + 1.0f);
            uint8_t* o = &nm.px[(size_t(y) * n + x) * 4];
            // The normal is (-hx, -hy, 1) / len, pointing away from rising ground. For hx = 0.25
            // and hy = 0, len is about 1.031, which gives red 97, green 128 and blue 251.
            o[0] = byte(128.0f - 127.0f * hx / len);
            o[1] = byte(128.0f - 127.0f * hy / len);
            o[2] = byte(128.0f + 127.0f / len);
            o[3] = 255;
        }
    // note: above quality 90 the encoder keeps full-resolution chroma; subsampled
    // chroma smears the red and green of a normal map and opens seams at the edges.
    return write(dir + "/" + job.name + "_nm.jpg", codec::encode_jpeg(nm, 91));
}

// Road and ground surfaces --------------------------------------------------

Shader asphalt(float base, uint32_t seed) {
    // The shader factories capture their parameters by value, since the returned lambda runs long
    // after the factory call has ended.
    return [=](uint32_t x, uint32_t y, float u, float v) {
        const float grain = noise(512, u, v, seed + 50);
        // 256 cells over 1024 pixels make cells of 4 pixels, the same grid that x / 4 and y / 4
        // index below for the stone brightness.
        const float stone = worley(256, 256, u, v, seed).f1;
        const float blot = fbm(4, 4, u, v, seed);
        const float agg = stone < 0.35f ? 1.0f : 0.0f;
        float l = base * (0.8f + 0.4f * blot) + 28.0f * (grain - 0.5f) +
                  18.0f * agg * hash01(x / 4, y / 4, seed + 5);
        // l already carries the full brightness, hence k = 1; the factor 1.02 adds a faint blue
        // cast.
        return tint(l, l, l * 1.02f, 1.0f, 0.35f * agg + 0.1f * grain + 0.5f * blot);
    };
}

Shader concrete(float r, float g, float b, uint32_t seed) {
    return [=](uint32_t x, uint32_t y, float u, float v) {
        const float blot = fbm(4, 5, u, v, seed);
        // Hashing the pixel coordinates directly makes about 1.5 % of pixels pores, which are
        // darkened to 70 % and sunk by 0.5 in height.
        const float pore = hash01(x, y, seed) < 0.015f ? 0.7f : 1.0f;
        const float k = (0.85f + 0.25f * blot + 0.06f * (noise(512, u, v, seed + 50) - 0.5f)) * pore;
        return tint(r, g, b, k, blot * 0.6f + (pore < 1 ? -0.5f : 0.0f));
    };
}

Shader grass(float r, float g, float b, uint32_t seed) {
    return [=](uint32_t, uint32_t, float u, float v) {
        const float clump = fbm(8, 3, u, v, seed);
        // Cells of 4 by about 21 pixels stretch the noise into upright blades. The offset bends
        // them by up to about 4 pixels and can push u past 1, which noise2 wraps; the offset
        // itself tiles, so the seam holds.
        const float blade = noise2(256, 48, u + 0.004f * noise(16, u, v, seed), v, seed + 3);
        const float fine = noise(512, u, v, seed + 50);
        const float k = 0.65f + 0.35f * clump + 0.35f * (blade - 0.5f) + 0.1f * (fine - 0.5f);
        Px p = tint(r, g, b, k, blade * 0.7f + clump * 0.3f);
        const float dry = fbm(4, 3, u, v, seed + 9);
        // Dry patches fade in above 0.62: at 0.72 the blend is 0.3, and it stops at 0.5 so that
        // green still shows. Passing p.h keeps the height unchanged.
        if (dry > 0.62f) p = mix(p, tint(150, 140, 80, k, p.h), std::min((dry - 0.62f) * 3.0f, 0.5f));
        return p;
    };
}

Shader pebbles(int cells, Px lo, Px hi, float spread, uint32_t seed) {
    return [=](uint32_t, uint32_t, float u, float v) {
        const Cell c = worley(cells, cells, u, v, seed);
        // Zero on the border between two stones, and 1 once f2 - f1 reaches 0.25.
        const float edge = std::clamp((c.f2 - c.f1) * 4.0f, 0.0f, 1.0f);
        const float t = float(c.id >> 8) / 16777216.0f;
        Px p = mix(lo, hi, t);
        // With spread 0.35 each stone gets a brightness from 0.825 to 1.175, taken from its id so
        // that it is uniform over the stone. The gaps darken to 45 %.
        const float k = (1.0f - spread * 0.5f + spread * hash01(c.id, 1, seed)) * (0.45f + 0.55f * edge) +
                        0.08f * (noise(512, u, v, seed + 50) - 0.5f);
        // Replaces the height from mix() with a dome: zero in the gaps and highest near the
        // stone's own point.
        p = tint(p.r, p.g, p.b, k, edge * (1.0f - c.f1 * 0.5f));
        return p;
    };
}

Shader sand(uint32_t seed) {
    return [=](uint32_t, uint32_t, float u, float v) {
        // Eight whole waves fit along v and the phase shift comes from tiling noise, so the
        // ripples meet at the seam. A fractional count would break them.
        const float ripple = std::sin(kTau * (8.0f * v + 0.6f * noise(4, u, v, seed)));
        const float grain = noise(512, u, v, seed + 50);
        const float blot = fbm(4, 4, u, v, seed + 1);
        const float k = 0.9f + 0.08f * ripple + 0.12f * (grain - 0.5f) + 0.1f * (blot - 0.5f);
        return tint(206, 184, 140, k, 0.5f * ripple + 0.2f * grain);
    };
}

Shader dirt(float r, float g, float b, uint32_t seed, bool litter) {
    return [=](uint32_t, uint32_t, float u, float v) {
        const float blot = fbm(4, 5, u, v, seed);
        const float grain = noise(512, u, v, seed + 50);
        Px p = tint(r, g, b, 0.75f + 0.45f * blot + 0.12f * (grain - 0.5f), blot);
        const Cell c = worley(litter ? 48 : 96, litter ? 48 : 96, u, v, seed + 4);
        if (litter) {
            // leaves and needles lying on the ground
            const float t = hash01(c.id, 3, seed);
            if (c.f1 < 0.42f && t < 0.7f) {
                const Px leaf = t < 0.25f  ? tint(120, 70, 30, 1, 0.8f)
                                : t < 0.5f ? tint(90, 60, 30, 1, 0.8f)
                                           : tint(70, 62, 35, 1, 0.7f);
                // Opacity grows from 0 at the rim (f1 = 0.42) to 0.8 at f1 = 0.295. The blend also
                // moves the height towards the leaf's.
                p = mix(p, leaf, 0.8f * std::clamp((0.42f - c.f1) * 8.0f, 0.0f, 1.0f));
            }
        } else if (c.f1 < 0.18f && hash01(c.id, 2, seed) < 0.4f) {
            // Without litter, 40 % of the cells get a small stone with a hard rim, about 2 pixels
            // in radius, that also stands out in height.
            p = mix(p, tint(128, 118, 104, 1, 1.0f), 0.7f);
        }
        return p;
    };
}

Shader rock(bool layered, uint32_t seed) {
    return [=](uint32_t, uint32_t, float u, float v) {
        const float base = fbm(4, 6, u, v, seed);
        const float grain = noise(512, u, v, seed + 50);
        float h = base, k;
        if (layered) {
            // Six whole sine periods along v, bent by tiling noise, form the strata and still
            // close at the seam.
            const float band = std::sin(kTau * (6.0f * v + 0.8f * fbm(2, 3, u, v, seed + 2)));
            h = 0.5f * base + 0.5f * (band * 0.5f + 0.5f);
            k = 0.7f + 0.35f * h;
            Px p = tint(150, 132, 112, k + 0.08f * (grain - 0.5f), h);
            return p;
        }
        const Cell c = worley(6, 6, u, v, seed + 3);
        // Cracks follow the cell borders and end where f2 - f1 reaches 0.1. Below, they keep 40 %
        // of the height and 55 % of the brightness.
        const float crack = std::clamp((c.f2 - c.f1) * 10.0f, 0.0f, 1.0f);
        h = base * (0.4f + 0.6f * crack);
        k = (0.6f + 0.5f * base) * (0.55f + 0.45f * crack) + 0.1f * (grain - 0.5f);
        return tint(128, 126, 122, k, h);
    };
}

// Structures ---------------------------------------------------------------------

Shader metal(uint32_t seed) {
    return [=](uint32_t, uint32_t, float u, float v) {
        const Cell c = worley(24, 24, u, v, seed);  // zinc spangles
        const float sp = hash01(c.id, 0, seed);
        const float k = 0.82f + 0.16f * sp + 0.08f * (fbm(8, 3, u, v, seed) - 0.5f) +
                        0.04f * (noise(512, u, v, seed + 50) - 0.5f);
        // The height is constant within a spangle, so normals tilt only where two spangles meet.
        return tint(168, 172, 176, k, 0.1f * sp);
    };
}

Shader corrugated(uint32_t seed) {
    return [=](uint32_t, uint32_t, float u, float v) {
        // Sixteen whole waves across u, each 32 texels in the normal map. At the job's strength of
        // 12 the steepest flank has a slope of about 1.17, near 50 degrees.
        const float w = std::sin(kTau * 16.0f * u);
        const float k = 0.78f + 0.14f * w + 0.1f * (fbm(4, 4, u, v, seed) - 0.5f) +
                        0.03f * (noise(512, u, v, seed + 50) - 0.5f);
        return tint(150, 160, 168, k, 0.5f + 0.5f * w);
    };
}

Shader rubber(uint32_t seed) {
    return [=](uint32_t, uint32_t, float u, float v) {
        const float k =
            1.0f + 0.25f * (fbm(16, 3, u, v, seed) - 0.5f) + 0.3f * (noise(512, u, v, seed + 50) - 0.5f);
        return tint(34, 34, 36, k, fbm(64, 2, u, v, seed));
    };
}

Shader paint(uint32_t seed) {
    return [=](uint32_t, uint32_t, float u, float v) {
        const float k =
            0.95f + 0.06f * (fbm(4, 4, u, v, seed) - 0.5f) + 0.04f * (noise(512, u, v, seed + 50) - 0.5f);
        return tint(240, 240, 236, k, 0.3f * noise(512, u, v, seed + 50));
    };
}

// Bark -------------------------------------------------------------------------------

Shader bark_pine(uint32_t seed) {
    return [=](uint32_t, uint32_t, float u, float v) {
        const Cell c = worley(8, 4, u, v, seed);  // plates taller than wide
        // Reaches 1 where f2 - f1 is 0.2, leaving flat plates with grooves between them; the same
        // value serves as the height.
        const float crack = std::clamp((c.f2 - c.f1) * 5.0f, 0.0f, 1.0f);
        const float t = hash01(c.id, 0, seed);
        const float k = (0.6f + 0.5f * t) * (0.3f + 0.7f * crack) +
                        0.1f * (noise(512, u, v, seed + 50) - 0.5f) +
                        0.1f * (noise2(64, 16, u, v, seed) - 0.5f);
        return tint(120, 78, 52, k, crack);
    };
}

Shader bark_birch(uint32_t seed) {
    return [=](uint32_t, uint32_t, float u, float v) {
        const float blot = fbm(4, 4, u, v, seed);
        Px p = tint(228, 224, 214, 0.9f + 0.1f * blot + 0.05f * (noise(512, u, v, seed + 50) - 0.5f), 0.8f);
        const Cell c = worley(6, 40, u, v, seed + 1);  // lenticels: short dark dashes across the trunk
        // Cells are about 171 × 26 pixels, so the 0.3 radius gives dashes of roughly 51 × 8 pixels
        // to each side of the centre. The blend also lowers the height from 0.8 to 0.26.
        if (c.f1 < 0.3f && hash01(c.id, 1, seed) < 0.55f) p = mix(p, tint(46, 40, 36, 1, 0.2f), 0.9f);
        if (noise(8, u, v, seed + 7) > 0.78f) p = mix(p, tint(60, 56, 50, 1, 0.3f), 0.6f);
        return p;
    };
}

// Cut-outs ---------------------------------------------------------------------------

// A 2 × 2 atlas of leaf clusters, each standing on the bottom edge of its
// cell: a stem rises from the middle of the bottom edge into a crown that
// widens upwards. Drawn once, then read per pixel.
Shader foliage(bool needles, uint32_t seed) {
    // Starts fully transparent. The pixels are shared because std::function copies its target:
    // each copy then refers to the same atlas instead of duplicating some 20 MB.
    auto img = std::make_shared<std::vector<Px>>(size_t(kSide) * kSide, Px{0, 0, 0, 0, 0});
    constexpr int kCell = int(kSide / 2);
    // Maps cell coordinates in 0..1 to the atlas, with bit 0 of the cell as column and bit 1 as
    // row. Leaves near the base can reach past the bottom edge (0.97 + 0.05) and are cut there, so
    // they do not enter the cell below.
    auto put = [&](int cell, float cu, float cv, Px p) {
        const int x = int(cu * kCell), y = int(cv * kCell);
        if (x < 0 || y < 0 || x >= kCell || y >= kCell) return;
        (*img)[size_t(y + (cell >> 1) * kCell) * kSide + size_t(x + (cell & 1) * kCell)] = p;
    };
    for (int cell = 0; cell < 4; ++cell) {
        // The stem, 7 pixels wide over the lower half, is drawn first so that leaves cover it.
        for (int y = kCell / 2; y < kCell; ++y)
            for (int dx = -3; dx <= 3; ++dx)
                put(cell, 0.5f + float(dx) / kCell, float(y) / kCell, {70, 52, 34, 255, 0});
        const int count = needles ? 1400 : 320;
        for (int i = 0; i < count; ++i) {
            // The step of 4099 exceeds the largest leaf count, 1400, so no two cells share a seed
            // and all four clusters differ.
            const uint32_t s = seed + uint32_t(cell) * 4099 + uint32_t(i);
            const float t = hash01(s, 1, 7);
            // The square root crowds leaves towards the top: t = 0.25 already gives 0.545, so only
            // a quarter of them lie below that height.
            const float yy = 0.97f - 0.85f * std::sqrt(t);  // distance from the top of the cell
            // Half width of the crown: 0.06 at the base, widest at 0.42 near yy = 0.43, then
            // narrowing to about 0.35 at the top.
            const float half = 0.06f + 0.36f * std::sin(std::min(1.0f, (0.97f - yy) / 0.75f) * 2.2f);
            const float xx = 0.5f + (hash01(s, 2, 7) * 2.0f - 1.0f) * half;
            // Needles point outwards from the stem, left or right, within 0.8 radians of
            // horizontal; broad leaves take any direction.
            const float ang = needles ? (xx < 0.5f ? kTau * 0.5f : 0.0f) + (hash01(s, 3, 7) - 0.5f) * 1.6f
                                      : hash01(s, 3, 7) * kTau;
            const float len = needles ? 0.055f : 0.05f, wid = needles ? 0.004f : 0.022f;
            const float shade = 0.7f + 0.5f * hash01(s, 4, 7);
            const float ca = std::cos(ang), sa = std::sin(ang);
            // Half side of the box scanned around the leaf, in pixels; the extra 2 cover the
            // truncation of the length and the centre.
            const int r = int(len * kCell) + 2;
            const int px = int(xx * kCell), py = int(yy * kCell);
            for (int y = py - r; y <= py + r; ++y)
                for (int x = px - r; x <= px + r; ++x) {
                    const float dx = (float(x) + 0.5f) / kCell - xx, dy = (float(y) + 0.5f) / kCell - yy;
                    // Rotates the offset into the leaf's frame: a runs along it, b across it.
                    const float a = dx * ca + dy * sa, b = -dx * sa + dy * ca;
                    // A needle is a thin rectangle starting at its anchor, a broad leaf an ellipse
                    // centred on it. Hits overwrite what is there, so later leaves lie on top.
                    const bool hit = needles ? (a > 0 && a < len && std::fabs(b) < wid)
                                             : (a / len) * (a / len) + (b / wid) * (b / wid) < 1.0f;
                    if (!hit) continue;
                    const float k = shade * (needles ? 1.0f : 0.85f + 0.15f * (1.0f - std::fabs(b) / wid));
                    put(cell, (float(x) + 0.5f) / kCell, (float(y) + 0.5f) / kCell,
                        needles ? Px{46 * k, 82 * k, 40 * k, 255, 0} : Px{62 * k, 112 * k, 38 * k, 255, 0});
                }
        }
    }
    // The captured pointer keeps the atlas alive for as long as the shader exists.
    return [img](uint32_t x, uint32_t y, float, float) { return (*img)[size_t(y) * kSide + x]; };
}

// Diamond wire mesh on a transparent ground: 16 meshes across the tile.
Shader fence() {
    return [](uint32_t x, uint32_t y, float, float) {
        const int period = 64;
        // The two diagonals, x + y and x - y, modulo the mesh size. Adding kSide avoids unsigned
        // underflow and changes nothing, as it is a multiple of 64: x = 0, y = 10 gives 1014 % 64
        // = 54, which is -10 modulo 64.
        const int a = int((x + y) % period), b = int((x + kSide - y % kSide) % period);
        const bool wire = a < 3 || b < 3;
        if (!wire) return Px{150, 152, 150, 0, 0};
        // The strand is three steps wide; its middle step is brighter, which makes the wire look
        // round.
        const float k = (a == 1 || b == 1) ? 1.0f : 0.8f;
        return Px{165 * k, 168 * k, 166 * k, 255, 0};
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_textures OUTPUT_DIR\n");
        return 2;
    }
    // The directory must already exist, because fopen does not create it.
    const std::string dir = argv[1];
    // Names become file names and must be unique, as workers write at the same time. Building this
    // table also draws both foliage atlases on the main thread, before any worker starts.
    const std::vector<Job> jobs = {
        {"asphalt_dark", false, 2.5f, asphalt(62, 1)},
        {"asphalt_grey", false, 2.5f, asphalt(98, 2)},
        {"concrete", false, 4, concrete(168, 166, 160, 3)},
        {"grass", false, 3, grass(78, 112, 48, 4)},
        {"grass_lush", false, 3, grass(52, 110, 40, 5)},
        {"grass_bright", false, 3, grass(96, 150, 56, 6)},
        {"gravel", false, 4, pebbles(64, tint(168, 150, 118, 1, 0), tint(206, 192, 160, 1, 0), 0.35f, 7)},
        {"gravel_grey", false, 4,
         pebbles(64, tint(118, 118, 116, 1, 0), tint(176, 174, 170, 1, 0), 0.35f, 8)},
        {"sand", false, 5, sand(9)},
        {"dirt", false, 8, dirt(118, 90, 64, 10, false)},
        {"forest_floor", false, 8, dirt(76, 60, 42, 11, true)},
        {"rock", false, 12, rock(false, 12)},
        {"rock_layered", false, 12, rock(true, 13)},
        {"concrete_beige", false, 4, concrete(196, 182, 156, 14)},
        {"metal", false, 2, metal(15)},
        {"steel_corrugated", false, 12, corrugated(16)},
        {"rubber", false, 3, rubber(17)},
        {"paint_white", false, 2, paint(18)},
        {"bark_pine", false, 14, bark_pine(19)},
        {"bark_birch", false, 6, bark_birch(20)},
        {"foliage_broad", true, 0, foliage(false, 21)},
        {"foliage_pine", true, 0, foliage(true, 22)},
        {"fence", true, 0, fence()},
    };
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    // hardware_concurrency() may return 0 when the count is unknown, so at least one worker is
    // forced; the upper limit is three.
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 3u);
    for (unsigned t = 0; t < n; ++t)
        threads.emplace_back([&] {
            // The atomic increment hands each index to exactly one worker. A failed job is
            // reported and recorded, but the remaining jobs still run.
            for (size_t i; (i = next++) < jobs.size();)
                if (!run(jobs[i], dir)) {
                    std::fprintf(stderr, "gen_textures: could not write %s\n", jobs[i].name.c_str());
                    ok = false;
                }
        });
    // The workers hold references to jobs, dir, next and ok, so they must finish before main
    // returns; destroying an unjoined thread would also terminate the program.
    for (auto& t : threads) t.join();
    return ok ? 0 : 1;
}
