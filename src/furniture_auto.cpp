// Automatic props: billboards on the longest straight and before the hard
// braking zones, and night lamps around the main road.
#include "furniture.hpp"

#include <algorithm>
#include <cmath>

namespace furniture {

namespace {

// The road samples that keep props away: a point is blocked when it lies
// within a sample's outer edge + 0.5 m of its centre in the ground plane.
// note: samples are bucketed in cells of kCell metres so that a question
// visits only the cells within the largest reach; the answer is the same as
// a scan of every sample.
class Blockers {
public:
    Blockers(const std::vector<std::vector<road::Sample>>& samples,
             const std::vector<std::vector<float>>& edges) {
        for (size_t r = 0; r < samples.size() && r < edges.size(); ++r)
            for (size_t j = 0; j < samples[r].size() && j < edges[r].size(); ++j)
                pts_.push_back({samples[r][j].pos.x, samples[r][j].pos.z, edges[r][j] + 0.5f});
        if (pts_.empty()) return;
        float reach = 0, x0 = pts_[0].x, x1 = x0, z0 = pts_[0].z, z1 = z0;
        for (const Pt& p : pts_) {
            reach = std::fmax(reach, p.reach);
            x0 = std::fmin(x0, p.x);
            x1 = std::fmax(x1, p.x);
            z0 = std::fmin(z0, p.z);
            z1 = std::fmax(z1, p.z);
        }
        // Cells only where every number is finite and the grid stays small.
        if (!std::isfinite(reach)) return;
        for (const Pt& p : pts_)
            if (!std::isfinite(p.x) || !std::isfinite(p.z)) return;
        const double nx = std::floor((double(x1) - x0) / kCell) + 1,
                     nz = std::floor((double(z1) - z0) / kCell) + 1;
        if (nx * nz > 4.0 * double(pts_.size()) + 4096.0) return;
        reach_ = reach;
        ox_ = x0;
        oz_ = z0;
        nx_ = size_t(nx);
        nz_ = size_t(nz);
        start_.assign(nx_ * nz_ + 1, 0);
        for (const Pt& p : pts_) ++start_[cell(p.x, p.z) + 1];
        for (size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
        std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
        sorted_.resize(pts_.size());
        for (const Pt& p : pts_) sorted_[fill[cell(p.x, p.z)]++] = p;
    }

    bool blocked(Vec3 at) const {
        auto hits = [&](const Pt& p) { return num::length(Vec2{p.x - at.x, p.z - at.z}) <= p.reach; };
        if (start_.empty()) return std::any_of(pts_.begin(), pts_.end(), hits);
        if (!std::isfinite(at.x) || !std::isfinite(at.z)) return false;
        const int64_t i0 = std::max<int64_t>(num::floor_to<int64_t>((at.x - reach_ - ox_) / kCell), 0);
        const int64_t i1 =
            std::min<int64_t>(num::floor_to<int64_t>((at.x + reach_ - ox_) / kCell), int64_t(nx_) - 1);
        const int64_t k0 = std::max<int64_t>(num::floor_to<int64_t>((at.z - reach_ - oz_) / kCell), 0);
        const int64_t k1 =
            std::min<int64_t>(num::floor_to<int64_t>((at.z + reach_ - oz_) / kCell), int64_t(nz_) - 1);
        for (int64_t k = k0; k <= k1; ++k) {
            if (i0 > i1) break;
            const size_t row = size_t(k) * nx_;
            const auto b = sorted_.begin() + start_[row + size_t(i0)],
                       e = sorted_.begin() + start_[row + size_t(i1) + 1];
            if (std::any_of(b, e, hits)) return true;
        }
        return false;
    }

private:
    static constexpr float kCell = 16.0f;  // metres
    struct Pt {
        float x, z, reach;
    };
    size_t cell(float x, float z) const {
        const size_t i = std::min(size_t(num::floor_to<int64_t>((x - ox_) / kCell)), nx_ - 1);
        const size_t k = std::min(size_t(num::floor_to<int64_t>((z - oz_) / kCell)), nz_ - 1);
        return k * nx_ + i;
    }
    std::vector<Pt> pts_, sorted_;
    std::vector<uint32_t> start_;  // per cell, row-major, its first point in sorted_, then the end
    float reach_ = 0, ox_ = 0, oz_ = 0;
    size_t nx_ = 0, nz_ = 0;
};

// The unit ground-plane direction of v, or `none` when it has none.
Vec3 flat_or(Vec3 v, Vec3 none) {
    const Vec3 f = num::normalize_or_zero(Vec3{v.x, 0, v.z});
    return f == Vec3{} ? none : f;
}

doc::Prop prop(const char* model, const road::Sample& at, Vec3 p, Vec3 facing) {
    doc::Prop out;
    out.model = model;
    out.pos = {p.x, at.pos.y - 0.1f, p.z};
    // note: the half turn about y where the facing is exactly -z (any
    // lamp across an east-west road), for which no shortest arc exists.
    out.rot = num::rotation_from_z(facing);
    out.scale = {1, 1, 1};
    out.solid = true;
    return out;
}

struct Spot {
    float at_m;
    float side;  // +1 left of travel, -1 right
};

// The billboard spots: every 50 m along the longest straight, alternating
// sides from the left, then 200 m before each hard braking corner on the
// outside of the bend.
std::vector<Spot> billboard_spots(const std::vector<road::Sample>& s, bool closed, size_t n, float length) {
    std::vector<section::Corner> corners = section::corners(s, closed);
    std::stable_sort(corners.begin(), corners.end(), [&](const section::Corner& a, const section::Corner& b) {
        return a.start % n < b.start % n;
    });
    float from = 0, longest = length;
    if (!corners.empty()) {
        longest = -1;
        const float modulus = std::fmax(length, 1.0f);
        for (size_t j = 0; j < corners.size(); ++j) {
            float c = 0;
            if (j > 0)
                c = s[corners[j - 1].end % n].s;
            else if (closed)
                c = s[corners.back().end % n].s;
            const float len = num::rem_euclid(s[corners[j].start % n].s - c, modulus);
            // note: not "greater", so the later of equal straights wins.
            if (!(len < longest)) {
                from = c;
                longest = len;
            }
        }
    }
    std::vector<Spot> out;
    const uint64_t k = std::min<uint64_t>(num::floor_to<uint64_t>((longest - 40.0f) / 50.0f), n);
    for (uint64_t i = 0; i <= k; ++i)
        out.push_back({from + 20.0f + 50.0f * float(i), i % 2 == 0 ? 1.0f : -1.0f});
    for (size_t j = 0; j < corners.size(); ++j)
        if (hard_braking(s, closed, corners, j))
            out.push_back({s[corners[j].start % n].s - 200.0f, corners[j].left ? -1.0f : 1.0f});
    return out;
}

}  // namespace

std::vector<doc::Prop> auto_props(const doc::Doc& doc) {
    return auto_props(doc, road::fresh_samples);
}

std::vector<doc::Prop> auto_props(const doc::Doc& doc, const doc::Sampler& sampler) {
    if (!doc.auto_billboards && !doc.night) return {};
    size_t main = doc.roads.size();
    for (size_t r = 0; r < doc.roads.size(); ++r)
        if (doc.roads[r].kind == doc::RoadKind::Main && doc.roads[r].points.size() >= 3) {
            main = r;
            break;
        }
    if (main == doc.roads.size()) return {};

    std::vector<std::vector<road::Sample>> samples;
    samples.reserve(doc.roads.size());
    for (const doc::Road& r : doc.roads) samples.push_back(*sampler(r));
    const std::vector<road::Sample>& s = samples[main];
    if (s.size() < 3) return {};
    const std::vector<std::vector<float>> edges = clear_of_roads(doc.roads, samples);
    const std::vector<float>& edge = edges[main];
    const bool closed = doc.roads[main].closed;
    const size_t n = closed ? s.size() - 1 : s.size();
    const float length = s[n - 1].s;
    const Blockers blockers(samples, edges);
    // The sample at a distance along the road: rounded, wrapped onto the road.
    auto index = [&](float d) { return size_t(num::rem_euclid<int64_t>(num::nint<int64_t>(d), int64_t(n))); };

    std::vector<doc::Prop> out;
    if (doc.auto_billboards) {
        size_t made = 0;
        for (const Spot& spot : billboard_spots(s, closed, n, length)) {
            const size_t i = index(spot.at_m);
            const road::Sample& P = s[i];
            const Vec3 side = flat_or(P.side, {0, 0, 1}) * spot.side;
            const Vec3 t = flat_or(P.tangent, {0, 0, 1});
            // Against the traffic, turned 40 degrees towards the road.
            const Vec3 d = num::normalize_or_zero(-(t * 0.76604444f + side * 0.6427876f));
            const Vec3 p = P.pos + side * (edge[i] + 4.0f);
            const Vec3 q = num::normalize_or_zero(Vec3{-d.z, 0, d.x}) * 3.2f;
            if (blockers.blocked(p) || blockers.blocked(p + q) || blockers.blocked(p - q)) continue;
            doc::Prop board = prop("gen/billboard", P, p, d);
            if (!doc.images.empty()) board.image = doc.images[made % doc.images.size()].id;
            out.push_back(std::move(board));
            ++made;
        }
    }
    if (doc.night) {
        // note: fmax, so that a NaN spacing counts as 10 m.
        const float every = std::fmax(doc.night->every_m, 10.0f);
        const uint64_t count = std::min<uint64_t>(num::floor_to<uint64_t>(length / every), n);
        for (uint64_t j = 0; j < count; ++j) {
            const size_t i = index((float(j) + 0.5f) * every);
            const road::Sample& P = s[i];
            const float sigma = j % 2 == 0 ? 1.0f : -1.0f;
            const Vec3 side = flat_or(P.side, {0, 0, 1});
            const Vec3 p = P.pos + side * (sigma * (edge[i] + 1.5f));
            if (blockers.blocked(p)) continue;
            out.push_back(prop("gen/lamp", P, p, side * -sigma));
        }
    }
    return out;
}

}  // namespace furniture
