// Track parts of a layout (cross-sections, bridges, furniture, closures) and
// the as-built document, on hand-made roads and every reference track.
#include "furniture.hpp"

#include "bridge.hpp"
#include "export/track.hpp"
#include "reference_tracks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string>

namespace {

// A failed load is recorded without ending the test, and the document from build() is used
// instead, so the checks that follow still have roads to work on.
doc::Doc reference_doc(const reference::Track& t) {
    const Result<doc::Doc> d = doc::load(std::filesystem::path(VORBELL_TEST_DATA) / t.file);
    EXPECT_TRUE(d.ok()) << t.file;
    return d.ok() ? *d : t.build();
}

// An error from gameplay_markers becomes an empty list, so the caller still builds its parts and
// its own checks run.
std::vector<export_::kn5::Dummy> markers_of(const doc::Doc& built, uint64_t layout) {
    const auto m = export_::track::gameplay_markers(built, layout);
    return m.ok() ? *m : std::vector<export_::kn5::Dummy>{};
}

// ASSERT macros return from the function they stand in, which must therefore be void. The first
// broken part ends this helper but not the calling test, and the trace gives that part's name.
void expect_sound(const std::vector<section::Part>& parts) {
    for (const section::Part& p : parts) {
        SCOPED_TRACE(p.name);
        ASSERT_FALSE(p.mesh.indices.empty());
        ASSERT_EQ(p.mesh.indices.size() % 3, 0u);
        for (uint32_t i : p.mesh.indices) ASSERT_LT(i, p.mesh.vertices.size());
        for (const mesh::Vertex& v : p.mesh.vertices)
            for (float f : {v.pos.x, v.pos.y, v.pos.z, v.normal.x, v.normal.y, v.normal.z, v.uv[0], v.uv[1],
                            v.tangent.x, v.tangent.y, v.tangent.z})
                ASSERT_TRUE(std::isfinite(f));
    }
}

// Where a piece name belongs in the fixed order: cross-sections, bridge,
// furniture, closure.
int stage(const std::string& name) {
    static const std::set<std::string> kSection = {"road",    "kerb",  "sausage", "verge",
                                                   "barrier", "posts", "paint"};
    static const std::set<std::string> kFurniture = {"gantry",  "boards",  "signs",
                                                     "marshal", "pitwall", "pitstand"};
    if (kSection.count(name)) return 0;
    if (name == "bridge") return 1;
    if (kFurniture.count(name)) return 2;
    if (name == "closure") return 3;
    // An unlisted name gives -1, which fails the order check, where `last` starts at 0, as well as
    // the checks that ask for stage 0. A new kind of part must be added to the sets above.
    return -1;
}

size_t count(const std::vector<section::Part>& parts, const std::string& name) {
    return size_t(
        std::count_if(parts.begin(), parts.end(), [&](const section::Part& p) { return p.name == name; }));
}

// Returns the first match as a pointer into `parts`, valid only while that vector lives unchanged,
// or null when no part has the name.
const section::Part* named(const std::vector<section::Part>& parts, const std::string& name) {
    for (const section::Part& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

// ---------------------------------------------------------------- every reference track

TEST(TrackParts, EveryLayoutOfEveryReferenceTrackIsCompleteAndSound) {
    for (const reference::Track& t : reference::kTracks) {
        SCOPED_TRACE(t.file);
        doc::Doc d = reference_doc(t);
        d.auto_billboards = true;
        d.night = doc::Night{};
        const doc::Doc built = d.built();
        // A document without layouts still gets one pass, with index 0, so its parts are checked
        // too.
        const uint64_t layouts = std::max<uint64_t>(built.layouts.size(), 1);
        for (uint64_t l = 0; l < layouts; ++l) {
            SCOPED_TRACE(l);
            // The markers must come from the same built document and the same layout index as the
            // parts.
            const auto parts = furniture::track_parts(built, l, markers_of(built, l));
            expect_sound(parts);
            int last = 0;
            for (const section::Part& p : parts) {
                const int s = stage(p.name);
                // Stages may repeat or rise but not fall: road, bridge, gantry gives 0, 1, 2 and
                // passes, while a road after the gantry gives 0 against a `last` of 2 and stops
                // the test.
                ASSERT_GE(s, last) << p.name;
                last = s;
                // A part may have no surface at all; one that has a surface must use one of these
                // five names.
                EXPECT_TRUE(!p.surface || p.surface == "ROAD" || p.surface == "KERB" || p.surface == "WALL" ||
                            p.surface == "GRASS" || p.surface == "SAND");
            }
            EXPECT_GT(count(parts, "road"), 0u);
            EXPECT_GT(count(parts, "marshal"), 0u);
            // The figure eight is the one reference track whose road passes over itself on a
            // bridge, and its whole structure must come as a single part.
            EXPECT_EQ(count(parts, "bridge"), std::string(t.file) == "figure_eight.vorbell" ? 1u : 0u);
            EXPECT_EQ(count(parts, "gantry") > 0, true);
            EXPECT_LE(count(parts, "closure"), 1u);
        }
    }
}

// A lap's corners are its samples' own, whether the lap drives its main road
// unchanged (and takes that road's) or is resampled from several roads.
TEST(TrackParts, LapCornersAreThoseOfTheLapSamples) {
    for (const reference::Track& t : reference::kTracks) {
        SCOPED_TRACE(t.file);
        const doc::Doc built = reference_doc(t).built();
        std::vector<std::vector<road::Sample>> samples;
        for (const doc::Road& r : built.roads) samples.push_back(road::sample(r, 1.0f));
        const furniture::Roads roads = furniture::roads_of(built, samples);
        for (uint64_t l = 0; l < std::max<uint64_t>(built.layouts.size(), 1); ++l) {
            SCOPED_TRACE(l);
            // The lap is built from roads.samples rather than from fresh samples, so both sides of
            // the comparison below start from the same stations and exact equality can be asked
            // for.
            const Result<lap::Lap> lap = lap::lap(built, roads.samples, built.layout(l));
            ASSERT_TRUE(lap.ok()) << lap.error();
            EXPECT_EQ(furniture::lap_tables(roads, *lap).corners,
                      section::corners(lap->samples, lap->closed));
        }
    }
}

TEST(TrackParts, GrandPrixClosesWhatEachLayoutLeavesOut) {
    const doc::Doc built = reference_doc(reference::kTracks[0]).built();
    for (uint64_t l : {0u, 1u}) {
        SCOPED_TRACE(l);
        const auto parts = furniture::track_parts(built, l, markers_of(built, l));
        const section::Part* closure = named(parts, "closure");
        ASSERT_NE(closure, nullptr);
        EXPECT_EQ(closure->surface, "WALL");
        EXPECT_EQ(closure->mat, material::Mat::asset("rubber"));
        // Two rows, one at each end of the skipped stretch, of at most
        // ceil(12 / 0.62) + 1 stacks (the shortcut is 10 m wide, the main road 12 to 14 m).
        const size_t stacks = closure->mesh.vertices.size() / 52;
        // A stack takes 52 vertices. For a 14 m road the formula above gives ceil(22.58) + 1 = 24
        // stacks, so 25 a row leaves a margin. The lower bound of 8 a row lets a row be much
        // shorter than the road is wide.
        EXPECT_GE(stacks, 2u * 8u);
        EXPECT_LE(stacks, 2u * 25u);
        // No stack stands on the lap's asphalt.
        const auto samples = export_::track::sample_roads(built.roads);
        const Result<lap::Lap> lap = lap::lap(built, samples, built.layout(l));
        ASSERT_TRUE(lap.ok());
        const road::SampleIndex index(lap->samples);
        // Vertex 40 of a stack is the centre of a disc 0.75 m up, so taking off that height gives
        // the point where the stack meets the ground.
        for (size_t k = 0; k < stacks; ++k) {
            const Vec3 base =
                closure->mesh.vertices[k * 52 + 40].pos - Vec3{0, 0.75f, 0};  // the disc's centre
            const road::Sample* q = index.nearest(base, 40);
            // With no lap sample in reach the pointer is null and the stack passes, being far from
            // the lap. Otherwise it must clear the half width by 0.4 m in the ground plane: more
            // than 6.4 m from the centre line of a 12 m road.
            if (q) {
                EXPECT_GT(num::length(num::xz(q->pos) - num::xz(base)), q->width / 2 + 0.4f);
            }
        }
        // The rows stand across the skipped road: layout 0 skips the
        // shortcut, layout 1 the main road's southern loop.
        const auto& skipped = samples[l == 0 ? 2 : 0];
        // Only the first stack is measured, against the samples of the skipped road. Half of a 14
        // m road is 7 m, so a stack at the road's edge still comes within the 8 m asked for below.
        float nearest = INFINITY;
        for (const road::Sample& s : skipped)
            nearest =
                std::min(nearest, num::length(num::xz(s.pos) - num::xz(closure->mesh.vertices[40].pos)));
        EXPECT_LT(nearest, 8.f);
    }
}

// ---------------------------------------------------------------- order and lap errors

doc::Road straight(doc::RoadKind kind, std::vector<Vec3> pts, float width = 12.f) {
    // The points share one width, and the rest of each point is zero or empty, so a test's numbers
    // follow from its coordinates alone.
    doc::Road r;
    r.kind = kind;
    for (Vec3 p : pts) r.points.push_back({p, width, 0, {}});
    return r;
}

TEST(TrackParts, ALapErrorLeavesOnlyCrossSectionsAndBridges) {
    doc::Doc d;
    // A main road of two points builds its cross-section but no lap.
    d.roads = {straight(doc::RoadKind::Main, {{0, 0, 0}, {400, 0, 0}}),
               straight(doc::RoadKind::Pit, {{0, 0, -40}, {200, 0, -40}, {400, 0, -40}}, 8)};
    const auto parts = furniture::track_parts(d.built(), 0, {});
    expect_sound(parts);
    // Without this check an empty result would let the loop below pass without testing anything.
    // The document holds no bridges, so stage 0 is the only one allowed.
    ASSERT_FALSE(parts.empty());
    for (const section::Part& p : parts) EXPECT_EQ(stage(p.name), 0) << p.name;

    // A layout taking a shortcut that is gone: the lap fails the same way.
    d.roads[0].points.push_back({{800, 0, 0}, 12, 0, {}});
    // The third point just added makes the main road long enough for a lap, so the failure now
    // comes from the layout alone, whose 7 names a shortcut the document does not have.
    d.layouts = {{"Gone", {7}, 0, 8, true}};
    for (const section::Part& p : furniture::track_parts(d.built(), 0, {}))
        EXPECT_EQ(stage(p.name), 0) << p.name;
    // Index 1 lies past the single stored layout. Marshal posts appear here, which shows that the
    // roads themselves can carry a lap and that the missing shortcut caused the failure above.
    EXPECT_GT(count(furniture::track_parts(d.built(), 1, {}), "marshal"), 0u);  // the fallback layout
}

TEST(TrackParts, RoadsOfOnePointContributeNothing) {
    doc::Doc d;
    d.roads = {straight(doc::RoadKind::Shortcut, {{0, 0, 0}})};
    // The document goes in without built(), so track_parts itself has to cope with a road too
    // short to have a direction.
    EXPECT_TRUE(furniture::track_parts(d, 0, {}).empty());
}

// ---------------------------------------------------------------- bridges

// A straight road east at height 6 m, one lift with its flat top from s =
// `from` to `from` + `len` - 1 (integer stations: that many top samples).
struct Deck {
    std::vector<doc::Road> roads;
    std::vector<std::vector<road::Sample>> samples;
    std::vector<std::vector<float>> edges;
};
Deck deck(int len, int from = 41) {
    Deck d;
    doc::Road r = straight(doc::RoadKind::Main, {{0, 6, 0}, {150, 6, 0}, {300, 6, 0}}, 10);
    r.profile.lifts = {{float(from) + float(len - 1) / 2, 0, float(len - 1) / 2 + 0.25f, 80, 0}};
    d.roads = {r};
    std::vector<road::Sample> s;
    // The samples are written by hand at whole metres, so position, distance and index agree and
    // the expected x values are exact. `edges` needs one entry for each of these 301 samples.
    for (int i = 0; i <= 300; ++i)
        s.push_back({0, {float(i), 6, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}, 10, float(i)});
    d.samples = {s};
    d.edges = {std::vector<float>(s.size(), 13)};
    return d;
}

// The x of the piers: the boxes after the deck and the two abutments.
std::vector<float> piers(const mesh::Mesh& m, size_t deck_vertices) {
    std::vector<float> out;
    // The deck comes first, then two abutments of 20 vertices each, then one box of 20 per pier.
    // This order is what lets the piers be found by offset; the mean x of a box is its centre.
    for (size_t v = deck_vertices + 40; v + 20 <= m.vertices.size(); v += 20) {
        float x = 0;
        for (size_t k = 0; k < 20; ++k) x += m.vertices[v + k].pos.x;
        out.push_back(std::round(x / 20));
    }
    return out;
}

TEST(BridgeParts, DeckAbutmentsAndPiers) {
    struct Case {
        int run;
        std::vector<float> piers;  // at run positions
    };
    // The positions match equal bays, rounded down. A run of 120 samples is 119 m long, and five
    // bays of 23.8 m give 23, 47, 71 and 95. A 40 m run has one pier in its middle, and a 29 m run
    // has none.
    const Case kCases[] = {{120, {23, 47, 71, 95}}, {41, {20}}, {30, {}}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.run);
        const Deck d = deck(c.run);
        const mesh::Mesh m = bridge::parts(d.roads, d.samples, d.edges);
        const size_t deck_vertices = size_t(c.run - 1) * 3 * 4;  // three faces per segment
        // For a run of 120 this is 1428 deck vertices, 40 for the abutments and 80 for four piers:
        // 1548 in all.
        ASSERT_EQ(m.vertices.size(), deck_vertices + 40 + 20 * c.piers.size());
        std::vector<float> want;
        // Run positions count from the first top station at 41, so 23 becomes x = 64.
        for (float p : c.piers) want.push_back(41 + p);
        EXPECT_EQ(piers(m, deck_vertices), want);
        // The abutments stand flush under the deck's ends, from 3 m under the
        // road below to 5 cm under the road.
        float lo = INFINITY, hi = -INFINITY, x0 = INFINITY, x1 = -INFINITY;
        for (size_t v = deck_vertices; v < deck_vertices + 40; ++v) {
            lo = std::min(lo, m.vertices[v].pos.y), hi = std::max(hi, m.vertices[v].pos.y);
            x0 = std::min(x0, m.vertices[v].pos.x), x1 = std::max(x1, m.vertices[v].pos.x);
        }
        EXPECT_FLOAT_EQ(lo, -3.f);
        EXPECT_FLOAT_EQ(hi, 5.95f);
        // The abutments reach 1.5 m past the first and last top stations: for a run of 120, from
        // 39.5 to 161.5.
        EXPECT_FLOAT_EQ(x0, 41 - 1.5f);
        EXPECT_FLOAT_EQ(x1, 41 + float(c.run - 1) + 1.5f);
    }
}

TEST(BridgeParts, APierOverTheRoadBelowIsLeftOut) {
    Deck d = deck(120);
    std::vector<road::Sample> below;
    for (int i = -50; i <= 50; ++i)
        below.push_back({0, {88, 0, float(i)}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 8, float(i)});
    // The three lists are parallel, so a road added to one needs its entry in the other two at the
    // same index.
    d.roads.push_back(straight(doc::RoadKind::Shortcut, {{88, 0, -50}, {88, 0, 50}}, 8));
    d.samples.push_back(below);
    d.edges.push_back(std::vector<float>(below.size(), 12));
    const mesh::Mesh m = bridge::parts(d.roads, d.samples, d.edges);
    // The lower road runs along x = 88, exactly where the second pier (41 + 47) would stand. That
    // pier is dropped and not moved: the other three keep their places, 24 m clear of the lower
    // road's centre line or more.
    EXPECT_EQ(piers(m, 119 * 12), (std::vector<float>{64, 112, 136}));
}

TEST(BridgeParts, NoLiftsNoStructure) {
    Deck d = deck(120);
    // The samples still lie at 6 m, so this shows that the structure follows from the lifts and
    // not from the height of the road.
    d.roads[0].profile.lifts.clear();
    EXPECT_TRUE(bridge::parts(d.roads, d.samples, d.edges).vertices.empty());
}

// ---------------------------------------------------------------- as-built document

doc::Prop user_prop() {
    doc::Prop p;
    // The model differs from the billboard and lamp models that built() adds, so the tests can
    // tell a user's prop from an automatic one.
    p.model = "gen/tyre_stack";
    p.pos = {1, 2, 3};
    return p;
}

TEST(Built, EveryReferenceTrack) {
    for (const reference::Track& t : reference::kTracks) {
        SCOPED_TRACE(t.file);
        doc::Doc d = reference_doc(t);
        d.props = {user_prop()};
        const doc::Doc before = d;
        const doc::Doc plain = d.built();
        EXPECT_EQ(d, before);  // the source document is untouched
        EXPECT_EQ(plain.props, d.props);
        EXPECT_EQ(plain.roads.size(), d.roads.size());
        // A second call must give an equal document, so building depends on nothing but the
        // source.
        EXPECT_EQ(d.built(), plain);

        d.auto_billboards = true;
        d.night = doc::Night{};
        const doc::Doc lit = d.built();
        ASSERT_GT(lit.props.size(), 1u);
        EXPECT_EQ(lit.props[0], user_prop());  // the user's props first
        size_t boards = 0;
        for (size_t i = 1; i < lit.props.size(); ++i) {
            const std::string& m = lit.props[i].model;
            ASSERT_TRUE(m == "gen/billboard" || m == "gen/lamp") << m;
            if (m == "gen/billboard") {
                // `boards` counts the billboards so far. At indices 1 and 2 it is 0 and 1, equal
                // to i - 1; after a lamp at 3, a billboard at 4 would find 2 against 3 and fail.
                EXPECT_EQ(boards, i - 1) << "billboards come before lamps";
                ++boards;
            }
        }
        EXPECT_GT(boards, 0u);
        EXPECT_NE(lit, d);
        EXPECT_EQ(d.built(), lit);
        for (const doc::Road& r : d.roads) EXPECT_TRUE(r.profile.lifts.empty());
        // The automatic props are those of the as-built roads.
        doc::Doc roads_only = lit;
        // Putting the props back to the user's own keeps the automatic ones from feeding into
        // auto_props, while the built roads and the settings stay.
        roads_only.props = {user_prop()};
        EXPECT_EQ(furniture::auto_props(roads_only),
                  std::vector<doc::Prop>(lit.props.begin() + 1, lit.props.end()));
    }
}

TEST(Built, JoinsPitLanesSnapsShortcutsAndKeepsGridsShared) {
    doc::Doc d = reference::grand_prix();
    d.paint = std::make_shared<const grid::GroundPaint>();
    const doc::Doc b = d.built();
    // The same two steps in the same order as built() is expected to take: pit lanes are joined
    // first, and the shortcuts are then snapped to the joined roads.
    std::vector<doc::Road> r = road::join_pit_lanes(d.roads);
    road::snap_shortcuts(r);
    EXPECT_EQ(b.roads, r);
    EXPECT_NE(b.roads[1].points.size(), d.roads[1].points.size());  // the pit lane got its merge points
    // This compares shared pointers, so the built document must hold the very same paint object
    // and not an equal copy.
    EXPECT_EQ(b.paint, d.paint);
    for (const doc::Road& r : b.roads) EXPECT_TRUE(r.profile.lifts.empty());  // no bridge markers
}

TEST(Built, LiftsFromTheFirstPassOnly) {
    doc::Doc d = reference::figure_eight();
    const doc::Doc b = d.built();
    std::vector<doc::Road> r = road::join_pit_lanes(d.roads);
    road::snap_shortcuts(r);
    // The lifts are worked out on roads that are already joined and snapped, once only. The
    // assertion after this call makes sure that the comparison is not between two empty lists.
    bridge::apply_lifts(r, d.bridges);
    ASSERT_FALSE(r[0].profile.lifts.empty());
    EXPECT_EQ(b.roads[0].profile.lifts, r[0].profile.lifts);
    EXPECT_TRUE(d.roads[0].profile.lifts.empty());
    EXPECT_NE(b, d);
}

TEST(Built, PropsWithATransformThatIsNotFiniteAreLeftOut) {
    const float inf = std::numeric_limits<float>::infinity();
    doc::Doc d;
    d.props = {user_prop(), user_prop(), user_prop(), user_prop(), user_prop()};
    d.props[1].pos.y = NAN;
    d.props[2].rot.w = inf;
    d.props[3].scale.z = -inf;
    // The float limit is about 3.4e38, so this value is finite although its square overflows. A
    // filter that tested a squared length in float would wrongly drop it.
    d.props[4].pos.x = 1e38f;  // finite: kept
    const doc::Doc b = d.built();
    // NaN is not equal to itself, so a prop holding one could not be compared here; the expected
    // list has only the two finite props.
    EXPECT_EQ(b.props, (std::vector<doc::Prop>{d.props[0], d.props[4]}));
}

TEST(Built, NoRoadsKeepsExactlyTheUserProps) {
    doc::Doc d;
    d.props = {user_prop(), user_prop()};
    // Both automatic kinds are switched on, yet without a road there is nowhere to place them, and
    // the result must equal the source.
    d.auto_billboards = true;
    d.night = doc::Night{};
    const doc::Doc b = d.built();
    EXPECT_TRUE(b.roads.empty());
    EXPECT_EQ(b.props, d.props);
    EXPECT_EQ(b, d);
}

}  // namespace
