/*
 * Checks how Builder gathers meshes, materials and textures into a kn5 model, and what it leaves
 * behind when a step fails. Pieces go in one at a time through mesh, as a batch through add, or
 * from a document and height field through add_ground; finish then consumes the builder and
 * returns the model with its material colours. The tests rely on node names and their order, since
 * names carry a running number.
 */
#include "export/track.hpp"

#include "props.hpp"
#include "reference_tracks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using export_::track::Builder;
using export_::track::Piece;

// The three corners are (x, 0, 0), (x + 1, 0, 1) and (x + 2, 0, 0), so a different x gives a
// different mesh, and swapped or lost pieces show up in comparisons.
mesh::Mesh triangle(float x = 0) {
    mesh::Mesh m;
    for (int i = 0; i < 3; ++i)
        m.vertices.push_back({{x + float(i), 0, float(i % 2)}, {0, 1, 0}, {0, 0}, {1, 0, 0}});
    m.indices = {0, 1, 2};
    return m;
}

// A material of its own pixels, so that nothing is cached between runs.
material::Mat painted(const std::string& name, uint8_t shade) {
    // Sides of 64 satisfy the encoder's rule that both be a multiple of 4. Alpha stays 255, and
    // shade shifts the other bytes, so shades 0 to 6 give seven distinct images.
    codec::Image img;
    img.width = img.height = 64;
    img.px.resize(64 * 64 * 4);
    for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = uint8_t(i % 4 == 3 ? 255 : (i * 7 + shade) % 251);
    return material::Mat{material::Mat::Simple{
        {name, std::make_shared<const codec::Image>(std::move(img)), false}, {}, false}};
}

std::vector<std::string> names(const export_::kn5::Kn5& k) {
    std::vector<std::string> out;
    for (const auto& n : k.meshes) out.push_back(n.name);
    return out;
}

TEST(Builder, MaterialsPerKeyAndNodeNames) {
    Builder b({export_::kn5::Dummy{"AC_START_0"}});
    const material::Mat road = material::Mat::asset("asphalt_dark");
    ASSERT_TRUE(b.mesh("ROAD", "road", triangle(), 0, 0, road));
    // Numbering follows the surface when there is one, not the kind: "road" and "verge" both lie
    // on ROAD and become 1ROAD_0 and 1ROAD_1. Without a surface the kind itself is the prefix, as
    // in posts_0.
    ASSERT_TRUE(b.mesh("ROAD", "verge", triangle(1), 0, 0, road));
    ASSERT_TRUE(b.mesh(std::nullopt, "posts", triangle(2), 0, 0, material::Mat::asset("My Odd Key")));
    // An empty mesh succeeds but adds neither a node nor its material, which is why three
    // materials are expected below and not four.
    ASSERT_TRUE(b.mesh(std::nullopt, "posts", mesh::Mesh{}, 0, 0, material::Mat::asset("never_used")));
    ASSERT_TRUE(b.mesh(std::nullopt, "paint", triangle(3), 0, 0, material::Mat::asset("paint_white")));
    EXPECT_EQ(names(b.kn5), (std::vector<std::string>{"1ROAD_0", "1ROAD_1", "posts_0", "paint_0"}));
    ASSERT_EQ(b.kn5.materials.size(), 3u);
    EXPECT_EQ(b.kn5.materials[0].name, "asphalt_dark_nm");  // the key's track id
    EXPECT_EQ(b.kn5.materials[1].name, "my_odd_key");
    EXPECT_EQ(b.colors.size(), 3u);
    // The second ROAD mesh points at material 0 because an equal key reuses the entry already
    // made.
    EXPECT_EQ(b.kn5.meshes[1].material, 0u);
    // Read this before finish, which is called on an rvalue and takes the builder's contents.
    const size_t textures = b.pool.textures.size();

    export_::csp::MatUse uses;
    // finish adds to the sets it is given, so several models can share one record; the entry
    // placed here must survive the call.
    uses.grass.insert("earlier");
    auto [model, colors] = std::move(b).finish(uses);
    EXPECT_EQ(model.dummies.size(), 1u);
    EXPECT_EQ(model.textures.size(), textures);
    EXPECT_EQ(colors.size(), model.materials.size());
    EXPECT_TRUE(uses.road.contains(model.materials[0].name));
    EXPECT_TRUE(uses.paint.contains(model.materials[2].name));
    EXPECT_TRUE(uses.grass.contains("earlier"));
}

TEST(Builder, EncodingAheadGivesTheSameModel) {
    // Twelve pieces share seven materials: i % 7 makes pieces 7 to 11 repeat the materials of 0 to
    // 4. Pieces 0, 3, 6 and 9 have no surface and the rest are WALL, so reuse and both kinds of
    // naming are covered.
    std::vector<Piece> pieces;
    for (int i = 0; i < 12; ++i)
        pieces.push_back({i % 3 ? std::optional<std::string>("WALL") : std::nullopt,
                          "prop",
                          triangle(float(i)),
                          {0, 0},
                          painted("builder_ahead_" + std::to_string(i % 7), uint8_t(i % 7))});
    Builder one, all;
    for (const Piece& p : pieces) {
        // The view points into the string held by the piece, which outlives the call.
        const std::optional<std::string_view> s =
            p.surface ? std::optional<std::string_view>(*p.surface) : std::nullopt;
        ASSERT_TRUE(one.mesh(s, p.kind, p.mesh, p.lod[0], p.lod[1], p.mat));
    }
    ASSERT_TRUE(all.add(pieces));
    export_::csp::MatUse u1, u2;
    auto a = std::move(one).finish(u1);
    auto b = std::move(all).finish(u2);
    // Whole models are compared, so the batch path must keep the order of nodes, materials and
    // textures, not just their content.
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.second, b.second);
    EXPECT_EQ(u1, u2);
    // One texture per distinct material, however many pieces use it.
    EXPECT_EQ(a.first.textures.size(), 7u);

    // A texture that cannot be encoded fails the same way, at the same piece.
    Builder bad;
    std::vector<Piece> broken = pieces;
    material::Mat odd = painted("builder_ahead_odd", 1);
    codec::Image six;
    six.width = six.height = 6;
    six.px.assign(6 * 6 * 4, 255);
    std::get<material::Mat::Simple>(odd.form).diffuse.image = std::make_shared<const codec::Image>(six);
    // Five good pieces, 0 to 4, precede the broken one. A failing add keeps what it placed before
    // the failure and nothing after, hence the five meshes expected below.
    broken.insert(broken.begin() + 5, Piece{std::nullopt, "x", triangle(), {0, 0}, odd});
    const Status s = bad.add(broken);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "builder_ahead_odd: texture is 6x6; both sides must be a multiple of 4");
    EXPECT_EQ(bad.kn5.meshes.size(), 5u);
}

doc::Doc kart_with(std::vector<doc::Prop> props, float per_ha) {
    doc::Doc d = reference::kart();
    d.props = std::move(props);
    d.trees.per_ha = per_ha;
    return d;
}

terrain::Heightfield ground() {
    return terrain::Heightfield::flat({-300, -300}, 46, 46, 16);
}

doc::Prop prop(std::string model, Vec3 pos, bool solid) {
    return {std::move(model), pos, {0, 0, 0, 1}, {1, 1, 1}, solid, {}};
}

TEST(Builder, Ground) {
    // No trees, no props: the ground layers alone (a flat field is all layer 0).
    Builder bare;
    ASSERT_TRUE(bare.add_ground(kart_with({}, 0).built(), ground()));
    EXPECT_EQ(names(bare.kn5), std::vector<std::string>{"1GRASS_0"});
    EXPECT_EQ(bare.kn5.materials.at(0).shader, "ksMultilayer");

    // Trees and props.
    const doc::Doc d = kart_with({prop("zindle/treeLarge", {250, 0, 250}, false),
                                  prop("gen/tyre_stack", {-200, 0, 250}, true)},
                                 150)
                           .built();
    Builder b;
    ASSERT_TRUE(b.add_ground(d, ground()));
    const auto& nodes = b.kn5.meshes;
    // Returns nodes.end() when the name is absent, so each lookup is asserted before its result is
    // dereferenced.
    auto find = [&](const std::string& n) {
        return std::find_if(nodes.begin(), nodes.end(), [&](const auto& m) { return m.name == n; });
    };
    ASSERT_NE(find("1WALL_0"), nodes.end());
    EXPECT_FALSE(find("1WALL_0")->visible) << "the trunk colliders are not drawn";
    // Exactly one hidden node: the trunk colliders share a single mesh, and no other part may be
    // invisible.
    EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(), [](const auto& m) { return !m.visible; }), 1);
    ASSERT_NE(find("tree_0"), nodes.end());
    EXPECT_GT(find("tree_0")->lod[1], 0.f);
    // The node name takes the last part of the model path in lower case, so zindle/treeLarge gives
    // prop_treelarge_.
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(),
                            [](const auto& m) { return m.name.starts_with("prop_treelarge_"); }));
    // Trunk colliders already hold number 0 of the WALL sequence, so the solid prop's first part
    // gets 1. Being solid also replaces its prop_ name, which the next check confirms.
    EXPECT_NE(find("1WALL_1"), nodes.end()) << "the solid prop's parts are walls";
    EXPECT_TRUE(std::none_of(nodes.begin(), nodes.end(),
                             [](const auto& m) { return m.name.starts_with("prop_tyre"); }));

    // A model that does not load stops the ground with the library's message.
    Builder missing;
    const Status s =
        missing.add_ground(kart_with({prop("nowhere/Big Stand.glb", {0, 0, 0}, false)}, 0), ground());
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with("Could not load model nowhere/Big Stand.glb")) << s.error();

    // Props too many to build stop it before any is placed.
    Builder crowded;
    // The count is the vertex limit divided by 600, so the total passes the limit only while one
    // grandstand has more than about 600 vertices. A much lighter model would need more stands
    // here.
    std::vector<doc::Prop> stands(size_t(props::kMaxPlacedVertices / 600),
                                  prop("gen/grandstand", {0, 0, 0}, false));
    const Status many = crowded.add_ground(kart_with(stands, 0), ground());
    ASSERT_FALSE(many);
    EXPECT_TRUE(many.error().starts_with("The " + std::to_string(stands.size()) + " props make "))
        << many.error();
}

}  // namespace
