/*
 * Checks the renderer's decisions as plain values, without drawing anything. Images become mip
 * chains, materials become uniform bytes and texture slots, and a scene compared with what is
 * already held becomes a plan of uploads, drops and pruning. The remaining tests cover the choices
 * made per frame: which meshes are drawable, which car transform belongs to which mesh, which
 * level-of-detail range applies and in what order blended draws go. Small builders at the top
 * supply materials, meshes and lists whose names and numbers can be recognised in the results.
 */
#include "render/frame.hpp"
#include "render/mips.hpp"
#include "render/uniforms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using render::Step;

// The tests tell textures apart by name; the pixel behind each is the same white.
material::TexRef tex(const std::string& name) {
    return {name, std::make_shared<const codec::Image>(codec::Image::filled(1, 1, {255, 255, 255, 255})),
            false};
}

// Without a normal name the normal texture stays unset, which the uniform and slot tests rely on
// to tell the two kinds apart.
material::Mat simple(const std::string& diffuse, std::optional<std::string> normal = {},
                     bool alpha_test = false) {
    material::Mat::Simple s{tex(diffuse), {}, alpha_test};
    if (normal) s.normal = tex(*normal);
    return {s};
}

// The names and the four multipliers all differ, so a swapped slot or component shows up in the
// comparisons.
material::Mat multilayer() {
    material::Mat::Multilayer m{
        tex("base"), tex("mask"), {tex("d0"), tex("d1"), tex("d2"), tex("d3")}, {8, 16, 32, 64}};
    return {m};
}

// Spans two opposite corners with four vertices; both triangles share the diagonal from 0 to 2.
// Only the first vertex has its other attributes filled in, as the tests here use just positions
// and indices.
mesh::Mesh quad(Vec3 lo, Vec3 hi) {
    mesh::Mesh m;
    m.vertices = {{lo, {0, 1, 0}, {0, 0}, {1, 0, 0}}, {{hi.x, lo.y, lo.z}}, {hi}, {{lo.x, hi.y, hi.z}}};
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
}

render::SceneMesh scene_mesh(const std::string& diffuse, mesh::Mesh m = quad({0, 0, 0}, {1, 0, 1})) {
    return {std::move(m), simple(diffuse), {}};
}

// Wraps the meshes in a shared read-only list, the form in which scenes, layers and drive frames
// take them.
render::MeshList list_of(std::vector<render::SceneMesh> v) {
    return std::make_shared<const std::vector<render::SceneMesh>>(std::move(v));
}

// ------------------------------------------------------------------ mip chains

codec::Image image(uint32_t w, uint32_t h, std::vector<uint8_t> px) {
    // Takes the sizes and bytes as given, without checking that they agree, so that malformed
    // images can be built too.
    return {w, h, std::move(px)};
}

TEST(MipChain, LevelCountsAndSides) {
    struct Case {
        uint32_t w, h;
        std::vector<std::pair<uint32_t, uint32_t>> below;
    };
    // Each side halves rounding down but stays at least 1, until both are 1: 1 × 5 gives 1 × 2,
    // then 1 × 1. The lists leave out the top level, as mip_chain() does, so a 1 × 1 image has
    // none.
    const Case kCases[] = {
        {1, 1, {}},
        {4, 1, {{2, 1}, {1, 1}}},
        {3, 3, {{1, 1}}},
        {1, 5, {{1, 2}, {1, 1}}},
        {8, 2, {{4, 1}, {2, 1}, {1, 1}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto levels = render::mip_chain(codec::Image::filled(c.w, c.h, {1, 2, 3, 4}));
        ASSERT_EQ(levels.size(), c.below.size());
        for (size_t i = 0; i < levels.size(); ++i) {
            EXPECT_EQ(levels[i].width, c.below[i].first);
            EXPECT_EQ(levels[i].height, c.below[i].second);
            // A single colour must survive the averaging unchanged: for 3, (4 * 3 + 2) / 4 is 3 in
            // whole numbers.
            EXPECT_EQ(levels[i], codec::Image::filled(c.below[i].first, c.below[i].second, {1, 2, 3, 4}));
        }
    }
    // floor(log2(max side)) + 1 levels in all, the top included.
    EXPECT_EQ(render::mip_chain(codec::Image::filled(1000, 3, {0, 0, 0, 0})).size() + 1, 10u);
}

TEST(MipChain, AveragesTwoByTwoRoundingDownAfterAddingTwo) {
    // 3 × 3: the single lower level takes (0,0), (1,0), (0,1), (1,1) only.
    std::vector<uint8_t> px(3 * 3 * 4, 200);
    // Writes v to v + 3 into the four channels, so mixed-up channels would show. Pixels not set
    // keep 200, which would lift the average if the last row or column were read.
    auto set = [&](int x, int y, uint8_t v) {
        for (int k = 0; k < 4; ++k) px[size_t((y * 3 + x) * 4 + k)] = uint8_t(v + k);
    };
    set(0, 0, 10);
    set(1, 0, 11);
    set(0, 1, 20);
    set(1, 1, 21);
    const auto levels = render::mip_chain(image(3, 3, px));
    ASSERT_EQ(levels.size(), 1u);
    // (10 + 11 + 20 + 21 + 2) / 4 = 16, and +1 per channel.
    EXPECT_EQ(levels[0].px, (std::vector<uint8_t>{16, 17, 18, 19}));
    // 4 × 1 repeats its one row: (0 + 255 + 0 + 255 + 2) / 4 = 128, then (128 + 128 + 2) / 4 ...
    const auto row = render::mip_chain(image(4, 1, {0, 0, 0, 0, 255, 255, 255, 255, 1, 1, 1, 1, 2, 2, 2, 2}));
    ASSERT_EQ(row.size(), 2u);
    // The second pixel comes from the values 1 and 2, each counted twice: (1 + 2 + 1 + 2 + 2) / 4
    // = 2.
    EXPECT_EQ(row[0].px, (std::vector<uint8_t>{128, 128, 128, 128, 2, 2, 2, 2}));
    EXPECT_EQ(row[1].px, (std::vector<uint8_t>{65, 65, 65, 65}));  // (128 + 2 + 128 + 2 + 2) / 4
}

TEST(MipChain, MalformedImagesGiveNoLevelsAndUploadAsMagenta) {
    const codec::Image kBad[] = {
        image(0, 4, {}),
        image(4, 0, {}),
        image(2, 2, std::vector<uint8_t>(12)),              // too few bytes
        image(2, 2, std::vector<uint8_t>(20)),              // too many
        image(0x10000, 0x10000, std::vector<uint8_t>(16)),  // sides whose product wraps 32 bits
    };
    for (const codec::Image& img : kBad) {
        // The same images must fail the check and give an empty chain, so an empty chain alone
        // does not mean a bad image: a valid 1 × 1 gives one too.
        EXPECT_FALSE(render::well_formed(img));
        EXPECT_TRUE(render::mip_chain(img).empty());
    }
    EXPECT_TRUE(render::well_formed(codec::Image::filled(3, 1, {0, 0, 0, 0})));
    EXPECT_EQ(render::placeholder_image(), codec::Image::filled(1, 1, {255, 0, 255, 255}));
}

// ------------------------------------------------------------------ uniforms

TEST(Uniforms, MeshUniformPerMaterial) {
    using F4 = render::Float4;
    struct Case {
        const char* name;
        render::SceneMesh mesh;
        F4 params, mult, finish;
    };
    // The mesh itself stays empty, since the uniform depends on the material and these four
    // settings.
    auto with = [](material::Mat mat, float gloss, float metal, float opacity, bool grid) {
        render::SceneMesh m{{}, std::move(mat), {}};
        m.gloss = gloss;
        m.metalness = metal;
        m.opacity = opacity;
        m.grid = grid;
        return m;
    };
    // In params, x is 1 for a simple material and 2 for a multilayer one, y marks alpha testing, z
    // the grid and w a normal map. In finish, gloss, metalness and opacity are followed by a flag
    // that is 1 for the opacity of 0.5 and 0 for full opacity. Only the multilayer material puts
    // its own multipliers in mult; the others get ones.
    const Case kCases[] = {
        {"plain texture", with(simple("a"), 0, 0, 1, false), {1, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 1, 0}},
        {"normal map, grid",
         with(simple("a", "n"), 0.5f, 0.25f, 1, true),
         {1, 0, 1, 1},
         {1, 1, 1, 1},
         {0.5f, 0.25f, 1, 0}},
        {"alpha-tested foliage",
         with(simple("a", {}, true), 0, 0, 1, false),
         {1, 1, 0, 0},
         {1, 1, 1, 1},
         {0, 0, 1, 0}},
        {"translucent", with(simple("a"), 0, 0, 0.5f, false), {1, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0.5f, 1}},
        {"terrain", with(multilayer(), 0, 0, 1, true), {2, 0, 1, 0}, {8, 16, 32, 64}, {0, 0, 1, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const render::MeshUniform u = render::mesh_uniform(c.mesh);
        EXPECT_EQ(u.model, render::Mat4{});
        EXPECT_EQ(u.color, (F4{1, 1, 1, 1}));
        EXPECT_EQ(u.params, c.params);
        EXPECT_EQ(u.mult, c.mult);
        EXPECT_EQ(u.finish, c.finish);
    }
    // The bytes are the fields in order: the model matrix, then the 4-vectors.
    const render::MeshUniform u = render::mesh_uniform(with(multilayer(), 0, 0, 1, true));
    // 16 floats of matrix and four vectors of 4 make 32. Color starts at 16, params at 20, mult at
    // 24 and finish at 28, so reordering the fields changes what is read here.
    float f[32];
    std::memcpy(f, &u, sizeof f);
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[16], 1);   // color.r
    EXPECT_EQ(f[20], 2);   // params.x, the mode
    EXPECT_EQ(f[27], 64);  // mult.w
}

TEST(Uniforms, TextureSlotsAndGlobals) {
    const material::Mat s = simple("a");
    const auto slots = render::texture_slots(s);
    EXPECT_EQ(slots[0]->name, "a");
    // A simple material fills slot 0, and slot 1 if it has a normal map; the unused slots are
    // null.
    for (size_t i = 1; i < 6; ++i) EXPECT_EQ(slots[i], nullptr);
    const material::Mat ml = multilayer();
    const auto ms = render::texture_slots(ml);
    const char* kNames[] = {"base", "mask", "d0", "d1", "d2", "d3"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(ms[i]->name, kNames[i]);
    EXPECT_EQ(render::texture_slots(simple("a", "n"))[1]->name, "n");

    const render::Mat4 vp = render::Mat4::translate({1, 2, 3});
    const render::Globals on = render::globals(vp, {4, 5, 6}, true);
    EXPECT_EQ(on.view_proj, vp);
    EXPECT_EQ(on.eye, (render::Float4{4, 5, 6, 1}));
    EXPECT_EQ(on.sky, (render::Float4{0.42f, 0.6f, 0.85f, 1}));
    // The last component of sky carries the flag given as the third argument: 1 when true, 0 when
    // false.
    EXPECT_EQ(render::globals(vp, {}, false).sky[3], 0);
    EXPECT_EQ(on.fog, (render::Float4{0.74f, 0.82f, 0.9f, 0.00018f}));
    const Vec3 l{on.light_dir[0], on.light_dir[1], on.light_dir[2]};
    EXPECT_NEAR(num::length(l), 1, 1e-6);
    // Normalizing keeps ratios, so these two and the unit length pin down the direction 0.3 : 1 :
    // 0.2 up to its sign.
    EXPECT_NEAR(l.x / l.y, 0.3, 1e-6);
    EXPECT_NEAR(l.z / l.y, 0.2, 1e-6);
    EXPECT_EQ(on.light_dir[3], 0);
}

// ------------------------------------------------------------------ frame decisions

TEST(Frame, DrawableMeshesAndCentres) {
    mesh::Mesh ok = quad({-2, 0, 4}, {6, 2, 10});
    EXPECT_TRUE(render::drawable(ok));
    // Halfway between the corners: (-2 + 6) / 2 = 2, (0 + 2) / 2 = 1 and (4 + 10) / 2 = 7.
    EXPECT_EQ(render::centre(ok), (Vec3{2, 1, 7}));
    mesh::Mesh none = ok;
    none.indices.clear();
    EXPECT_FALSE(render::drawable(none));
    mesh::Mesh past_end = ok;
    past_end.indices[4] = 4;  // one past the last vertex
    EXPECT_FALSE(render::drawable(past_end));
    // Without vertices the centre is the origin, not the result of dividing by zero.
    EXPECT_EQ(render::centre(mesh::Mesh{}), (Vec3{}));
}

TEST(Frame, LayerSteps) {
    const render::Layer layer{list_of({}), 7};
    struct Case {
        const char* name;
        // The generation already uploaded, or nothing if the layer is not held.
        std::optional<uint64_t> held;
        std::optional<render::Layer> scene;
        Step want;
    };
    const Case kCases[] = {
        {"new layer", std::nullopt, layer, Step::Upload},
        {"same generation", 7, layer, Step::Keep},
        {"new generation", 6, layer, Step::Upload},
        {"layer gone", 7, std::nullopt, Step::Drop},
        {"neither", std::nullopt, std::nullopt, Step::Nothing},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render::layer_step(c.held, c.scene), c.want);
    }
}

// plan() only compares, so the test plays the renderer's part and updates held by hand between
// calls to stand for the work having been done.
TEST(Frame, PlanUploadsByGenerationOnlyAndPrunesAfterUploadsOrACarDrop) {
    render::Scene scene;
    scene.meshes = list_of({scene_mesh("a")});
    scene.meshes_gen = 3;
    render::Held held;
    held.meshes_gen = 3;
    // An equal generation is not uploaded, whatever the list holds.
    render::Plan p = render::plan(held, scene, nullptr);
    EXPECT_FALSE(p.upload_static);
    EXPECT_FALSE(p.prune);
    held.meshes_gen = 2;
    p = render::plan(held, scene, nullptr);
    EXPECT_TRUE(p.upload_static);
    EXPECT_TRUE(p.prune);
    held.meshes_gen = 3;

    // Dropping a layer alone does not prune; uploading one does.
    held.terrain = 1;
    p = render::plan(held, scene, nullptr);
    EXPECT_EQ(p.terrain, Step::Drop);
    EXPECT_FALSE(p.prune);
    scene.trees = render::Layer{list_of({}), 1};
    // The terrain is still held, so this plan drops one layer and uploads another; the upload is
    // what asks for pruning.
    p = render::plan(held, scene, nullptr);
    EXPECT_EQ(p.trees, Step::Upload);
    EXPECT_TRUE(p.prune);
    // Brings held level with the scene, so that from here on only the car can cause a step or a
    // prune.
    held.terrain.reset();
    held.trees = 1;

    // The car: uploaded on the first drive frame, kept while its generation
    // holds, again when it changes, dropped on the first frame without one.
    render::DriveFrame drive;
    drive.generation = 9;
    p = render::plan(held, scene, &drive);
    EXPECT_EQ(p.car, Step::Upload);
    EXPECT_TRUE(p.prune);
    held.car = 9;
    p = render::plan(held, scene, &drive);
    EXPECT_EQ(p.car, Step::Keep);
    EXPECT_FALSE(p.prune);
    drive.generation = 10;
    EXPECT_EQ(render::plan(held, scene, &drive).car, Step::Upload);
    // Held still has the car at generation 9. Unlike the terrain drop above, dropping the car does
    // ask for pruning.
    p = render::plan(held, scene, nullptr);
    EXPECT_EQ(p.car, Step::Drop);
    EXPECT_TRUE(p.prune);
    held.car.reset();
    p = render::plan(held, scene, nullptr);
    EXPECT_EQ(p.car, Step::Nothing);
    EXPECT_FALSE(p.prune);
}

// These are the texture names that must survive a prune. Static meshes, terrain, trees and the car
// all contribute, and __white is kept even for an empty scene. A mesh that cannot be drawn still
// counts, as no_indices shows.
TEST(Frame, KeepNamesCoverEveryMeshOfTheFrame) {
    render::SceneMesh empty = scene_mesh("no_indices");
    empty.mesh.indices.clear();
    render::SceneMesh normal_mapped = scene_mesh("road");
    normal_mapped.mat = simple("road", "road_nm");
    render::SceneMesh terrain = scene_mesh("t");
    terrain.mat = multilayer();
    render::Scene scene;
    scene.meshes = list_of({normal_mapped, empty});
    scene.terrain = render::Layer{list_of({terrain}), 1};
    scene.trees = render::Layer{list_of({scene_mesh("leaves")}), 1};
    using Names = std::unordered_set<std::string>;
    EXPECT_EQ(render::keep_names(scene, nullptr), (Names{"__white", "road", "road_nm", "no_indices", "base",
                                                         "mask", "d0", "d1", "d2", "d3", "leaves"}));
    render::DriveFrame drive;
    drive.meshes = list_of({scene_mesh("car_paint")});
    EXPECT_EQ(render::keep_names(render::Scene{}, &drive), (Names{"__white", "car_paint"}));
    EXPECT_EQ(render::keep_names(render::Scene{}, nullptr), (Names{"__white"}));
}

TEST(Frame, CarPosesPairDrawableMeshesWithTheirOwnTransforms) {
    render::SceneMesh bad = scene_mesh("x");
    bad.mesh.indices.clear();
    render::DriveFrame drive;
    drive.meshes = list_of({scene_mesh("body"), bad, scene_mesh("wheel"), scene_mesh("wheel2")});
    // Three transforms for four meshes, with x marking which one is handed out.
    for (float x : {1.f, 2.f, 3.f}) drive.transforms.push_back(render::Mat4::translate({x, 0, 0}));
    std::vector<std::pair<size_t, float>> seen;
    render::for_each_car_pose(drive, [&](size_t k, const render::Mat4& t) {
        // Column 3, row 0 is the x translation. The index k counts only drawable meshes, so the
        // wheel arrives as 1 although it is third in the list, and still with the third transform,
        // x = 3.
        seen.push_back({k, t.at(3, 0)});
    });
    // The index-less mesh's transform is skipped; the fourth mesh has none.
    EXPECT_EQ(seen, (std::vector<std::pair<size_t, float>>{{0, 1.f}, {1, 3.f}}));
}

TEST(Frame, LodRangeIncludesNearAndExcludesFar) {
    const Vec3 eye{0, 0, 0};
    // 60 and 80 make a distance of exactly 100.
    const Vec3 at100{0, 60, 80};
    struct Case {
        render::Lod lod;
        bool want;
    };
    // With the near bound included and the far one excluded, the ranges 0 to 100 and 100 to 200
    // show exactly one of their two meshes at 100, neither both nor none.
    const Case kCases[] = {
        {std::nullopt, true},           {std::pair{100.f, 200.f}, true},  // on the near bound
        {std::pair{0.f, 100.f}, false},                                   // on the far bound
        {std::pair{0.f, 100.5f}, true}, {std::pair{150.f, 200.f}, false},
    };
    for (const Case& c : kCases) EXPECT_EQ(render::visible(c.lod, at100, eye), c.want);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN distance fails the range test and hides the mesh; a mesh without a range is shown
    // whatever its distance.
    EXPECT_FALSE(render::visible(std::pair{0.f, 1e9f}, {nan, 0, 0}, eye));
    EXPECT_TRUE(render::visible(std::nullopt, {nan, 0, 0}, eye));
}

TEST(Frame, BlendedSortFarToNearKeepsWalkOrderOfTies) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The values are distance, list and index. The two draws at 50 and the three at 10 must come
    // out in the order given here, since equal distances leave nothing else to order them by.
    std::vector<render::BlendedDraw> d = {{10, 0, 0},  {50, 1, 0}, {10, 2, 0},
                                          {nan, 3, 0}, {50, 3, 1}, {10, 3, 2}};
    // NaN compares false with everything, which breaks the ordering a sort requires unless it is
    // given a fixed place.
    render::sort_far_to_near(d);
    std::vector<std::pair<uint32_t, uint32_t>> order;
    for (const auto& b : d) order.push_back({b.list, b.index});
    // A NaN distance sorts as the farthest instead of breaking the order.
    EXPECT_EQ(order,
              (std::vector<std::pair<uint32_t, uint32_t>>{{3, 0}, {1, 0}, {3, 1}, {0, 0}, {2, 0}, {3, 2}}));
}

}  // namespace
