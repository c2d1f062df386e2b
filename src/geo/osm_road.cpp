// The road made from picked ways: widths by class, the chain of picked lines,
// heights smoothed along it and grade-limited, thinned to control points.
#include "geo/osm.hpp"

#include <algorithm>
#include <cmath>

namespace geo::osm {

namespace {

// Builds one road from picked lines in stages: the lines are oriented and joined into a single
// chain, the chain is resampled densely, terrain heights are read, smoothed and limited in grade,
// and the result is thinned to control points. Smoothing and grade limiting share the arc lengths
// and the loop length, where zero stands for an open line. Thinning has to come last, because it
// drops the samples that both height passes work on.
constexpr float kCloseDistance = 30.0f;  // metres between the ends of a loop
constexpr float kSmoothWindow = 25.0f;   // metres of arc length on either side
constexpr float kGrade = 0.17f;
constexpr int kGradePasses = 100;
constexpr float kGradeSettled = 1e-4f;  // metres
constexpr float kHeightWeight = 3.0f;   // heights count three times when thinning
constexpr float kJoinGap = 1.0f;        // metres

}  // namespace

float road_width(std::string_view cls) {
    if (cls == "motorway" || cls == "raceway") return 12.0f;
    if (cls == "trunk") return 10.0f;
    if (cls == "primary") return 9.0f;
    if (cls == "secondary") return 8.0f;
    if (cls == "tertiary") return 7.0f;
    if (cls == "service") return 5.0f;
    if (cls == "track") return 4.0f;
    return 6.0f;
}

std::vector<Vec2> chain(const std::vector<std::vector<Vec2>>& lines) {
    std::vector<const std::vector<Vec2>*> kept;
    for (const auto& l : lines)
        if (!l.empty()) kept.push_back(&l);
    std::vector<Vec2> out;
    for (size_t k = 0; k < kept.size(); ++k) {
        const std::vector<Vec2>& line = *kept[k];
        const Vec2 a = line.front(), b = line.back();
        bool reverse = false;
        // The first line has nothing to continue, so it looks ahead and is reversed when its start
        // is nearer to the next line than its end. With (0,0) to (10,0) followed by (0,5) to
        // (0,20), the start is 5 away and the end 11.2, so the line is reversed and leaves from
        // (0,0).
        if (out.empty()) {
            if (k + 1 < kept.size()) {
                const Vec2 m = kept[k + 1]->front(), t = kept[k + 1]->back();
                reverse = std::min(num::distance(b, m), num::distance(b, t)) >
                          std::min(num::distance(a, m), num::distance(a, t));
            }
        } else {
            const Vec2 c = out.back();
            reverse = num::distance(a, c) > num::distance(b, c);
        }
        const size_t first_out = out.size();
        if (reverse)
            out.insert(out.end(), line.rbegin(), line.rend());
        else
            out.insert(out.end(), line.begin(), line.end());
        // Only the first point just added is compared, so a one-point line close to the previous
        // end disappears entirely. Testing first_out guards the index before it.
        if (first_out > 0 && num::distance(out[first_out], out[first_out - 1]) < kJoinGap)
            out.erase(out.begin() + std::ptrdiff_t(first_out));
    }
    return out;
}

std::vector<float> smooth_along(const std::vector<float>& s, const std::vector<float>& h, bool closed,
                                float loop_m) {
    const size_t n = std::min(s.size(), h.size());
    std::vector<float> out(n);
    if (n == 0) return out;
    const float closing = closed ? loop_m - s[n - 1] : 0.0f;
    // Length of the segment after point k; k = n - 1 is the closing segment.
    auto seg_after = [&](size_t k) { return k + 1 < n ? s[k + 1] - s[k] : closing; };
    std::vector<double> w(n);
    // Each point weighs as much as the lengths of its two neighbouring segments, so closely
    // sampled stretches do not dominate the fit; segments of 2 m and 1 m give 3. The floor keeps W
    // above zero when points coincide.
    for (size_t j = 0; j < n; ++j)
        w[j] = std::max(double(seg_after(j)) + double(j > 0 ? seg_after(j - 1) : closing), 0.001);
    // Keeps the two walks round a closed line from meeting and taking a point twice: 10 points
    // allow 4 on either side. With three or fewer points each height comes back as it was.
    const size_t reach = n > 3 ? n / 2 - 1 : 0;
    for (size_t i = 0; i < n; ++i) {
        double W = 0, Sx = 0, Sxx = 0, Sy = 0, Sxy = 0;
        auto take = [&](size_t j, double o) {
            W += w[j];
            Sx += w[j] * o;
            Sxx += w[j] * o * o;
            Sy += w[j] * h[j];
            Sxy += w[j] * o * h[j];
        };
        auto offset = [&](size_t j) {
            double o = double(s[j]) - double(s[i]);
            // Brings an offset across the seam to the shorter way round: on a 100 m loop, from 2 m
            // to 98 m is 96, which becomes -4.
            if (closed && loop_m > 0) o -= std::round(o / double(loop_m)) * double(loop_m);
            return o;
        };
        take(i, 0.0);
        for (int dir = 1; dir >= -1; dir -= 2)
            for (size_t step = 1; step <= reach; ++step) {
                size_t j;
                if (dir > 0) {
                    if (i + step >= n && !closed) break;
                    j = (i + step) % n;
                } else {
                    if (step > i && !closed) break;
                    // Adding n first keeps the unsigned subtraction from wrapping below zero.
                    j = (i + n - step % n) % n;
                }
                const double o = offset(j);
                if (std::fabs(o) > kSmoothWindow) break;
                take(j, o);
            }
        // Solves the line fit for its intercept. Offsets are measured from point i, so the
        // intercept is the fitted height there. When the points taken share one position no slope
        // can be found, and the weighted mean is used.
        const double det = W * Sxx - Sx * Sx;
        out[i] = float(std::fabs(det) < 1e-6 ? Sy / W : (Sxx * Sy - Sx * Sxy) / det);
    }
    return out;
}

void cap_grade(std::vector<float>& h, const std::vector<float>& s, bool closed, float loop_m) {
    const size_t n = std::min(s.size(), h.size());
    if (n < 2) return;
    struct Pair {
        size_t a, b;
        float limit;  // the grade times the pair's distance
    };
    std::vector<Pair> pairs;
    pairs.reserve(n);
    auto add = [&](size_t a, size_t b) {
        float d = std::fabs(s[a] - s[b]);
        // For the closing pair the difference in s spans nearly the whole loop. With s from 0 to
        // 95 on a 100 m loop the true gap is 5 m, which allows a step of 0.85 m.
        if (closed) d = std::min(d, loop_m - d);
        pairs.push_back({a, b, kGrade * d});
    };
    for (size_t k = 0; k + 1 < n; ++k) add(k, k + 1);
    if (closed) add(n - 1, 0);
    auto limit = [](float& y, float x, float lim, bool& changed) {
        const float v = num::clamp(y, x - lim, x + lim);
        if (std::fabs(v - y) > kGradeSettled) changed = true;
        y = v;
    };
    for (int pass = 0; pass < kGradePasses; ++pass) {
        bool changed = false;
        // The forward pass moves each later height towards the earlier one, and the backward pass
        // does the opposite. On a closed line the last pair can move h[0], which may break the
        // first pair again, so passes repeat until they settle.
        for (const Pair& p : pairs) limit(h[p.b], h[p.a], p.limit, changed);
        for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
            limit(h[it->a], h[it->b], it->limit, changed);
        if (!changed) break;
    }
}

doc::Road road_from_chain(const std::vector<Vec2>& pts, const terrain::Heightfield& ground, float width) {
    doc::Road road;
    road.kind = doc::RoadKind::Main;
    road.profile = doc::Profile{};
    if (pts.empty()) return road;
    const size_t n = pts.size();
    const bool closed = n >= 3 && num::distance(pts.front(), pts.back()) < kCloseDistance;

    // Points at most 2 m apart; each segment ends exactly on its chain point.
    std::vector<Vec2> q{pts.front()};
    for (size_t k = 1; k < n; ++k) {
        const Vec2 a = pts[k - 1], b = pts[k];
        // A 5 m segment gives 3 steps of about 1.67 m. The minimum of 1 avoids a zero count for
        // coincident points.
        const uint32_t m = std::max(num::ceil_to<uint32_t>(0.5f * num::distance(a, b)), 1u);
        for (uint32_t i = 1; i < m; ++i) {
            const float t = float(i) / float(m);
            q.push_back(a * (1.0f - t) + b * t);
        }
        q.push_back(b);
    }
    std::vector<float> s(q.size(), 0.0f), h(q.size());
    for (size_t i = 1; i < q.size(); ++i) s[i] = s[i - 1] + num::distance(q[i], q[i - 1]);
    const float loop_m = closed ? s.back() + num::distance(q.front(), q.back()) : 0.0f;
    for (size_t i = 0; i < q.size(); ++i) h[i] = ground.height_at(q[i].x, q[i].z);

    h = smooth_along(s, h, closed, loop_m);
    cap_grade(h, s, closed, loop_m);

    std::vector<Vec3> scaled(q.size());
    // The tolerance in simplify is fixed at 1.5, so weighting makes a height deviation count from
    // about 0.5 m while a sideways one still needs 1.5 m. The weight is divided out again when the
    // control points are made.
    for (size_t i = 0; i < q.size(); ++i) scaled[i] = {q[i].x, h[i] * kHeightWeight, q[i].z};
    std::vector<Vec3> kept = simplify(scaled);
    // A closed road joins its last point to its first, so an end that nearly repeats the start is
    // dropped. A wider gap keeps both points and becomes the closing segment.
    if (closed && kept.size() >= 2 && num::distance(num::xz(kept.back()), num::xz(kept.front())) < kJoinGap)
        kept.pop_back();

    road.closed = closed;
    for (const Vec3& p : kept) {
        doc::CtrlPt c;
        c.pos = {p.x, p.y / kHeightWeight, p.z};
        c.width = width;
        c.bank_deg = 0.0f;
        road.points.push_back(c);
    }
    return road;
}

}  // namespace geo::osm
