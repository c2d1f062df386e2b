// The map, outline and preview images: the polyline rasteriser and the
// preview's software renderer.
#include "export/extras.hpp"

#include "big_bytes.hpp"
#include "workers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace export_::extras {

namespace {

struct Bounds {
    float min_x = 0, max_x = 0, min_z = 0, max_z = 0;
};

// Ground-plane bounds of the sample positions; (0, 0, 0, 0) without samples.
Bounds bounds_of(const std::vector<road::Sample>& lap) {
    Bounds b;
    if (lap.empty()) return b;
    b.min_x = b.max_x = lap[0].pos.x;
    b.min_z = b.max_z = lap[0].pos.z;
    for (const road::Sample& s : lap) {
        b.min_x = std::min(b.min_x, s.pos.x), b.max_x = std::max(b.max_x, s.pos.x);
        b.min_z = std::min(b.min_z, s.pos.z), b.max_z = std::max(b.max_z, s.pos.z);
    }
    return b;
}

// The pixels [first, end) within 0..size that a segment from lo to hi of
// radius r may touch.
struct Span {
    uint32_t first = 0, end = 0;
};
Span pixel_span(float lo, float hi, float r, uint32_t size) {
    return {num::sat<uint32_t>(std::max(lo - r - 1.0f, 0.0f)),
            std::min(num::sat<uint32_t>(std::max(hi + r + 1.0f, 0.0f)), size)};
}

}  // namespace

// ---------------------------------------------------------------- line images

codec::Image stroke(const std::vector<Point>& points, uint32_t width, uint32_t height, float radius) {
    // note: a NaN radius stays NaN and draws nothing, as before.
    const float r = radius > kMaxStrokeRadius ? kMaxStrokeRadius : radius;
    const uint8_t clear[4] = {255, 255, 255, 0};
    codec::Image img = codec::Image::filled(width, height, clear);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const Point p0 = points[i], p1 = points[i + 1];
        const Span rows = pixel_span(std::min(p0.y, p1.y), std::max(p0.y, p1.y), r, height);
        const Span cols = pixel_span(std::min(p0.x, p1.x), std::max(p0.x, p1.x), r, width);
        const float dx = p1.x - p0.x, dy = p1.y - p0.y;
        const float dd = dx * dx + dy * dy;
        for (uint32_t row = rows.first; row < rows.end; ++row) {
            const float cy = float(row) + 0.5f;
            uint8_t* px = img.px.data() + (size_t(row) * width) * 4;
            for (uint32_t col = cols.first; col < cols.end; ++col) {
                const float cx = float(col) + 0.5f;
                const float t =
                    dd > 0 ? num::clamp(((cx - p0.x) * dx + (cy - p0.y) * dy) / dd, 0.0f, 1.0f) : 0.0f;
                const float qx = cx - (p0.x + t * dx), qy = cy - (p0.y + t * dy);
                const float dist = std::sqrt(qx * qx + qy * qy);
                const float cover =
                    num::clamp(num::clamp(r + 0.5f - dist, 0.0f, 1.0f) * 255.0f, 0.0f, 255.0f);
                uint8_t& a = px[size_t(col) * 4 + 3];
                a = std::max(a, num::sat<uint8_t>(cover));
            }
        }
    }
    return img;
}

codec::Image map_png(const std::vector<road::Sample>& lap, const MapParams& p) {
    std::vector<Point> points;
    points.reserve(lap.size());
    float widest = 0;
    for (const road::Sample& s : lap) {
        points.push_back({(s.pos.x + p.x_offset) / p.scale, (s.pos.z + p.z_offset) / p.scale});
        if (s.width > widest) widest = s.width;  // note: NaN widths are passed over
    }
    const float radius = std::max(widest / 2.0f / p.scale, 1.0f);
    return stroke(points, num::ceil_to<uint32_t>(p.width), num::ceil_to<uint32_t>(p.height), radius);
}

codec::Image outline_png(const std::vector<road::Sample>& lap) {
    const Bounds b = bounds_of(lap);
    const float k =
        std::min(341.0f / std::max(b.max_x - b.min_x, 1.0f), 168.0f / std::max(b.max_z - b.min_z, 1.0f));
    const float cx = (b.min_x + b.max_x) / 2.0f, cz = (b.min_z + b.max_z) / 2.0f;
    std::vector<Point> points;
    points.reserve(lap.size());
    for (const road::Sample& s : lap)
        points.push_back({(s.pos.x - cx) * k + 182.5f, (s.pos.z - cz) * k + 96.0f});
    return stroke(points, 365, 192, 1.5f);
}

// ---------------------------------------------------------------- preview

namespace {

constexpr uint32_t kW = 2 * kPreviewWidth, kH = 2 * kPreviewHeight;  // rendered size
constexpr Vec3 kSkyTop{0.34f, 0.53f, 0.84f};
constexpr Vec3 kSkyBottom{0.74f, 0.83f, 0.93f};  // also the fog colour
// A unit direction 34 degrees above the ground, turned 35 degrees from +z towards +x.
constexpr Vec3 kEyeDir{0.47551644f, 0.5591929f, 0.67910784f};
constexpr Vec3 kLight{0.28221628f, 0.94072086f, 0.18814418f};  // normalise(0.3, 1, 0.2)
constexpr float kCotHalfFov = 3.0776834f;                      // vertical field of view 36 degrees
constexpr float kXFactor = 1.7339061f;                         // kCotHalfFov over the aspect 710 / 400

// Clip x, y and w of a point: the rows of projection · view that the
// renderer reads (the depth row is never needed).
struct Camera {
    Vec3 eye{};
    float near = 0;
    float m[3][4]{};  // rows x, y, w

    std::array<float, 3> clip(Vec3 p) const {
        std::array<float, 3> c;
        for (int r = 0; r < 3; ++r) c[r] = m[r][0] * p.x + m[r][1] * p.y + m[r][2] * p.z + m[r][3];
        return c;
    }
};

// The camera at distance e from the target: a right-handed look-at with +y
// up and a right-handed perspective (near 0.02 e, far 4 e, depth 0..1).
Camera camera_at(Vec3 target, float e) {
    Camera c;
    c.eye = target + kEyeDir * e;
    c.near = 0.02f * e;
    const Vec3 f = num::normalize_or_zero(target - c.eye);
    const Vec3 s = num::normalize_or_zero(num::cross(f, Vec3{0, 1, 0}));
    const Vec3 u = num::cross(s, f);
    // view rows: s, u, -f with the eye moved to the origin; projection: x by
    // kXFactor, y by kCotHalfFov, w = -view z.
    const Vec3 rows[3] = {s * kXFactor, u * kCotHalfFov, f};
    const float offs[3] = {-num::dot(s, c.eye) * kXFactor, -num::dot(u, c.eye) * kCotHalfFov,
                           -num::dot(f, c.eye)};
    for (int r = 0; r < 3; ++r) {
        c.m[r][0] = rows[r].x, c.m[r][1] = rows[r].y, c.m[r][2] = rows[r].z, c.m[r][3] = offs[r];
    }
    return c;
}

// A triangle on screen: its corners in pixels (one winding), their clip w
// and the pixels it may cover.
struct Screen {
    float sx[3], sy[3], w[3];
    float inv_area;
    uint32_t row0, row1, col0, col1;
};

// The triangle on screen, or false when it is dropped whole: a corner at or
// before the near plane, a box wholly outside the picture, no area, or no
// pixel row.
bool on_screen(const Camera& cam, Vec3 p0, Vec3 p1, Vec3 p2, Screen& t) {
    const auto c0 = cam.clip(p0), c1 = cam.clip(p1), c2 = cam.clip(p2);
    // note: written so that a NaN w drops the triangle too.
    if (!(c0[2] > cam.near && c1[2] > cam.near && c2[2] > cam.near)) return false;
    float* w = t.w;
    float* sx = t.sx;
    float* sy = t.sy;
    w[0] = c0[2], w[1] = c1[2], w[2] = c2[2];
    sx[0] = (c0[0] / w[0] + 1.0f) * 0.5f * float(kW), sx[1] = (c1[0] / w[1] + 1.0f) * 0.5f * float(kW);
    sx[2] = (c2[0] / w[2] + 1.0f) * 0.5f * float(kW);
    sy[0] = (1.0f - c0[1] / w[0]) * 0.5f * float(kH), sy[1] = (1.0f - c1[1] / w[1]) * 0.5f * float(kH);
    sy[2] = (1.0f - c2[1] / w[2]) * 0.5f * float(kH);
    const float min_x = std::min({sx[0], sx[1], sx[2]}), max_x = std::max({sx[0], sx[1], sx[2]});
    const float min_y = std::min({sy[0], sy[1], sy[2]}), max_y = std::max({sy[0], sy[1], sy[2]});
    if (min_x >= float(kW) || min_y >= float(kH) || max_x < 0 || max_y < 0) return false;
    float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
    if (!(std::fabs(area) >= 1e-9f)) return false;
    // note: one winding on screen, so a triangle and its reverse take the
    // very same steps and render alike to the last bit.
    if (area < 0) {
        std::swap(sx[1], sx[2]), std::swap(sy[1], sy[2]), std::swap(w[1], w[2]);
        area = -area;
    }
    t.row0 = num::sat<uint32_t>(std::max(min_y, 0.0f));
    t.row1 = std::min(num::ceil_to<uint32_t>(max_y), kH);
    if (t.row0 >= t.row1) return false;
    t.col0 = num::sat<uint32_t>(std::max(min_x, 0.0f));
    t.col1 = std::min(num::ceil_to<uint32_t>(max_x), kW);
    t.inv_area = 1.0f / area;
    return true;
}

// The lit colour of a triangle: flat light on its normal turned to the eye.
Vec3 lit(const Camera& cam, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 rgb) {
    Vec3 n = num::normalize_or_zero(num::cross(p1 - p0, p2 - p0));
    if (n == Vec3{}) n = {0, 1, 0};
    if (num::dot(cam.eye - p0, n) < 0) n = -n;
    const float shade = 0.5f + 0.5f * std::max(num::dot(n, kLight), 0.0f);
    return rgb * shade;
}

// Calls plot(pixel index, view depth) for every pixel centre inside `t`.
template <class Plot>
void scan(const Screen& t, Plot&& plot) {
    const float* sx = t.sx;
    const float* sy = t.sy;
    const float inv_area = t.inv_area;
    const float iw0 = 1.0f / t.w[0], iw1 = 1.0f / t.w[1], iw2 = 1.0f / t.w[2];
    for (uint32_t row = t.row0; row < t.row1; ++row) {
        const float py = float(row) + 0.5f;
        for (uint32_t col = t.col0; col < t.col1; ++col) {
            const float px = float(col) + 0.5f;
            // Signed edge functions opposite each vertex, over the signed area.
            const float b0 = ((sx[2] - sx[1]) * (py - sy[1]) - (sy[2] - sy[1]) * (px - sx[1])) * inv_area;
            const float b1 = ((sx[0] - sx[2]) * (py - sy[2]) - (sy[0] - sy[2]) * (px - sx[2])) * inv_area;
            const float b2 = ((sx[1] - sx[0]) * (py - sy[0]) - (sy[1] - sy[0]) * (px - sx[0])) * inv_area;
            if (b0 < 0 || b1 < 0 || b2 < 0) continue;
            plot(size_t(row) * kW + col, 1.0f / (b0 * iw0 + b1 * iw1 + b2 * iw2));
        }
    }
}

// The colour of a pixel of a triangle of colour `lit` at view depth z.
Vec3 fogged(Vec3 lit, float z, float e) {
    const float f = num::clamp((z - 0.7f * e) / (2.0f * e), 0.0f, 0.6f);
    return lit * (1.0f - f) + kSkyBottom * f;
}

// The preview meshes' triangles counted across the meshes in list order.
struct Triangles {
    const std::vector<PreviewMesh>& meshes;
    std::vector<size_t> first;  // per mesh, the number of its first triangle; then the total

    explicit Triangles(const std::vector<PreviewMesh>& m) : meshes(m) {
        first.reserve(m.size() + 1);
        size_t n = 0;
        for (const PreviewMesh& pm : m) {
            first.push_back(n);
            n += pm.mesh ? pm.mesh->indices.size() / 3 : 0;
        }
        first.push_back(n);
    }
    size_t count() const { return first.back(); }

    // Calls visit(number, p0, p1, p2, rgb) for each triangle [from, to) in
    // order; a triangle with an index past its mesh's vertices is left out.
    template <class Visit>
    void each(size_t from, size_t to, Visit&& visit) const {
        size_t k = size_t(std::upper_bound(first.begin(), first.end() - 1, from) - first.begin()) - 1;
        for (; k < meshes.size() && first[k] < to; ++k) {
            const PreviewMesh& pm = meshes[k];
            if (!pm.mesh) continue;
            const mesh::Mesh& m = *pm.mesh;
            const Vec3 rgb{pm.rgba[0], pm.rgba[1], pm.rgba[2]};
            const size_t nv = m.vertices.size();
            const size_t t1 = std::min(to, first[k + 1]) - first[k];
            for (size_t t = std::max(from, first[k]) - first[k]; t < t1; ++t) {
                const uint32_t i0 = m.indices[t * 3], i1 = m.indices[t * 3 + 1], i2 = m.indices[t * 3 + 2];
                if (i0 >= nv || i1 >= nv || i2 >= nv) continue;  // note: a broken mesh draws what it can
                visit(first[k] + t, m.vertices[i0].pos, m.vertices[i1].pos, m.vertices[i2].pos, rgb);
            }
        }
    }
};

// The nearest triangle seen at a pixel so far: its view depth and number.
struct Hit {
    float z;
    uint32_t triangle;
};
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
constexpr float kFar = std::numeric_limits<float>::infinity();

// note: tuned on the dressed 5 km circuit, whose picture holds a few million
// triangles, idle and with every core busy: a thread takes this many
// triangles at a time, and a picture of fewer than four such runs is drawn
// on the calling thread alone.
constexpr size_t kRun = 16384;

// Draws every triangle in order into `colour` (three floats a pixel) with a
// depth test, on the calling thread.
void draw_in_order(const Camera& cam, float e, const Triangles& tris, std::vector<float>& colour) {
    std::vector<float> depth(size_t(kW) * kH, kFar);
    tris.each(0, tris.count(), [&](size_t, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 rgb) {
        Screen t;
        if (!on_screen(cam, p0, p1, p2, t)) return;
        const Vec3 l = lit(cam, p0, p1, p2, rgb);
        scan(t, [&](size_t k, float z) {
            if (!(z < depth[k])) return;
            depth[k] = z;
            const Vec3 c = fogged(l, z, e);
            colour[k * 3 + 0] = c.x, colour[k * 3 + 1] = c.y, colour[k * 3 + 2] = c.z;
        });
    });
}

// The same picture drawn on several threads: runs of triangles in any order,
// each thread keeping the nearest triangle per pixel, the earlier one on
// equal depths; the threads' nearest then merge the same way and only the
// triangle that a pixel shows in the end is lit. This is the triangle that
// drawing them all in order leaves there, so the picture is the same to the
// last bit.
void draw_on_threads(const Camera& cam, float e, const Triangles& tris, std::vector<float>& colour) {
    const size_t pixels = size_t(kW) * kH, runs = (tris.count() + kRun - 1) / kRun;
    const size_t threads = workers::count(runs);
    std::vector<std::vector<Hit, big::Allocator<Hit>>> hits(threads);
    workers::for_each(runs, threads, [&](size_t r, size_t worker) {
        auto& mine = hits[worker];
        if (mine.empty()) mine.assign(pixels, Hit{kFar, kNone});
        tris.each(r * kRun, std::min(tris.count(), (r + 1) * kRun),
                  [&](size_t number, Vec3 p0, Vec3 p1, Vec3 p2, Vec3) {
                      Screen t;
                      if (!on_screen(cam, p0, p1, p2, t)) return;
                      const uint32_t id = uint32_t(number);
                      scan(t, [&](size_t k, float z) {
                          Hit& h = mine[k];
                          if (z < h.z || (z == h.z && id < h.triangle)) h = {z, id};
                      });
                  });
    });
    constexpr uint32_t kBandRows = 8;
    static_assert(kH % kBandRows == 0);
    const size_t bands = kH / kBandRows;
    workers::for_each(bands, workers::count(bands), [&](size_t b, size_t) {
        const size_t k0 = b * kBandRows * kW, n = kBandRows * kW;
        std::vector<Hit> best(n, Hit{kFar, kNone});
        for (const auto& h : hits) {
            if (h.empty()) continue;
            for (size_t i = 0; i < n; ++i) {
                const Hit c = h[k0 + i];
                if (c.z < best[i].z || (c.z == best[i].z && c.triangle < best[i].triangle)) best[i] = c;
            }
        }
        uint32_t last = kNone;
        Vec3 last_lit{};
        for (size_t i = 0; i < n; ++i) {
            if (best[i].triangle == kNone) continue;
            if (best[i].triangle != last) {
                last = best[i].triangle;
                tris.each(last, size_t(last) + 1, [&](size_t, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 rgb) {
                    last_lit = lit(cam, p0, p1, p2, rgb);
                });
            }
            const Vec3 c = fogged(last_lit, best[i].z, e);
            const size_t k = k0 + i;
            colour[k * 3 + 0] = c.x, colour[k * 3 + 1] = c.y, colour[k * 3 + 2] = c.z;
        }
    });
}

}  // namespace

codec::RgbImage preview_png(const std::vector<PreviewMesh>& meshes, const std::vector<road::Sample>& lap) {
    // The camera: aimed at the middle of the lap's bounds at its mean height.
    const Bounds b = bounds_of(lap);
    float sum_y = 0;
    for (const road::Sample& s : lap) sum_y += s.pos.y;
    const Vec3 target{(b.min_x + b.max_x) / 2.0f, sum_y / std::max(float(lap.size()), 1.0f),
                      (b.min_z + b.max_z) / 2.0f};
    const float dx = b.max_x - b.min_x, dz = b.max_z - b.min_z;
    float e = std::max(0.5f * std::sqrt(dx * dx + dz * dz) + 30.0f, 50.0f) / 0.309017f;
    const Vec3 corners[4] = {{b.min_x - 30.0f, target.y, b.min_z - 30.0f},
                             {b.max_x + 30.0f, target.y, b.min_z - 30.0f},
                             {b.min_x - 30.0f, target.y, b.max_z + 30.0f},
                             {b.max_x + 30.0f, target.y, b.max_z + 30.0f}};
    for (int pass = 0; pass < 6; ++pass) {
        const Camera cam = camera_at(target, e);
        float m = 0;
        for (const Vec3& c : corners) {
            const auto k = cam.clip(c);
            m = std::max({m, std::fabs(k[0] / k[2]), std::fabs(k[1] / k[2])});
        }
        e *= num::clamp(m / 0.85f, 0.5f, 2.0f);
    }
    const Camera cam = camera_at(target, e);

    // The picture: sky, then every triangle with a depth test.
    const size_t pixels = size_t(kW) * kH;
    std::vector<float> colour(pixels * 3);
    for (uint32_t row = 0; row < kH; ++row) {
        const float t = float(row) / float(kH);
        const Vec3 sky = kSkyTop + (kSkyBottom - kSkyTop) * t;
        for (size_t k = size_t(row) * kW; k < size_t(row + 1) * kW; ++k)
            colour[k * 3] = sky.x, colour[k * 3 + 1] = sky.y, colour[k * 3 + 2] = sky.z;
    }
    const Triangles tris(meshes);
    // note: a triangle is numbered in 32 bits on threads.
    if (tris.count() < 4 * kRun || tris.count() >= kNone || workers::count(4) < 2)
        draw_in_order(cam, e, tris, colour);
    else
        draw_on_threads(cam, e, tris, colour);

    // To 8 bits, then down to the delivered size with the triangle filter.
    codec::Image full{kW, kH, std::vector<uint8_t>(size_t(kW) * kH * 4)};
    for (size_t k = 0; k < pixels; ++k) {
        for (int ch = 0; ch < 3; ++ch)
            full.px[k * 4 + ch] = num::nint<uint8_t>(num::clamp(colour[k * 3 + ch], 0.0f, 1.0f) * 255.0f);
        full.px[k * 4 + 3] = 255;
    }
    const codec::Image small = codec::resize_linear(full, kPreviewWidth, kPreviewHeight);
    codec::RgbImage out{kPreviewWidth, kPreviewHeight,
                        std::vector<uint8_t>(size_t(kPreviewWidth) * kPreviewHeight * 3)};
    for (size_t k = 0, n = size_t(kPreviewWidth) * kPreviewHeight; k < n; ++k)
        for (int ch = 0; ch < 3; ++ch) out.px[k * 3 + ch] = small.px[k * 4 + ch];
    return out;
}

}  // namespace export_::extras
