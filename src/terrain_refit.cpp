// Terrain: the ground fitted again round a place, by alternating projections.
// Based on: the method of cyclic projections onto half-spaces (Kaczmarz,
// Agmon): each bound is linear in the node heights.
#include "terrain.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace terrain {

namespace {

// note: the shortfall the projections aim at, tried in turn: aiming at
// less than a place can reach makes them circle and end worse than aiming
// a little above it, so each is tried and the best kept. Tuned on the pit
// lane of the example grand prix, where two roads part at 60 degrees (the
// best there is about 7.5 cm) and on straight verges (about 0).
constexpr float kGoals[] = {0.0f, 0.025f, 0.05f, 0.075f, 0.1f};
constexpr int kRounds = 60;           // sweeps over the bounds per goal
constexpr float kHeld = 1e-4f;        // a keep bound still holds this far over, metres
constexpr float kBetter = 1e-3f;      // a fit is taken when it does this much better, metres
constexpr float kMinWeight2 = 1e-6f;  // bounds whose free nodes weigh less move nothing
constexpr float kReach = 2.0f;        // no node moves more than this times the largest shortfall

// A bound over the place's own nodes: their slots and weights, and the
// share of the nodes that stay put.
struct Local {
    std::array<int32_t, 4> slot{};  // -1: a node that stays put
    std::array<float, 4> w{};
    float fixed = 0;
    float limit = 0;
    float norm = 0;  // sum of the squared weights of the free nodes
};

std::vector<Local> localise(const std::vector<RefitBound>& bounds,
                            const std::unordered_map<uint64_t, int32_t>& slots, const std::vector<float>& h) {
    std::vector<Local> out;
    out.reserve(bounds.size());
    for (const RefitBound& b : bounds) {
        Local l;
        l.limit = b.limit;
        for (size_t v = 0; v < 4; ++v) {
            const auto it = slots.find(b.node[v]);
            l.w[v] = b.w[v];
            if (it == slots.end()) {
                l.slot[v] = -1;
                l.fixed += b.w[v] * h[b.node[v]];
            } else {
                l.slot[v] = it->second;
                l.norm += b.w[v] * b.w[v];
            }
        }
        out.push_back(l);
    }
    return out;
}

float at(const Local& l, const std::vector<float>& x) {
    float g = l.fixed;
    for (size_t v = 0; v < 4; ++v)
        if (l.slot[v] >= 0) g += l.w[v] * x[size_t(l.slot[v])];
    return g;
}

// Moves the free nodes of one bound by `d` at the point, each by its share
// of the weight (the nearest move that does it).
void shift(const Local& l, float d, std::vector<float>& x) {
    for (size_t v = 0; v < 4; ++v)
        if (l.slot[v] >= 0) x[size_t(l.slot[v])] += d * l.w[v] / l.norm;
}

// Keeps every node within `reach` of where it started.
void clamp_moves(const std::vector<float>& start, float reach, std::vector<float>& x) {
    for (size_t k = 0; k < x.size(); ++k) x[k] = num::clamp(x[k], start[k] - reach, start[k] + reach);
}

bool within(const std::vector<float>& start, float reach, const std::vector<float>& x) {
    for (size_t k = 0; k < x.size(); ++k)
        if (!(std::fabs(x[k] - start[k]) <= reach + kHeld)) return false;
    return true;
}

void keep_sweep(const std::vector<Local>& keep, std::vector<float>& x) {
    for (const Local& l : keep) {
        const float over = at(l, x) - l.limit;
        if (over > 0 && l.norm > kMinWeight2) shift(l, -over, x);
    }
}

bool held(const std::vector<Local>& keep, const std::vector<float>& x) {
    for (const Local& l : keep)
        if (!(at(l, x) <= l.limit + kHeld)) return false;
    return true;
}

float worst_shortfall(const std::vector<Local>& meet, const std::vector<float>& x) {
    float worst = 0;
    for (const Local& l : meet) worst = std::fmax(worst, l.limit - at(l, x));
    return worst;
}

}  // namespace

void refit(std::vector<float>& h, const RefitPlace& place) {
    if (place.nodes.empty() || place.meet.empty()) return;
    std::unordered_map<uint64_t, int32_t> slots;
    std::vector<float> start;
    for (uint64_t n : place.nodes) {
        if (n >= h.size() || slots.count(n)) continue;
        slots.emplace(n, int32_t(start.size()));
        start.push_back(h[n]);
    }
    const std::vector<Local> keep = localise(place.keep, slots, h), meet = localise(place.meet, slots, h);
    float best = worst_shortfall(meet, start);
    // note: mending a ledge of height d should move no node by much more than d;
    // where bounds that cannot all be met (a damaged road, an edge inside
    // another piece) would pull nodes farther, the fit is not taken.
    const float reach = kReach * best;
    std::vector<float> best_x, x;
    for (float goal : kGoals) {
        x = start;
        for (int round = 0; round < kRounds; ++round) {
            for (const Local& l : meet) {
                const float short_by = l.limit - goal - at(l, x);
                if (short_by > 0 && l.norm > kMinWeight2) shift(l, short_by, x);
            }
            keep_sweep(keep, x);
            clamp_moves(start, reach, x);
        }
        // note: a last sweep lowers only, so every bound it has met stays met.
        keep_sweep(keep, x);
        if (!held(keep, x) || !within(start, reach, x)) continue;
        const float worst = worst_shortfall(meet, x);
        if (worst < best - kBetter) {
            best = worst;
            best_x = x;
        }
    }
    if (best_x.empty()) return;
    for (const auto& [n, slot] : slots) h[n] = best_x[size_t(slot)];
}

}  // namespace terrain
