// Feeds arbitrary positions to the AI spline encoder and the pit-lane
// assembly. Every input must either be refused with a message or encode to a
// file whose size matches its point count and grid.
#include "export/ai.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more(size_t n) const { return size - at >= n; }
    float f32() {
        float v;
        std::memcpy(&v, data + at, 4);
        at += 4;
        return v;
    }
    int16_t i16() {
        int16_t v;
        std::memcpy(&v, data + at, 2);
        at += 2;
        return v;
    }
};

constexpr size_t kMaxPoints = 200;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const bool closed = flags & 1;
    const bool raw = flags & 2;  // raw floats, else 1 cm steps within 330 m
    const bool pit = flags & 4;
    Bytes in{data, size, 1};
    std::vector<export_::ai::AiPoint> pts;
    while (pts.size() < kMaxPoints && in.more(raw ? 16 : 8)) {
        export_::ai::AiPoint p;
        if (raw) {
            p.pos = {in.f32(), in.f32(), in.f32()};
            p.speed = in.f32();
        } else {
            p.pos = {in.i16() * 0.01f, in.i16() * 0.01f, in.i16() * 0.01f};
            p.speed = float(in.i16()) * 0.01f;
        }
        p.radius = p.speed * 2;
        p.left = p.right = 3;
        p.normal = {0, 1, 0};
        pts.push_back(p);
    }

    if (pit) {
        // The first half of the points as the lap, the rest as the pit road.
        std::vector<road::Sample> lap, road;
        for (size_t i = 0; i < pts.size(); ++i) {
            road::Sample s;
            s.pos = pts[i].pos;
            s.tangent = num::normalize_or_zero(pts[(i + 1) % pts.size()].pos - pts[i].pos);
            s.side = {s.tangent.z, 0, -s.tangent.x};
            s.up = {0, 1, 0};
            s.width = pts[i].speed;
            s.s = float(i);
            (i < pts.size() / 2 ? lap : road).push_back(s);
        }
        (void)export_::ai::pit_lane(lap, closed, road);
        return 0;
    }

    const auto out = export_::ai::encode(pts, closed);
    if (!out) return 0;
    // Header, records, extra block, grid header, then per column its size
    // and per cell its count and ids.
    const size_t n = pts.size();
    size_t expect = 16 + 20 * n + 4 + 72 * n + 40;
    if (n > 0) {
        float min_x = INFINITY, max_x = -INFINITY, min_z = INFINITY, max_z = -INFINITY;
        for (const auto& p : pts) {
            min_x = std::fmin(min_x, p.pos.x);
            max_x = std::fmax(max_x, p.pos.x);
            min_z = std::fmin(min_z, p.pos.z);
            max_z = std::fmax(max_z, p.pos.z);
        }
        const double nx = std::floor(((max_x + 350.0f) - (min_x - 350.0f)) / 10.0f);
        const double nz = std::floor(((max_z + 350.0f) - (min_z - 350.0f)) / 10.0f);
        const size_t k = n < 10 ? n : 10;
        expect += size_t(nx) * (4 + size_t(nz) * (4 + 4 * k));
    }
    if (out->size() != expect) std::abort();
    return 0;
}
