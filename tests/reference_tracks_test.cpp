// The reference tracks on disk are the documents built in code, and their
// roads have the shape they are meant to have.
// Run with VORBELL_WRITE_REFERENCE=1 to rewrite tests/data/ from the code.
#include "reference_tracks.hpp"
#include "road.hpp"
#include "section.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

// Resolves against the directory compiled in as a macro, so the result does not depend on where
// the test is started.
std::filesystem::path data(const char* file) { return std::filesystem::path(VORBELL_TEST_DATA) / file; }

TEST(ReferenceTracks, FilesHoldTheDocumentsBuiltInCode) {
    // Only the variable's presence counts, so any value turns writing on, 0 included.
    const bool write = std::getenv("VORBELL_WRITE_REFERENCE") != nullptr;
    for (const auto& t : reference::kTracks) {
        SCOPED_TRACE(t.file);
        const doc::Doc built = t.build();
        if (write) {
            std::filesystem::create_directories(data(""));
            const Status saved = doc::save(data(t.file), built);
            ASSERT_TRUE(saved.ok()) << saved.error();
        }
        // After a write this reads back what was just saved, so a rewriting run also checks that
        // save and load together lose nothing the comparison sees.
        const Result<doc::Doc> loaded = doc::load(data(t.file));
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        EXPECT_EQ(*loaded, built);
    }
}

// Leaves height out, so a point on a bridge and one right below it count as the same place.
float horizontal(Vec3 a, Vec3 b) { return num::length(num::xz(a) - num::xz(b)); }

TEST(ReferenceTracks, EveryRoadLiesWellInsideTheTerrain) {
    const float limit = reference::kTerrainHalfM - reference::kInsideTerrainM;
    for (const auto& t : reference::kTracks) {
        SCOPED_TRACE(t.file);
        const doc::Doc built = t.build().built();
        EXPECT_FALSE(built.terrain.real);  // the editor's flat terrain
        for (const doc::Road& r : built.roads) {
            const auto samples = road::sample(r, 1.f);
            ASSERT_FALSE(samples.empty());
            const std::vector<float> edges = section::outer_edges(r, samples);
            ASSERT_EQ(edges.size(), samples.size());
            float reach = 0;  // the farthest any outer edge comes from the origin along x or z
            for (size_t i = 0; i < samples.size(); ++i)
                for (const float side : {-edges[i], edges[i]}) {
                    const Vec3 p = samples[i].pos + samples[i].side * side;
                    // The larger of |x| and |z| counts because the terrain is a square: (850, 850)
                    // is within the limit of 900 although it lies about 1202 m from the origin.
                    reach = std::max({reach, std::fabs(p.x), std::fabs(p.z)});
                }
            EXPECT_LE(reach, limit);
        }
    }
}

TEST(ReferenceTracks, GrandPrixIsAFiveKilometreLoopWithJoinableBranches) {
    const doc::Doc d = reference::grand_prix();
    ASSERT_EQ(d.roads.size(), 3u);
    ASSERT_GE(d.roads[0].points.size(), 20u);
    const auto main = road::sample(d.roads[0], 1.f);
    ASSERT_FALSE(main.empty());
    EXPECT_GT(main.back().s, 4800.f);
    EXPECT_LT(main.back().s, 5400.f);
    EXPECT_GE(section::corners(main, true).size(), 8u);
    const road::SampleIndex index(main);
    // Pit-lane ends lie within joining reach (half widths plus 25 m), the
    // shortcut's ends within snapping reach (half the main width plus 15 m).
    for (size_t r : {1u, 2u}) {
        // Roads 1 and 2 are the pit lane and the shortcut, in the order grand_prix() adds them.
        for (const doc::CtrlPt* p : {&d.roads[r].points.front(), &d.roads[r].points.back()}) {
            const road::Sample* near = index.nearest(p->pos, 40.f);
            ASSERT_NE(near, nullptr);
            // Beside a 14 m main road the 8 m pit lane may end 7 + 4 + 25 = 36 m away; beside a 12
            // m one the shortcut may end 6 + 15 = 21 m away.
            const float reach = r == 1 ? near->width / 2 + p->width / 2 + 25 : near->width / 2 + 15;
            EXPECT_LE(horizontal(near->pos, p->pos), reach);
        }
    }
    EXPECT_EQ(d.layouts.size(), 2u);
}

TEST(ReferenceTracks, FigureEightCrossesItselfAtTheBridgeMarker) {
    const doc::Doc d = reference::figure_eight();
    const auto s = road::sample(d.roads[0], 1.f);
    ASSERT_FALSE(s.empty());
    ASSERT_EQ(d.bridges.size(), 1u);
    const Vec3 at{d.bridges[0].at.x, 0, d.bridges[0].at.z};
    std::vector<float> passes;
    // Several neighbouring samples of one pass can fall within 3 m of the marker; the 30 m gap in
    // s keeps just the first of them. The first control point is about 55 m from the marker, clear
    // of both passes.
    for (const auto& x : s)
        if (horizontal(x.pos, at) < 3 && (passes.empty() || x.s - passes.back() > 30)) passes.push_back(x.s);
    EXPECT_EQ(passes.size(), 2u);
}

TEST(ReferenceTracks, HillClimbRisesAbout150Metres) {
    const auto s = road::sample(reference::hill_climb().roads[0], 1.f);
    ASSERT_FALSE(s.empty());
    EXPECT_NEAR(s.back().pos.y - s.front().pos.y, 150.f, 1.f);
    // The two ends are only about 742 m apart on the map, so a length over 1500 m needs the
    // hairpins.
    EXPECT_GT(s.back().s, 1500.f);
}

TEST(ReferenceTracks, KartTrackIsSmallAndTwisty) {
    const auto s = road::sample(reference::kart().roads[0], 1.f);
    ASSERT_FALSE(s.empty());
    // Straight lines between the control points already add up to about 820 m; the bounds leave
    // room for the curve through them.
    EXPECT_GT(s.back().s, 600.f);
    EXPECT_LT(s.back().s, 1200.f);
    EXPECT_GE(section::corners(s, true).size(), 4u);
}

}  // namespace
