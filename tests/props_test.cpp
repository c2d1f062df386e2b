// The prop model library and glTF import: resolution order, traversal and
// transforms, materials and textures, error texts, malformed documents, file
// safety and the embedded models.
#include "props.hpp"

#include "gltf.hpp"
#include "gltf_fixture.hpp"
#include "images.hpp"
#include "structures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

namespace {

namespace fs = std::filesystem;
using fixture::Gltf;

// A fresh folder for file tests, removed afterwards.
struct Scratch {
    fs::path dir;
    Scratch() {
        // The process id keeps test runs side by side apart, and the test name keeps tests apart.
        // The name is read from the running test, so a Scratch must be made inside a test body.
        // Two in the same test would share one folder, and the second would empty it.
        dir = fs::temp_directory_path() / ("vorbell-props-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a folder left by a run that was killed may still be
        // there with old files in it.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // This also runs when a failed ASSERT leaves the test early.
    ~Scratch() { fs::remove_all(dir); }
    // Parent folders are made as needed, so a name such as "models/sub/buf.bin" works. An existing
    // file is replaced. The returned path serves as a library key.
    std::string write(const std::string& name, const std::string& text) const {
        const fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement, and
        // the file is complete before the path is handed out. Binary mode keeps the bytes of GLB
        // and PNG files as they are.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& b) const {
        // Built from a pair of iterators, so zero bytes inside the data do not end the text.
        return write(name, std::string(b.begin(), b.end()));
    }
};

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error. A missing test picture
    // therefore shows up later, as an image that does not decode.
    return {std::istreambuf_iterator<char>(in), {}};
}

// One mesh per entry of `materials`, each a triangle with normals and UVs,
// its material named by the entry.
std::string one_node(Gltf& g, const std::string& node_extra = "", const std::string& prim_extra = "") {
    // These calls store the vertex data in `g` and return accessor numbers, so the text made below
    // has meaning only when it is wrapped by the same `g` afterwards.
    const int p = g.vec3(fixture::kTriangle), n = g.vec3(fixture::kTriangleNormals),
              u = g.vec2(fixture::kTriangleUvs);
    // One scene, one node, one mesh and one primitive. `node_extra` and `prim_extra` are pasted in
    // after existing members, so a text that is not empty must begin with a comma.
    return "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0" + node_extra +
           "}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
           ",\"NORMAL\":" + std::to_string(n) + ",\"TEXCOORD_0\":" + std::to_string(u) + "}" + prim_extra +
           "}]}]";
}

Result<props::Model> model_of(const std::vector<uint8_t>& bytes, std::string_view key = "test.glb") {
    auto doc = gltf::import_bytes(bytes);
    // The prefix tells a document refused by the importer from one that was read but gave no
    // model. The test of malformed primitives relies on it.
    if (!doc) return err("import: " + doc.error());
    return props::build_model(key, *doc);
}

const material::Mat::Simple& simple(const material::Mat& m) {
    // A material of another form makes std::get throw, which fails the test. The reference points
    // into `m`, so the model must outlive it.
    return std::get<material::Mat::Simple>(m.form);
}

// ---------------------------------------------------------------- traversal and transforms

TEST(PropModel, TraversalReadsLastRootFirstAndNodesBeforeTheirChildren) {
    // Roots 0 and 1; node 0 (translated by 10 in x) has children 2 and 3,
    // node 3 scaled by 2. Each node's mesh is named after its material.
    Gltf g;
    // The four meshes share one position accessor, so vertex 1 starts as (1, 0, 0) in each of them
    // and the results can differ only through the node transforms.
    const int p = g.vec3(fixture::kTriangle);
    std::string meshes, mats;
    for (int i = 0; i < 4; ++i) {
        meshes += std::string(i ? "," : "") +
                  "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
                  "},\"material\":" + std::to_string(i) + "}]}";
        mats += std::string(i ? "," : "") + "{\"name\":\"n" + std::to_string(i) + "\"}";
    }
    const std::string body =
        "\"scene\":0,\"scenes\":[{\"nodes\":[0,1]}],\"nodes\":["
        "{\"mesh\":0,\"children\":[2,3],\"translation\":[10,0,0]},{\"mesh\":1},"
        "{\"mesh\":2},{\"mesh\":3,\"scale\":[2,2,2]}],"
        "\"meshes\":[" +
        meshes + "],\"materials\":[" + mats + "]";
    // The same body is wrapped in both containers, because neither the order nor the transforms
    // may depend on how the document is stored.
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "GLB" : "glTF JSON");
        const auto m = model_of(binary ? g.glb(body) : fixture::bytes(g.gltf(body)));
        ASSERT_TRUE(m.ok()) << m.error();
        std::vector<std::string> names;
        for (const auto& part : m->parts) names.push_back(part.name);
        // This is the order of a walk with a stack. Roots 0 and 1 are pushed and 1 is taken first.
        // Then 0 is taken and pushes its children 2 and 3, of which 3 comes off before 2. The part
        // numbers below follow from it, so parts[2] is node 3.
        EXPECT_THAT(names, testing::ElementsAre("n1", "n0", "n3", "n2"));
        // (1, 0, 0) of node 3: scaled by 2, then moved by its parent.
        EXPECT_EQ(m->parts[2].mesh.vertices[1].pos, (Vec3{12, 0, 0}));
        // Node 2 has no scale of its own, so it only gets its parent's shift: 1 + 10 = 11.
        EXPECT_EQ(m->parts[3].mesh.vertices[1].pos, (Vec3{11, 0, 0}));
        // Node 1 is a root without a transform, so node 0's shift must not leak into it.
        EXPECT_EQ(m->parts[0].mesh.vertices[1].pos, (Vec3{1, 0, 0}));
    }
}

TEST(PropModel, IndependentFileMirroredChildFlatNormalsAndTexture) {
    // Written by an independent glTF writer (see tests/data/props): strided
    // vertex data, no default scene, a mirrored child without normals.
    const std::string key = VORBELL_TEST_DATA "/props/independent.glb";
    props::Library lib;
    const auto m = lib.get(key);
    ASSERT_TRUE(m.ok()) << m.error();
    const auto& parts = (*m)->parts;
    ASSERT_EQ(parts.size(), 2u);
    // The last child ("mirror") comes first.
    EXPECT_EQ(parts[0].name, "tex");
    EXPECT_EQ(parts[1].name, "mat2");

    const mesh::Mesh& mirror = parts[0].mesh;
    ASSERT_EQ(mirror.vertices.size(), 3u);
    // A mesh with flat normals has one vertex per corner, so the indices just count up. The
    // swapped winding shows in the vertex order instead: (10, 1, 0) comes before (9, 0, 0), which
    // is the mirrored (1, 0, 0) moved by 10.
    EXPECT_EQ(mirror.indices, (std::vector<uint32_t>{0, 1, 2}));
    // Winding swapped, so the flat normal still faces +z.
    EXPECT_EQ(mirror.vertices[0].pos, (Vec3{10, 0, 0}));
    EXPECT_EQ(mirror.vertices[1].pos, (Vec3{10, 1, 0}));
    EXPECT_EQ(mirror.vertices[2].pos, (Vec3{9, 0, 0}));
    for (const auto& v : mirror.vertices) EXPECT_EQ(v.normal, (Vec3{0, 0, 1}));
    const auto& tex = simple(parts[0].mat);
    EXPECT_TRUE(tex.alpha_test);
    // The image has no name suffix because it is the base colour. The expected name is built from
    // the same key the library was asked for, since the key is part of the name.
    EXPECT_EQ(tex.diffuse.name, props::texture_name(key, 0, ""));
    EXPECT_FALSE(tex.diffuse.fixed);
    ASSERT_EQ(tex.diffuse.image->width, 4u);  // 2 × 2 RGB fitted to 4 × 4

    const mesh::Mesh& plain = parts[1].mesh;
    EXPECT_EQ(plain.indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(plain.vertices[1].pos, (Vec3{11, 0, 0}));
    EXPECT_EQ(plain.vertices[1].normal, (Vec3{0, 0, 1}));
    // No UVs: each vertex's x and z in the model frame.
    EXPECT_EQ(plain.vertices[1].uv[0], 11.0f);
    EXPECT_EQ(plain.vertices[1].uv[1], 0.0f);
    // Without UVs, u is the vertex's x, so the direction in which u grows is +x.
    EXPECT_EQ(plain.vertices[0].tangent, (Vec3{1, 0, 0}));
    // A material without a texture gets one of a single colour, named by its red, green, blue and
    // alpha bytes in hex.
    EXPECT_EQ(simple(parts[1].mat).diffuse.name, "solid_bababaff");
    EXPECT_FALSE(simple(parts[1].mat).alpha_test);
}

TEST(PropModel, NegativeScaleSwapsWindingAndFlipsNormals) {
    Gltf g;
    const auto m = model_of(g.glb(one_node(g, ",\"scale\":[-1,1,1]")));
    ASSERT_TRUE(m.ok()) << m.error();
    const auto& mesh = m->parts[0].mesh;
    // This mesh brings its own normals, so its vertices keep their order and the swap shows in the
    // indices. A mesh with flat normals shows it in the vertices instead.
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 2, 1}));
    EXPECT_EQ(mesh.vertices[1].pos, (Vec3{-1, 0, 0}));
    // The normal has no x component, so mirroring in x leaves it at +z, and it is the winding that
    // has to follow.
    EXPECT_EQ(mesh.vertices[1].normal, (Vec3{0, 0, 1}));
    // The winding (0, 2, 1) of the mirrored triangle faces +z again.
    const Vec3 a = mesh.vertices[0].pos, b = mesh.vertices[2].pos, c = mesh.vertices[1].pos;
    // With a = (0, 0, 0), b = (0, 1, 0) and c = (-1, 0, 0) the cross product is (0, 0, 1). In the
    // unswapped order it would be -1 in z, and the face would point away from its normals.
    EXPECT_GT(num::cross(b - a, c - a).z, 0);
}

TEST(PropModel, NormalsGoThroughTheInverseTranspose) {
    // A normal (1, 1, 0) under scale (2, 1, 1) leans towards y: (1/2, 1, 0) normalised.
    Gltf g;
    // The same slanted normal at the three corners. It need not be at right angles to the
    // triangle, since the importer takes the normals as given.
    const int p = g.vec3(fixture::kTriangle), n = g.vec3({1, 1, 0, 1, 1, 0, 1, 1, 0});
    const auto m =
        model_of(g.glb("\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0,\"scale\":[2,1,1]}],"
                       "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                       std::to_string(p) + ",\"NORMAL\":" + std::to_string(n) + "}}]}]"));
    ASSERT_TRUE(m.ok()) << m.error();
    const Vec3 got = m->parts[0].mesh.vertices[0].normal;
    // (1/2, 1, 0) has length 1.118, which gives 0.447 and 0.894. Using the node's matrix directly
    // would give (2, 1, 0) and so the same two numbers the other way round.
    EXPECT_NEAR(got.x, 0.4472136f, 1e-6f);
    EXPECT_NEAR(got.y, 0.8944272f, 1e-6f);
}

// ---------------------------------------------------------------- materials

codec::Image pixels(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // One colour throughout, so the first pixel speaks for the whole picture. At 4 × 4 the picture
    // needs no fitting, unlike the 2 × 2 one in the independent file.
    return codec::Image::filled(4, 4, {r, g, b, a});
}

// A triangle whose material has `pbr` and `extra` members and whose one
// image holds `png`.
std::vector<uint8_t> textured(const std::vector<uint8_t>& png, const std::string& pbr,
                              const std::string& extra = "") {
    // `extra` is placed before another member, so it must end with a comma when it is not empty,
    // while `pbr` stands alone inside its braces. The picture is stored in the same buffer as the
    // geometry and named by its view.
    Gltf g;
    const int img = g.view(png.data(), png.size());
    const std::string body = one_node(g, "", ",\"material\":0") + ",\"materials\":[{\"name\":\"m\"," + extra +
                             "\"pbrMetallicRoughness\":{" + pbr +
                             "}}],\"textures\":[{\"source\":0}],"
                             "\"images\":[{\"bufferView\":" +
                             std::to_string(img) + ",\"mimeType\":\"image/png\"}]";
    return g.glb(body);
}

TEST(PropModel, BaseColourFactorAndTextures) {
    const auto white = codec::encode_png(pixels(255, 255, 255, 255));
    const std::string tex = "\"baseColorTexture\":{\"index\":0}";
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::optional<std::array<uint8_t, 4>> pixel;  // none: a solid texture
        const char* solid;
        bool alpha_test;
    };
    // The numbers follow from 255: half is 127.5 and rounds to 128, and a quarter is 63.75 and
    // rounds to 64. Without a texture, 0.5 to the power 1/2.2 is 0.7297, times 255 is 186, or ba
    // in hex. The rows with an unusable picture or texture index fall back to the factor, which is
    // 1 when absent, hence ffffffff.
    const Case cases[] = {
        {"factor 1 leaves the pixels", textured(white, tex + ",\"baseColorFactor\":[1,1,1,1]"),
         std::array<uint8_t, 4>{255, 255, 255, 255}, "", false},
        {"factor 0.5 halves, half away from zero",
         textured(white, tex + ",\"baseColorFactor\":[0.5,0.5,0.5,1]"),
         std::array<uint8_t, 4>{128, 128, 128, 255}, "", false},
        {"alpha times the factor's alpha", textured(white, tex + ",\"baseColorFactor\":[1,1,1,0.25]"),
         std::array<uint8_t, 4>{255, 255, 255, 64}, "", false},
        {"no texture: the factor to the power 1/2.2", textured(white, "\"baseColorFactor\":[0.5,0.5,0.5,1]"),
         std::nullopt, "solid_bababaff", false},
        {"MASK is alpha-tested", textured(white, tex, "\"alphaMode\":\"MASK\","),
         std::array<uint8_t, 4>{255, 255, 255, 255}, "", true},
        {"BLEND is alpha-tested", textured(white, "", "\"alphaMode\":\"BLEND\","), std::nullopt,
         "solid_ffffffff", true},
        {"grey image: no texture", textured(read_file(VORBELL_TEST_DATA "/props/grey.png"), tex),
         std::nullopt, "solid_ffffffff", false},
        {"16-bit image: no texture", textured(read_file(VORBELL_TEST_DATA "/props/rgb16.png"), tex),
         std::nullopt, "solid_ffffffff", false},
        {"RGB image gets alpha 255", textured(read_file(VORBELL_TEST_DATA "/props/rgb.png"), tex),
         std::array<uint8_t, 4>{255, 0, 0, 255}, "", false},
        {"texture index past the end", textured(white, "\"baseColorTexture\":{\"index\":7}"), std::nullopt,
         "solid_ffffffff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = model_of(c.file, "dir/My Tree.glb");
        ASSERT_TRUE(m.ok()) << m.error();
        const auto& s = simple(m->parts[0].mat);
        EXPECT_EQ(s.alpha_test, c.alpha_test);
        EXPECT_FALSE(s.normal);
        if (c.pixel) {
            // The stem is written out here to pin down the lower case and the underscore for the
            // space. substr(8) drops those same eight characters from the computed name, leaving
            // the hash and the image number.
            EXPECT_EQ(s.diffuse.name, "my_tree_" + props::texture_name("dir/My Tree.glb", 0, "").substr(8));
            // Stops before the four reads below if the picture has no pixels.
            ASSERT_GE(s.diffuse.image->px.size(), 4u);
            EXPECT_EQ((std::array<uint8_t, 4>{s.diffuse.image->px[0], s.diffuse.image->px[1],
                                              s.diffuse.image->px[2], s.diffuse.image->px[3]}),
                      *c.pixel);
        } else {
            EXPECT_EQ(s.diffuse.name, c.solid);
        }
    }
}

TEST(PropModel, NormalMapHasGreenInvertedAndItsOwnName) {
    Gltf g;
    const auto png = codec::encode_png(pixels(10, 20, 30, 255));
    const int img = g.view(png.data(), png.size());
    const auto m = model_of(
        g.glb(one_node(g, "", ",\"material\":0") +
              ",\"materials\":[{\"normalTexture\":{\"index\":0,\"scale\":3}}],\"textures\":[{\"source\":0}],"
              "\"images\":[{\"bufferView\":" +
              std::to_string(img) + ",\"mimeType\":\"image/png\"}]"),
        "n.glb");
    ASSERT_TRUE(m.ok()) << m.error();
    const auto& s = simple(m->parts[0].mat);
    // A material without a name is called "mat" and its number.
    EXPECT_EQ(m->parts[0].name, "mat0");
    ASSERT_TRUE(s.normal);
    EXPECT_EQ(s.normal->name, props::texture_name("n.glb", 0, "_nm"));
    // Byte 1 is the green of the first pixel: 255 - 20 = 235. The texture's scale of 3 does not
    // enter into the pixels.
    EXPECT_EQ(s.normal->image->px[1], 235);
    EXPECT_EQ(s.diffuse.name, "solid_ffffffff");
    // The suffix keeps this material apart from a plain white one, whose diffuse texture has the
    // same name.
    EXPECT_EQ(m->parts[0].mat.key(), "solid_ffffffff_nm");
}

TEST(PropModel, TextureNamesUseTheStemAndAHashOfTheKey) {
    // Golden values from an independent SipHash-1-3 (zero key) over the
    // key's bytes and 0xFF.
    EXPECT_EQ(props::texture_name("props/My Tree.glb", 1, ""), "my_tree_53b67848_1");
    EXPECT_EQ(props::texture_name("zindle/billboard", 2, "_nm"), "billboard_052c2029_2_nm");
    // Equal stems in different folders differ.
    EXPECT_NE(props::texture_name("a/tree.glb", 0, ""), props::texture_name("b/tree.glb", 0, ""));
    // A key with no last component names itself.
    EXPECT_EQ(props::texture_name("a/..", 0, "").substr(0, 2), "a_");
    // The leading dot is dropped, and what follows it counts as the stem, not as an extension.
    EXPECT_EQ(props::texture_name(".hidden", 0, "").substr(0, 7), "hidden_");
}

// ---------------------------------------------------------------- errors

TEST(PropLibrary, ErrorTextsAndCachedOutcomes) {
    Scratch s;
    Gltf lines;
    const int p = lines.vec3(fixture::kTriangle);
    // Modes 1 and 0 are lines and points in glTF. The document is well formed and its positions
    // are readable, so the lack of triangles is the one reason to refuse it.
    const std::string only_lines =
        "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":["
        "{\"attributes\":{\"POSITION\":" +
        std::to_string(p) +
        "},\"mode\":1},"
        "{\"attributes\":{\"POSITION\":" +
        std::to_string(p) + "},\"mode\":0}]}]";
    Gltf empty;
    struct Case {
        const char* name;
        std::string key;
        std::string message;
    };
    // "gen/nothing" and "zindle/Tent" are tried as paths relative to the working folder, so these
    // rows need that folder to have no such files. For text that is not glTF only the start of the
    // message is fixed, because the rest is the parser's own wording.
    const Case cases[] = {
        {"missing file", (s.dir / "missing.glb").string(),
         "Could not load model " + (s.dir / "missing.glb").string() + ": No such file or directory"},
        {"not glTF", s.write("text.gltf", std::string("hello there")), "Could not load model "},
        {"no scene", s.write("noscene.gltf", empty.gltf("")),
         "Could not load model " + (s.dir / "noscene.gltf").string() + ": no scene"},
        {"only lines and points", s.write("lines.glb", lines.glb(only_lines)),
         "Could not load model " + (s.dir / "lines.glb").string() + ": it has no triangle meshes"},
        {"an unknown generated key is a path", "gen/nothing",
         "Could not load model gen/nothing: No such file or directory"},
        {"embedded keys match case", "zindle/Tent",
         "Could not load model zindle/Tent: No such file or directory"},
        {"a directory", s.dir.string(), "Could not load model " + s.dir.string() + ": not a regular file"},
        {"a device", "/dev/zero", "Could not load model /dev/zero: not a regular file"},
    };
    // One library serves the whole table and the check after it, so the outcome for noscene.gltf
    // is already stored when the file is repaired.
    props::Library lib;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = lib.get(c.key);
        ASSERT_FALSE(r.ok());
        // Only the start is compared, which lets rows leave out text they do not fix.
        EXPECT_THAT(r.error(), testing::StartsWith(c.message));
    }
    // Repairing a file does not change a cached failure.
    const std::string key = (s.dir / "noscene.gltf").string();
    const std::string before = lib.get(key).error();
    Gltf good;
    s.write("noscene.gltf", good.gltf(one_node(good)));
    EXPECT_EQ(lib.get(key).error(), before);
    // Outcomes belong to a library object, so a new one reads the file again and finds the
    // repaired version.
    EXPECT_TRUE(props::Library().get(key).ok());
}

TEST(PropLibrary, AFifoNeverBlocksTheOpen) {
    Scratch s;
    const std::string path = (s.dir / "pipe.glb").string();
    // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does
    // here, so a plain open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    props::Library lib;
    EXPECT_EQ(lib.get(path).error(), "Could not load model " + path + ": not a regular file");
}

TEST(PropLibrary, OneLoadPerKeyAndSharedModels) {
    Scratch s;
    Gltf g;
    const std::string key = s.write("m.glb", g.glb(one_node(g)));
    props::Library lib;
    const auto first = lib.get(key);
    // Dereferencing a failed result below would hide the reason, so the message is shown here.
    ASSERT_TRUE(first.ok()) << first.error();
    fs::remove(key);  // read once: later requests never touch the file
    // Sized before the threads start and never resized while they run. Each thread holds a
    // reference to its own slot, so the writes need no lock.
    std::vector<props::ModelPtr> got(4);
    std::vector<std::thread> threads;
    // The file is gone, so a thread that missed the stored model would get an error and not a
    // second copy.
    for (auto& slot : got) threads.emplace_back([&] { slot = *lib.get(key); });
    for (auto& t : threads) t.join();
    // The pointers are compared, not the contents: an equal model loaded twice would fail.
    for (const auto& m : got) EXPECT_EQ(m.get(), first->get());
}

TEST(PropLibrary, GeneratedKeysComeAsTheyAre) {
    props::Library lib;
    const auto m = lib.get("gen/lamp");
    ASSERT_TRUE(m.ok());
    // Whole parts are compared, so names, meshes and materials must all pass through the library
    // unchanged.
    EXPECT_EQ((*m)->parts, *structures::generated("gen/lamp"));
}

TEST(PropLibrary, SceneFallsBackToTheFirst) {
    Gltf g;
    const std::string body = one_node(g);  // no "scene" member
    EXPECT_TRUE(model_of(g.glb(body)).ok());
    // A scene number past the end is treated like a missing one.
    EXPECT_TRUE(model_of(g.glb(body + ",\"scene\":5")).ok());
}

// ---------------------------------------------------------------- malformed documents

TEST(PropModel, MalformedPrimitivesGiveNoPart) {
    struct Case {
        const char* name;
        // A function and not a text, because the accessors have to be added to the fresh fixture
        // that later wraps the body.
        std::function<std::string(Gltf&)> body;
    };
    // `attrs` fills the attributes of the single primitive. `extra` follows them and so begins
    // with a comma.
    auto prim = [](const std::string& attrs, const std::string& extra = "") {
        return "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{"
               "\"attributes\":{" +
               attrs + "}" + extra + "}]}]";
    };
    const Case cases[] = {
        {"index past the positions",
         [&](Gltf& g) {
             // Three positions allow the indices 0 to 2, so 3 is the first one past the end.
             const int p = g.vec3(fixture::kTriangle), i = g.u16({0, 1, 3});
             return prim("\"POSITION\":" + std::to_string(p), ",\"indices\":" + std::to_string(i));
         }},
        {"normals shorter than positions",
         [&](Gltf& g) {
             // One normal for three positions. Reading on for the other two would run past the
             // accessor.
             const int p = g.vec3(fixture::kTriangle), n = g.vec3({0, 0, 1});
             return prim("\"POSITION\":" + std::to_string(p) + ",\"NORMAL\":" + std::to_string(n));
         }},
        {"UVs shorter than positions",
         [&](Gltf& g) {
             // One UV pair for three positions, the same mismatch as with the normals.
             const int p = g.vec3(fixture::kTriangle), u = g.vec2({0, 0});
             return prim("\"POSITION\":" + std::to_string(p) + ",\"TEXCOORD_0\":" + std::to_string(u));
         }},
        {"accessor past its buffer view",
         [&](Gltf& g) {
             // The view holds 36 bytes, which is three positions of 12. Four would need 48.
             const int v = g.view(fixture::kTriangle.data(), 36);
             const int p = g.accessor(v, 5126, 4, "VEC3");
             return prim("\"POSITION\":" + std::to_string(p));
         }},
        {"accessor offset past its buffer view",
         [&](Gltf& g) {
             // The count of 1 would fit, but the start at byte 40 already lies past the 36 bytes
             // of the view.
             const int v = g.view(fixture::kTriangle.data(), 36);
             const int p = g.accessor(v, 5126, 1, "VEC3", ",\"byteOffset\":40");
             return prim("\"POSITION\":" + std::to_string(p));
         }},
        {"buffer view past its buffer",
         [&](Gltf& g) {
             // This call is made for its 36 bytes of data. The view added by hand starts at 24 and
             // so ends at 60, past the end of the buffer.
             g.vec3(fixture::kTriangle);
             g.views += ",{\"buffer\":0,\"byteOffset\":24,\"byteLength\":36}";
             // The view was appended as text, so the counter has to be raised by hand. Its old
             // value is the number of the new view.
             const int p = g.accessor(g.nviews++, 5126, 3, "VEC3");
             return prim("\"POSITION\":" + std::to_string(p));
         }},
        {"buffer view of a buffer that does not exist",
         [&](Gltf& g) {
             g.vec3(fixture::kTriangle);
             // The document has a single buffer, number 0. The size of the view is fine, so the
             // refusal has to come from the buffer number.
             g.views += ",{\"buffer\":3,\"byteLength\":36}";
             const int p = g.accessor(g.nviews++, 5126, 3, "VEC3");
             return prim("\"POSITION\":" + std::to_string(p));
         }},
        {"stride shorter than an element",
         [&](Gltf& g) {
             // A position takes 12 bytes, so a stride of 4 would make neighbouring elements
             // overlap.
             const int v = g.view(fixture::kTriangle.data(), 36, ",\"byteStride\":4");
             const int p = g.accessor(v, 5126, 3, "VEC3");
             return prim("\"POSITION\":" + std::to_string(p));
         }},
        {"strided past the view",
         [&](Gltf& g) {
             // The last of three elements starts at 2 × 16 = 32 and ends at 44, past the 36 bytes.
             // The check must use the stride, because three packed elements would fit.
             const int v = g.view(fixture::kTriangle.data(), 36, ",\"byteStride\":16");
             const int p = g.accessor(v, 5126, 3, "VEC3");
             return prim("\"POSITION\":" + std::to_string(p));
         }},
        {"sparse accessor",
         [&](Gltf& g) {
             // The base data is a complete triangle. The sparse part replaces nine of three
             // elements and reads from byte 900 of a view of 36.
             const int v = g.view(fixture::kTriangle.data(), 36);
             const int p =
                 g.accessor(v, 5126, 3, "VEC3",
                            ",\"sparse\":{\"count\":9,\"indices\":{\"bufferView\":0,\"byteOffset\":900,"
                            "\"componentType\":5125},\"values\":{\"bufferView\":0,\"byteOffset\":900}}");
             return prim("\"POSITION\":" + std::to_string(p));
         }},
        {"accessor that does not exist", [&](Gltf&) { return prim("\"POSITION\":9"); }},
        {"positions that are not floats",
         [&](Gltf& g) {
             // Nine 16-bit values are 18 bytes, exactly three elements of three. The sizes fit, so
             // the component type alone makes these positions unusable.
             const std::vector<uint16_t> s(9, 1);
             const int p = g.accessor(g.view(s.data(), 18), 5123, 3, "VEC3");
             return prim("\"POSITION\":" + std::to_string(p));
         }},
        {"no positions",
         [&](Gltf& g) { return prim("\"NORMAL\":" + std::to_string(g.vec3(fixture::kTriangle))); }},
        {"material that does not exist",
         [&](Gltf& g) {
             return prim("\"POSITION\":" + std::to_string(g.vec3(fixture::kTriangle)), ",\"material\":4");
         }},
        {"positions without a buffer view",
         [&](Gltf& g) {
             // By the glTF rules an accessor without a view reads as zeros, which would put the
             // three corners in one spot. No part may come of it.
             const int p = g.raw_accessor("{\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}");
             return prim("\"POSITION\":" + std::to_string(p));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each row, so accessor and view numbers start from nothing.
        Gltf g;
        const std::string body = c.body(g);
        for (const auto& bytes : {g.glb(body), fixture::bytes(g.gltf(body))}) {
            const auto m = model_of(bytes, "bad.glb");
            ASSERT_FALSE(m.ok());
            // Either stage may refuse the document, the importer or the model builder. What
            // matters is that there is an error and no crash or part.
            EXPECT_THAT(m.error(), testing::AnyOf("Could not load model bad.glb: it has no triangle meshes",
                                                  testing::StartsWith("import: ")));
        }
    }
}

TEST(PropModel, OddIndexCountsAndLoopingNodesAreSurvived) {
    Gltf g;
    // Five indices make one whole triangle and two left over, which are dropped.
    const int p = g.vec3(fixture::kTriangle), i = g.u32({0, 1, 2, 0, 1});
    // The scene names node 0 twice and a node 7 that does not exist. Node 1 lists its parent,
    // itself and a negative number as children, and a mesh that does not exist. A walk that did
    // not remember visited nodes would never end.
    const auto m =
        model_of(g.glb("\"scenes\":[{\"nodes\":[0,0,7]}],\"nodes\":[{\"mesh\":0,\"children\":[1]},"
                       "{\"children\":[0,1,-3],\"mesh\":9}],\"meshes\":[{\"primitives\":["
                       "{\"attributes\":{\"POSITION\":" +
                       std::to_string(p) + "},\"indices\":" + std::to_string(i) + "}]}]"));
    ASSERT_TRUE(m.ok()) << m.error();
    ASSERT_EQ(m->parts.size(), 1u);  // node 0 once, however often it is reached
    EXPECT_EQ(m->parts[0].mesh.indices.size(), 3u);
    EXPECT_EQ(m->parts[0].mesh.vertices.size(), 3u);  // flat: one vertex per corner
}

TEST(GltfImport, BrokenDocumentsFailWithAMessage) {
    // The JSON is well formed, but a parser that calls itself once per bracket would use up the
    // stack at a depth of 100000.
    std::vector<uint8_t> deep =
        fixture::bytes("{\"asset\":{\"version\":\"2.0\"},\"extras\":" + std::string(100000, '[') +
                       std::string(100000, ']') + "}");
    Gltf g;
    const auto png = codec::encode_png(pixels(1, 2, 3, 4));
    g.view(png.data(), png.size());
    // View 1 starts at byte 8 and claims 100000 bytes, far more than the small picture stored in
    // the buffer. View 0 stays valid.
    g.views += ",{\"buffer\":0,\"byteOffset\":8,\"byteLength\":100000}";
    // Keeps the fixture's count in step with the view added as text.
    ++g.nviews;
    // Only pictures in use are read: a primitive's material shows texture 0.
    const std::string uses =
        ",\"meshes\":[{\"primitives\":[{\"attributes\":{},\"material\":0}]}],\"materials\":[{"
        "\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}],\"textures\":[{\"source\":0}]";
    const std::string outside = "\"images\":[{\"bufferView\":1,\"mimeType\":\"image/png\"}]" + uses;
    // A PNG header that claims 60000 × 60000 pixels.
    std::vector<uint8_t> huge = png;
    // A PNG has its width at byte 16 and its height at byte 20, high byte first. 0xea60 is 60000,
    // so the header asks for 3.6 billion pixels while the file stays tiny. It has to be refused
    // before memory is set aside for them.
    for (int k = 0; k < 2; ++k)
        huge[16 + 4 * k] = 0, huge[17 + 4 * k] = 0, huge[18 + 4 * k] = 0xea, huge[19 + 4 * k] = 0x60;
    Gltf h;
    h.view(huge.data(), huge.size());
    Gltf bad_png;
    // Begins like a PNG signature and then goes wrong, so the picture is recognised by its type
    // but cannot be decoded.
    const std::vector<uint8_t> junk = {0x89, 'P', 'N', 'G', 1, 2, 3};
    bad_png.view(junk.data(), junk.size());
    const std::string image0 = "\"images\":[{\"bufferView\":0,\"mimeType\":\"image/png\"}]" + uses;
    // A JPEG Huffman table whose counts add up past 256 entries.
    Gltf bad_jpeg;
    const std::vector<uint8_t> overrun = {0xff, 0xd8, 0xff, 0xc4, 0xff, 0xff, 0x00, 0x08, 0xff};
    bad_jpeg.view(overrun.data(), overrun.size());
    const std::string jpeg0 = "\"images\":[{\"bufferView\":0,\"mimeType\":\"image/jpeg\"}]" + uses;
    std::vector<uint8_t> cut = g.glb(outside);
    // 30 bytes take in the 12-byte GLB header, the 8-byte header of the first chunk and ten bytes
    // of its JSON. The lengths in the headers still promise the rest.
    cut.resize(30);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"deep nesting", deep},
        {"image view outside its buffer", g.glb(outside)},
        {"image header too large", h.glb(image0)},
        {"image that does not decode", bad_png.glb(image0)},
        {"JPEG image with an overrunning Huffman table", bad_jpeg.glb(jpeg0)},
        {"GLB cut short", cut},
        {"GLB buffer of no bytes", fixture::bytes("glTF")},
        {"no asset", fixture::bytes("{\"scenes\":[]}")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = gltf::import_bytes(c.bytes);
        ASSERT_FALSE(r.ok());
        // The text is shown to users as the reason, so a failure without one counts as an error
        // here.
        EXPECT_FALSE(r.error().empty());
    }
    // Images decode through our codec, never through the reader's own.
    const auto r = gltf::import_bytes(bad_jpeg.glb(jpeg0));
    ASSERT_FALSE(r.ok());
    // The loop above accepts any message, so this document is imported again to check which
    // decoder refused it.
    EXPECT_NE(r.error().find("image 0: could not decode the picture"), std::string::npos) << r.error();
}

// ---------------------------------------------------------------- files and URIs

TEST(GltfImport, UrisStayInsideTheModelsFolder) {
    Scratch s;
    Gltf g;
    // This fills `g.bin`, so it has to run before the buffer files are written from it.
    const std::string body = one_node(g);
    // A complete buffer, placed one folder above the models. The refused paths that lead to it
    // would work if they were followed, so the failure comes from the URI and not from missing
    // data.
    s.write("outside.bin", g.bin);
    s.write("models/sub/buf.bin", g.bin);
    s.write("models/my buf.bin", g.bin);
    struct Case {
        const char* name;
        std::string uri;
        bool ok;
    };
    // "%2e%2e" becomes ".." once decoded, so the check has to look at the decoded text.
    // "sub/../../outside.bin" starts inside the folder but steps up once more than it goes down.
    const Case cases[] = {
        {"a file in a subfolder", "sub/buf.bin", true},
        {"a percent-encoded name", "my%20buf.bin", true},
        {"a data URI", "data:application/octet-stream;base64," + images::base64(g.bin), true},
        {"a parent step", "../outside.bin", false},
        {"an encoded parent step", "%2e%2e/outside.bin", false},
        {"a parent step inside", "sub/../../outside.bin", false},
        {"an absolute path", (s.dir / "outside.bin").string(), false},
        {"a file URI", "file://" + (s.dir / "outside.bin").string(), false},
        {"another scheme", "http:outside.bin", false},
        {"a backslash", "..\\outside.bin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is rewritten for each row. That is fine here because import_file is called
        // directly, without a library that would remember the first outcome.
        const std::string path = s.write("models/m.gltf", g.json(body, c.uri));
        const auto r = gltf::import_file(path);
        EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error());
    }
    // An image URI outside the folder is not read: the part has no texture.
    const auto png = codec::encode_png(pixels(9, 9, 9, 255));
    // The picture itself is good, so if it were read, the part would show it.
    s.write("secret.png", png);
    const std::string img =
        one_node(g, "", ",\"material\":0") +
        ",\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}],"
        "\"textures\":[{\"source\":0}],\"images\":[{\"uri\":\"../secret.png\"}]";
    const std::string path = s.write("models/t.gltf", g.gltf(img));
    props::Library lib;
    const auto m = lib.get(path);
    ASSERT_TRUE(m.ok()) << m.error();
    // A refused buffer fails the whole model, but a refused picture only costs the texture, and
    // the part falls back to plain white.
    EXPECT_EQ(simple((*m)->parts[0].mat).diffuse.name, "solid_ffffffff");
    s.write("models/secret.png", png);
    // Cuts the text at the parent step and closes the image and its array again, so the two
    // documents differ only in the path. A new file name is needed because the library remembers
    // the first one.
    s.write("models/u.gltf", g.gltf(img.substr(0, img.find("../")) + "secret.png\"}]"));
    const auto inside = lib.get((s.dir / "models/u.gltf").string());
    ASSERT_TRUE(inside.ok()) << inside.error();
    // The counterpart to the check above: the same picture is used once it lies in the model's
    // folder.
    EXPECT_NE(simple((*inside)->parts[0].mat).diffuse.name, "solid_ffffffff");
}

// ---------------------------------------------------------------- shared pictures and buffers, bounds

// `n` triangles, each with a material of its own that shows texture i of
// image i; `images` holds the members of the images array.
std::string textured_parts(Gltf& g, size_t n, const std::string& images) {
    // The triangles share one set of positions and UVs. `images` may list more than `n` entries,
    // in which case no material uses the ones after the first `n`.
    const std::string p = std::to_string(g.vec3(fixture::kTriangle)),
                      u = std::to_string(g.vec2(fixture::kTriangleUvs));
    std::string prims, mats, texs;
    for (size_t i = 0; i < n; ++i) {
        const std::string c = i ? "," : "", k = std::to_string(i);
        prims +=
            c + "{\"attributes\":{\"POSITION\":" + p + ",\"TEXCOORD_0\":" + u + "},\"material\":" + k + "}";
        mats += c + "{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":" + k + "}}}";
        texs += c + "{\"source\":" + k + "}";
    }
    // The closing brackets are part of this text, so `images` is passed without its own.
    return "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[" + prims +
           "]}],\"materials\":[" + mats + "],\"textures\":[" + texs + "],\"images\":[" + images + "]";
}

// `n` copies of `image`, comma-separated.
std::string times(size_t n, const std::string& image) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + image;
    return out;
}

TEST(GltfImport, APictureNamedByEveryImageIsDecodedOnceAndShared) {
    Scratch s;
    const auto png = codec::encode_png(pixels(10, 20, 30, 255));
    s.write("pic.png", png);
    Gltf view;
    // The table below takes a copy of this fixture, so the view number stays right and the
    // picture's bytes travel along.
    const int v = view.view(png.data(), png.size());
    const std::string by_view = "{\"bufferView\":" + std::to_string(v) + ",\"mimeType\":\"image/png\"}";
    struct Case {
        const char* name;
        Gltf g;
        std::string image;
    };
    // Not const, because building a row's body adds vertex data to its fixture.
    Case cases[] = {
        {"one file", {}, "{\"uri\":\"pic.png\"}"},
        {"one data URI", {}, "{\"uri\":\"data:image/png;base64," + images::base64(png) + "\"}"},
        {"one buffer view", view, by_view},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = s.write("m.gltf", c.g.gltf(textured_parts(c.g, 24, times(24, c.image))));
        const auto doc = gltf::import_file(path);
        ASSERT_TRUE(doc.ok()) << doc.error();
        // There is one slot per image, even though they all show the same picture, so image
        // numbers can be used as indices.
        ASSERT_EQ(doc->pictures.size(), 24u);
        ASSERT_TRUE(doc->pictures[0]);
        EXPECT_EQ(*doc->pictures[0], pixels(10, 20, 30, 255));
        const auto m = props::build_model(path, *doc);
        ASSERT_TRUE(m.ok()) << m.error();
        ASSERT_EQ(m->parts.size(), 24u);
        for (size_t i = 0; i < 24; ++i) {
            // These compare pointers: equal pixels in separate copies would not do. With 24 images
            // a copy each would cost 24 times the memory.
            EXPECT_EQ(doc->pictures[i], doc->pictures[0]) << i;
            // With no colour factor to apply, the material uses the decoded picture itself and not
            // a copy.
            EXPECT_EQ(simple(m->parts[i].mat).diffuse.image, doc->pictures[0]) << i;
        }
        // The names still differ, because a name holds the image's number and not that of the
        // shared picture.
        EXPECT_NE(simple(m->parts[0].mat).diffuse.name, simple(m->parts[1].mat).diffuse.name);
    }
}

TEST(GltfImport, OnlyPicturesThatMaterialsUseAreRead) {
    Scratch s;
    s.write("pic.png", codec::encode_png(pixels(1, 2, 3, 255)));
    // Nobody writes to this FIFO, so merely opening it the plain way would hang the test. The junk
    // and oversized files would fail or leave a note if they were read.
    ASSERT_EQ(::mkfifo((s.dir / "pipe.png").c_str(), 0600), 0);
    s.write("junk.png", std::vector<uint8_t>{0x89, 'P', 'N', 'G', 1, 2, 3});
    // A PNG whose header claims 60000 × 60000 pixels.
    std::vector<uint8_t> huge = codec::encode_png(pixels(1, 2, 3, 4));
    for (int k = 0; k < 2; ++k)
        huge[16 + 4 * k] = 0, huge[17 + 4 * k] = 0, huge[18 + 4 * k] = 0xea, huge[19 + 4 * k] = 0x60;
    s.write("huge.png", huge);
    Gltf g;
    // With `n` at 1 a material uses only image 0. The other three are listed but unused.
    const std::string body = textured_parts(
        g, 1, "{\"uri\":\"pic.png\"},{\"uri\":\"junk.png\"},{\"uri\":\"pipe.png\"},{\"uri\":\"huge.png\"}");
    const auto doc = gltf::import_file(s.write("m.gltf", g.gltf(body)));
    ASSERT_TRUE(doc.ok()) << doc.error();
    // Unused images keep an empty slot, so the numbers of the ones after them do not shift.
    ASSERT_EQ(doc->pictures.size(), 4u);
    EXPECT_TRUE(doc->pictures[0]);
    for (size_t i = 1; i < 4; ++i) EXPECT_FALSE(doc->pictures[i]) << i;
    // A picture nobody uses is not reported. Notes are for pictures that are missed.
    EXPECT_THAT(doc->notes, testing::IsEmpty());
}

TEST(GltfImport, BuffersNamingOneFileAreReadOnce) {
    Scratch s;
    Gltf g;
    const std::string body = one_node(g);
    s.write("buf.bin", g.bin);
    // Three buffers name buf.bin; the views (one per accessor) take turns.
    std::string j = g.json(body, "buf.bin");
    const std::string one = "{\"byteLength\":" + std::to_string(g.bin.size()) + ",\"uri\":\"buf.bin\"}";
    // Two characters from the end is just inside the buffers array, which relies on the fixture
    // writing that array last.
    j.insert(j.size() - 2, "," + one + "," + one);
    const std::string first = "{\"buffer\":0,";
    // Works from the back: the last view is pointed at buffer 2, and then the last one still at 0,
    // which is the middle one, at buffer 1. The first view stays at 0.
    for (const char* to : {"{\"buffer\":2,", "{\"buffer\":1,"}) j.replace(j.rfind(first), first.size(), to);
    const auto doc = gltf::import_file(s.write("m.gltf", j));
    ASSERT_TRUE(doc.ok()) << doc.error();
    ASSERT_EQ(doc->buffers.size(), 3u);
    EXPECT_EQ(doc->buffers[0].data, g.bin);
    // The repeated buffers hold one byte in place of a second and third copy. They are kept so
    // that the number of buffers does not change.
    EXPECT_EQ(doc->buffers[1].data.size(), 1u);
    EXPECT_EQ(doc->buffers[2].data.size(), 1u);
    // The views were moved to the buffer that has the data. One still at 1 or 2 would read from a
    // single byte.
    for (const auto& view : doc->bufferViews) EXPECT_EQ(view.buffer, 0);
    // Both models are built under the same key, because texture names depend on it and the
    // comparison is meant to show only differences in the data.
    const auto folded = props::build_model("m.gltf", *doc);
    ASSERT_TRUE(folded.ok()) << folded.error();
    const auto single =
        props::build_model("m.gltf", *gltf::import_file(s.write("one.gltf", g.json(body, "buf.bin"))));
    ASSERT_TRUE(single.ok()) << single.error();
    EXPECT_EQ(*folded, *single);
}

TEST(GltfImport, ModelTotalsAreBoundedWithAnErrorNamingTheModelAndTheBound) {
    Scratch s;
    // Distinct pictures whose headers claim 8192 × 8192 pixels each: refused
    // from their headers, before any is decoded.
    std::string big;
    for (uint8_t k = 0; k < 3; ++k) {
        // `k` is the red value, which makes the three files differ. Equal ones would be shared and
        // counted once.
        std::vector<uint8_t> png = codec::encode_png(pixels(k, 2, 3, 4));
        // 0x2000 is 8192, written into the width at byte 16 and the height at byte 20. One picture
        // counts 67108864 pixels, so two reach the bound of 134217728 exactly and are allowed, and
        // the third, image 2, passes it.
        for (int d = 0; d < 2; ++d)
            png[16 + 4 * d] = 0, png[17 + 4 * d] = 0, png[18 + 4 * d] = 0x20, png[19 + 4 * d] = 0;
        big += std::string(k ? "," : "") + "{\"uri\":\"data:image/png;base64," + images::base64(png) + "\"}";
    }
    Gltf pictures;
    const std::string too_many = s.write("pictures.gltf", pictures.gltf(textured_parts(pictures, 3, big)));
    // Buffers of 300 MB each: two distinct ones pass the bound, one named twice does not.
    Gltf g;
    const std::string body = one_node(g);
    auto with_buffers = [&](const std::string& a, const std::string& b) {
        // The document's own buffer stays first and holds the geometry, so its size is part of the
        // total in the message.
        std::string j = g.gltf(body);
        j.insert(j.size() - 2, ",{\"byteLength\":300000000,\"uri\":\"" + a +
                                   "\"},{\"byteLength\":300000000,\"uri\":\"" + b + "\"}");
        return j;
    };
    // None of these files exist. The bound is checked on the lengths in the document, so the size
    // is reported before any file is opened.
    const std::string two = s.write("two.gltf", with_buffers("a.bin", "b.bin"));
    const std::string twice = s.write("twice.gltf", with_buffers("a.bin", "a.bin"));
    props::Library lib;
    EXPECT_EQ(lib.get(too_many).error(),
              "Could not load model " + too_many + ": image 2: the model's pictures pass 134217728 pixels");
    // 2 × 300000000 plus the geometry is more than 536870912, while one such buffer is well below
    // it.
    EXPECT_EQ(lib.get(two).error(), "Could not load model " + two + ": its buffers hold " +
                                        std::to_string(600000000 + g.bin.size()) +
                                        " bytes, more than 536870912");
    // Counted once, so it is read, and the missing file is what fails.
    const std::string once = lib.get(twice).error();
    EXPECT_THAT(once, testing::HasSubstr("a.bin"));
    EXPECT_THAT(once, testing::Not(testing::HasSubstr("more than")));
}

TEST(GltfImport, UnreadablePicturesAreLeftOutWithANoteAndBuffersSayWhy) {
    Scratch s;
    ASSERT_EQ(::mkfifo((s.dir / "fifo.png").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((s.dir / "fifo.bin").c_str(), 0600), 0);
    s.write("big.png", "");
    // 300 × 1048576 is 314572800 bytes, above the bound of 268435456. Stretching the file writes
    // no data, so the test costs hardly any disk space.
    fs::resize_file(s.dir / "big.png", (uint64_t(300) << 20));  // sparse
    struct Case {
        const char* uri;
        std::string note;
    };
    const Case cases[] = {
        {"fifo.png", "image 0 (fifo.png) is left out: not a regular file"},
        {"big.png", "image 0 (big.png) is left out: larger than 268435456 bytes"},
        {"gone.png", "image 0 (gone.png) is left out: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        Gltf g;
        // Two images name the same file, and each is used by a material of its own.
        const std::string path = s.write(
            "m.gltf", g.gltf(textured_parts(g, 2, times(2, std::string("{\"uri\":\"") + c.uri + "\"}"))));
        // A new library for each row, since the path stays the same and a used one would return
        // the model of the row before.
        props::Library lib;
        const auto m = lib.get(path);
        ASSERT_TRUE(m.ok()) << m.error();
        EXPECT_EQ((*m)->notes, std::vector<std::string>{c.note});  // once for both images
        EXPECT_EQ(simple((*m)->parts[0].mat).diffuse.name, "solid_ffffffff");
    }
    Gltf g;
    const std::string path = s.write("b.gltf", g.json(one_node(g), "fifo.bin"));
    // A buffer cannot be left out the way a picture can, because the geometry lies in it, so here
    // the whole model fails.
    const std::string e = props::Library().get(path).error();
    EXPECT_THAT(e, testing::HasSubstr("fifo.bin : not a regular file"));
    // The FIFO does exist, so a message that it was not found would send the user looking for the
    // wrong thing.
    EXPECT_THAT(e, testing::Not(testing::HasSubstr("not found")));
}

TEST(GltfImport, SafeRelativeUris) {
    // Two dots are refused only when they make up a whole step of the path. "a..b.bin" and "..a/b"
    // merely contain them.
    for (const char* ok : {"a.bin", "sub/a.bin", "./a.bin", "a..b.bin", "..a/b"})
        EXPECT_TRUE(gltf::safe_relative_uri(ok)) << ok;
    // Anything with a colon could be a drive or a scheme, and a backslash separates folders on
    // some systems, so these are refused on every platform.
    for (const char* bad : {"", "/a", "..", "../a", "a/..", "a/../b", "C:/a", "data:x", "a\\b"})
        EXPECT_FALSE(gltf::safe_relative_uri(bad)) << bad;
    // The length is given because the text holds a zero byte, at which a C string ends. The file
    // system would then see a shorter name than the one checked.
    EXPECT_FALSE(gltf::safe_relative_uri(std::string_view("a\0b", 3)));
}

// ---------------------------------------------------------------- embedded models

TEST(EmbeddedModels, EveryOneStandsCentredWithItsParts) {
    // The names stand in the order of the parts, which is the order the importer reads them in. A
    // key missing from this map makes at() throw below, so a new embedded model needs an entry.
    const std::map<std::string_view, std::vector<std::string>> names = {
        {"zindle/tent", {"red", "grey"}},
        {"zindle/pylon", {"pylon"}},
        {"zindle/grandStand", {"grey", "_defaultMat", "red", "road"}},
        {"zindle/billboard", {"bark", "road", "banner", "grey"}},
        {"zindle/barrierRed", {"red"}},
        {"zindle/barrierWall", {"grey", "red"}},
        {"zindle/treeSmall", {"grass", "bark"}},
        {"zindle/treeLarge", {"grass", "bark"}},
    };
    props::Library lib;
    for (const auto key : props::EMBEDDED_KEYS) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(props::embedded_glb(key));
        const auto m = lib.get(key);
        ASSERT_TRUE(m.ok()) << m.error();
        std::vector<std::string> got;
        // The bounds start the wrong way round, so the first vertex sets them. A model without
        // vertices would fail the checks below.
        float x0 = 1e9f, x1 = -1e9f, z0 = 1e9f, z1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
        for (const auto& part : (*m)->parts) {
            got.push_back(part.name);
            EXPECT_FALSE(part.mesh.empty());
            for (const auto& v : part.mesh.vertices) {
                x0 = std::min(x0, v.pos.x), x1 = std::max(x1, v.pos.x);
                z0 = std::min(z0, v.pos.z), z1 = std::max(z1, v.pos.z);
                y0 = std::min(y0, v.pos.y), y1 = std::max(y1, v.pos.y);
            }
        }
        EXPECT_EQ(got, names.at(key));
        // The lowest point is exactly 0, so a prop placed at ground height neither floats nor
        // sinks in.
        EXPECT_EQ(y0, 0.0f);
        // The least and greatest value cancel out when the model is centred. For example, -2 and 2
        // give 0.
        EXPECT_NEAR(x0 + x1, 0.0f, 1e-5f);
        EXPECT_NEAR(z0 + z1, 0.0f, 1e-5f);
        EXPECT_GT(y1, 0.5f);  // full size, not the stored eighth
        EXPECT_FALSE(props::takes_image(lib, key));
    }
    const auto bb = lib.get("zindle/billboard");
    const auto& banner = simple((*bb)->parts[2].mat);
    // Parts come in the order listed above, so 2 is the banner. The number at the end of the name
    // is the image's and happens to be 2 as well.
    EXPECT_EQ(banner.diffuse.name, "billboard_052c2029_2");
    EXPECT_GT(banner.diffuse.image->width, 4u);
    EXPECT_EQ(simple((*bb)->parts[0].mat).diffuse.name.substr(0, 6), "solid_");
    // Embedded keys are compared with case.
    EXPECT_FALSE(props::embedded_glb("zindle/Tent"));
}

// ---------------------------------------------------------------- placed props

doc::Prop prop(std::string model, Vec3 pos = {}, bool solid = false, std::optional<std::string> image = {}) {
    // Rotation and scale keep the defaults of doc::Prop, and tests that need others set them
    // afterwards.
    doc::Prop p;
    p.model = std::move(model);
    p.pos = pos;
    p.solid = solid;
    p.image = std::move(image);
    return p;
}

TEST(SceneryMeshes, MergeByKindPartSolidAndImage) {
    Scratch s;
    // The two pictures differ in colour, so they get different ids and can be told apart in the
    // merged meshes.
    const auto img1 = *images::pack("one", codec::encode_png(codec::Image::filled(8, 8, {1, 2, 3, 255})));
    const auto img2 = *images::pack("two", codec::encode_png(codec::Image::filled(8, 8, {9, 8, 7, 255})));
    const std::vector<doc::PackedImage> imgs = {img1, img2};
    props::Library lib;
    const size_t lamp_parts = (*lib.get("gen/lamp"))->parts.size();        // "post", "glass"
    const size_t board_parts = (*lib.get("gen/billboard"))->parts.size();  // "frame", "face"
    // The table below spells out part numbers and counts, so it holds only while both models have
    // two parts.
    ASSERT_EQ(lamp_parts, 2u);
    ASSERT_EQ(board_parts, 2u);
    const size_t post_vertices = (*lib.get("gen/lamp"))->parts[0].mesh.vertices.size();
    const std::string missing = (s.dir / "missing.glb").string();
    struct Case {
        const char* name;
        std::vector<doc::Prop> props;
        // (key, part, solid, placements) per scenery mesh, in order
        std::vector<std::tuple<std::string, uint32_t, bool, size_t>> meshes;
    };
    // The meshes come in the order in which the props first need them. The image counts towards
    // the split only for a part that shows it: the two frames merge into one mesh while their
    // faces stay apart. An unknown image looks like no image, yet it is kept apart too.
    const Case cases[] = {
        {"two of a kind merge",
         {prop("gen/lamp", {0, 0, 0}, true), prop("gen/lamp", {5, 0, 0}, true)},
         {{"gen/lamp", 0, true, 2}, {"gen/lamp", 1, true, 2}}},
        {"solid and not solid stay apart",
         {prop("gen/lamp", {}, true), prop("gen/lamp", {}, false)},
         {{"gen/lamp", 0, true, 1},
          {"gen/lamp", 1, true, 1},
          {"gen/lamp", 0, false, 1},
          {"gen/lamp", 1, false, 1}}},
        {"two images split the face only",
         {prop("gen/billboard", {}, true, img1.id), prop("gen/billboard", {}, true, img2.id)},
         {{"gen/billboard", 0, true, 2}, {"gen/billboard", 1, true, 1}, {"gen/billboard", 1, true, 1}}},
        {"an image on a kind without a face plays no part",
         {prop("gen/lamp", {}, false, img1.id), prop("gen/lamp", {}, false)},
         {{"gen/lamp", 0, false, 2}, {"gen/lamp", 1, false, 2}}},
        {"an unknown image stays apart from no image",
         {prop("gen/billboard", {}, false, "0123456789abcdef"), prop("gen/billboard", {}, false)},
         {{"gen/billboard", 0, false, 2}, {"gen/billboard", 1, false, 1}, {"gen/billboard", 1, false, 1}}},
        {"a missing model is left out",
         {prop(missing), prop("gen/lamp")},
         {{"gen/lamp", 0, false, 1}, {"gen/lamp", 1, false, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = props::scenery_meshes(lib, c.props, imgs);
        // Checked before the loop, which uses the same index for both lists.
        ASSERT_EQ(got.size(), c.meshes.size());
        for (size_t i = 0; i < got.size(); ++i) {
            const auto& [key, part, solid, count] = c.meshes[i];
            EXPECT_EQ(got[i].key, key);
            EXPECT_EQ(got[i].part, part);
            EXPECT_EQ(got[i].solid, solid);
            const auto& src = (*lib.get(key))->parts[part].mesh;
            // A merge copies vertices without joining equal ones, so the sizes are exact
            // multiples. A placement left out or added twice shows up here.
            EXPECT_EQ(got[i].mesh.vertices.size(), src.vertices.size() * count);
            EXPECT_EQ(got[i].mesh.indices.size(), src.indices.size() * count);
        }
    }
    // The second placement's indices follow the first's vertices; its
    // vertices sit 5 m further along x.
    const auto two = props::scenery_meshes(lib, cases[0].props, imgs);
    const auto& post = two[0].mesh;
    // Both placements bring the same number of indices, so the second one starts in the middle.
    // Its indices are raised by the vertices already there, or they would draw the first lamp
    // again.
    EXPECT_EQ(post.indices[post.indices.size() / 2], post_vertices + post.indices[0]);
    EXPECT_EQ(post.vertices[post_vertices].pos.x, post.vertices[0].pos.x + 5);
    // Materials: the face of each image, the blank board for none or unknown.
    const auto split = props::scenery_meshes(lib, cases[2].props, imgs);
    // Mesh 0 is the frame the two boards share, so the faces are 1 and 2, in the order of the
    // props.
    EXPECT_EQ(std::get<material::Mat::Simple>(split[1].mat.form).diffuse.name, "img_" + img1.id);
    EXPECT_EQ(std::get<material::Mat::Simple>(split[2].mat.form).diffuse.name, "img_" + img2.id);
    // The frame keeps the model's own material, whatever image its prop carries.
    EXPECT_EQ(split[0].mat, (*lib.get("gen/billboard"))->parts[0].mat);
    const auto unknown = props::scenery_meshes(lib, cases[4].props, imgs);
    EXPECT_EQ(unknown[1].mat, material::Mat::asset("billboard_blank"));
    EXPECT_EQ(unknown[2].mat, material::Mat::asset("billboard_blank"));
}

TEST(PlacedProps, ScaleRotationAndMirroring) {
    // The members of a vertex are position, normal, UV and tangent. The normal leans halfway
    // between x and y so that an uneven scale changes its direction.
    mesh::Mesh m;
    m.vertices = {{{0, 0, 0}, {1, 1, 0}, {0.5f, 0.25f}, {1, 0, 0}},
                  {{1, 0, 0}, {1, 1, 0}, {1, 0}, {1, 0, 0}},
                  {{0, 1, 0}, {1, 1, 0}, {0, 1}, {1, 0, 0}}};
    m.indices = {0, 1, 2};
    doc::Prop p = prop("x", {10, 0, 0});
    p.rot = {0, 0.70710678f, 0, 0.70710678f};  // a quarter turn about y: +x goes to -z
    p.scale = {2, 1, 1};
    const mesh::Mesh out = props::placed(m, p);
    EXPECT_EQ(out.indices, m.indices);
    // (1, 0, 0) stretched to 2 along the rotated x axis.
    EXPECT_NEAR(out.vertices[1].pos.x, 10, 1e-5f);
    EXPECT_NEAR(out.vertices[1].pos.z, -2, 1e-5f);
    // The normal (1, 1, 0) divided by the scale, (0.5, 1, 0), rotated, normalised.
    EXPECT_NEAR(out.vertices[0].normal.y, 0.8944272f, 1e-5f);
    EXPECT_NEAR(out.vertices[0].normal.z, -0.4472136f, 1e-5f);
    // The tangent only rotated; UVs kept.
    EXPECT_NEAR(out.vertices[0].tangent.z, -1, 1e-5f);
    // Had the tangent been scaled like the positions, its length would be 2.
    EXPECT_NEAR(num::length(out.vertices[0].tangent), 1, 1e-5f);
    EXPECT_EQ(out.vertices[0].uv[0], 0.5f);

    doc::Prop mirror = prop("x");
    mirror.scale = {-1, 1, 1};
    const mesh::Mesh flipped = props::placed(m, mirror);
    EXPECT_EQ(flipped.indices, (std::vector<uint32_t>{0, 2, 1}));
    // Still facing the way its normals point (+z for the unmirrored triangle).
    const Vec3 a = flipped.vertices[0].pos, b = flipped.vertices[2].pos, c = flipped.vertices[1].pos;
    // The same three points as in the mirrored glTF node, so the cross product is +1 in z.
    EXPECT_GT(num::cross(b - a, c - a).z, 0);
    mirror.scale = {-1, -1, 1};  // two mirrored axes: a half turn, winding kept
    // The sign of the product of the three scales decides, so two negative ones cancel out.
    EXPECT_EQ(props::placed(m, mirror).indices, m.indices);
    mirror.scale = {0, 1, 1};
    // A scale of 0 cannot be divided by. The normal must still come out finite and of length 1.
    EXPECT_EQ(props::placed(m, mirror).vertices[0].normal, (Vec3{0, 1, 0}));
}

TEST(SceneryMeshes, SamplesAreTheMergedMeshesEveryKthVertexBitForBit) {
    props::Library lib;
    // Generated and embedded models are mixed, with several parts and materials among them, so the
    // meshes of different kinds are interleaved in the list.
    const char* kinds[] = {"gen/grandstand", "zindle/pylon", "gen/tyre_stack", "zindle/barrierWall"};
    std::vector<doc::Prop> list;
    // The props stand on a circle, each turned about y by its own angle. Some are mirrored, all
    // are scaled unevenly, and a third are not solid, so both functions have to split and place
    // them in just the same way.
    for (size_t i = 0; i < 23; ++i) {
        const float a = float(i) * 0.7f;
        list.push_back({kinds[i % 4],
                        {30 * std::cos(a), 0.1f * float(i), 30 * std::sin(a)},
                        {0, std::sin(a / 2), 0, std::cos(a / 2)},
                        {i % 5 == 0 ? -1.5f : 1.0f, 1.0f + 0.1f * float(i), 0.7f},
                        i % 3 != 0,
                        {}});
    }
    const auto meshes = props::scenery_meshes(lib, list, {});
    // 1 gives a single sample per mesh. A value above the vertex count makes the division 0, which
    // is raised to a step of 1, so each vertex is kept.
    for (const size_t per : {size_t(1), size_t(7), size_t(400), size_t(100000)}) {
        SCOPED_TRACE(per);
        const auto samples = props::scenery_samples(lib, list, per);
        ASSERT_EQ(samples.size(), meshes.size());
        for (size_t m = 0; m < meshes.size(); ++m) {
            const auto& v = meshes[m].mesh.vertices;
            // The division rounds down, so there can be more samples than asked for. 1000 vertices
            // at 7 give a step of 142 and the samples 0, 142 and so on up to 994, which is 8.
            const size_t step = std::max<size_t>(v.size() / per, 1);
            std::vector<Vec3> expected;
            for (size_t k = 0; k < v.size(); k += step) expected.push_back(v[k].pos);
            // The sizes must agree before memcmp reads that many bytes from both.
            ASSERT_EQ(samples[m].size(), expected.size()) << m;
            // Compared as bytes, which even tells 0 from -0. The samples must therefore be
            // computed by the same steps in the same order as the meshes.
            EXPECT_EQ(std::memcmp(samples[m].data(), expected.data(), expected.size() * sizeof(Vec3)), 0)
                << m;
        }
    }
}

TEST(SceneryMeshes, PropsPastTheVertexBoundAreLeftOutAndRefused) {
    props::Library lib;
    const auto stand = lib.get("gen/grandstand");
    ASSERT_TRUE(stand.ok());
    uint64_t n = 0;
    // `n` is the vertex count of one grandstand over its parts, the unit in which the bounds below
    // are given.
    for (const auto& part : (*stand)->parts) n += part.mesh.vertices.size();
    std::vector<doc::Prop> list(5);
    for (size_t i = 0; i < list.size(); ++i)
        list[i] = {"gen/grandstand", {float(i) * 50, 0, 0}, {}, {1, 1, 1}, true, {}};
    list[1].model = "missing.glb";  // makes nothing and counts nothing
    auto vertices = [](const std::vector<props::SceneryMesh>& meshes) {
        uint64_t v = 0;
        for (const auto& m : meshes) v += m.mesh.vertices.size();
        return v;
    };
    // Four grandstands against a bound of three: the fourth is left out.
    EXPECT_EQ(vertices(props::scenery_meshes(lib, list, {}, 3 * n)), 3 * n);
    EXPECT_EQ(vertices(props::scenery_meshes(lib, list, {}, 4 * n)), 4 * n);
    // The message counts the five props in the list, though only four of them make vertices.
    EXPECT_EQ(props::too_many(lib, list, 3 * n), "The 5 props make " + std::to_string(4 * n) +
                                                     " vertices, more than " + std::to_string(3 * n) +
                                                     " can be built: place fewer or simpler props.");
    EXPECT_EQ(props::too_many(lib, list, 4 * n), std::nullopt);
    // 2 000 grandstands are well inside the real bound.
    EXPECT_LT(2000 * n, props::kMaxPlacedVertices / 2);
    EXPECT_EQ(props::too_many(lib, std::vector<doc::Prop>(2000, list[0])), std::nullopt);
    // Rounding down and adding one gives the smallest number of grandstands that passes the bound.
    const size_t over = size_t(props::kMaxPlacedVertices / n) + 1;
    // Without a refusal value_or gives an empty text, so the test fails with a readable mismatch
    // and not an exception.
    EXPECT_THAT(props::too_many(lib, std::vector<doc::Prop>(over, list[0])).value_or(""),
                testing::StartsWith("The " + std::to_string(over) + " props make "));
}

TEST(PlacedProps, FootprintsUseTheLargerHorizontalScale) {
    Scratch s;
    Gltf g;
    // The corners lie 1.5, 1 and 0.5 from the vertical axis, so the radius is 1.5. The height of 4
    // plays no part.
    const int p = g.vec3({1.5f, 0, 0, 0, 0, 1, 0, 4, 0.5f});
    const std::string model =
        s.write("far.glb", g.glb("\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
                                 "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                                 std::to_string(p) + "}}]}]"));
    doc::Prop a = prop(model, {7, 2, -3});
    // The larger of the x and z scales is 2, which gives 1.5 × 2 = 3. The 3 in y does not count,
    // or the radius would be 4.5.
    a.scale = {1, 3, 2};
    // An eighth of a turn about y. A circle about the prop's own position is not changed by it.
    a.rot = {0, 0.38268343f, 0, 0.92387953f};
    doc::Prop b = prop(model, {1, 0, 1});
    // Mirroring must not make the radius negative: 1.5 × 2.5 = 3.75.
    b.scale = {-2.5f, 1, 1};
    const std::vector<doc::Prop> list = {a, prop((s.dir / "gone.glb").string()), b};
    props::Library lib;
    const auto circles = props::footprints(lib, list);
    // The prop whose model is missing gives no circle, so the circles are not numbered like the
    // props, and the second one belongs to `b`.
    ASSERT_EQ(circles.size(), 2u);
    EXPECT_EQ(circles[0], (props::KeepOut{{7, -3}, 3}));
    EXPECT_EQ(circles[1], (props::KeepOut{{1, 1}, 3.75f}));
}

TEST(PropKinds, SolidDefaultsImagesAndTheCatalogue) {
    // Listed by hand and not taken from the catalogue, so that a kind that changes sides by
    // mistake is noticed.
    for (const char* key :
         {"gen/lamp", "gen/billboard", "gen/grandstand", "gen/grandstand_small", "gen/tyre_stack",
          "gen/floodlight", "gen/pit_building", "gen/marshal_post", "gen/banner_bridge", "zindle/billboard",
          "zindle/barrierRed", "zindle/grandStand", "zindle/barrierWall"})
        EXPECT_TRUE(props::builtin_solid(key)) << key;
    // Keys that are not built in count as not solid, whatever their names suggest, and so does one
    // that differs only in case.
    for (const char* key : {"zindle/pylon", "gen/crowd", "zindle/treeSmall", "models/wall.glb", "gen/Lamp"})
        EXPECT_FALSE(props::builtin_solid(key)) << key;
    props::Library lib;
    for (const auto& kind : props::CATALOGUE) {
        SCOPED_TRACE(kind.key);
        // The catalogue stores the flag a second time, so the two must be kept in step.
        EXPECT_EQ(kind.solid, props::builtin_solid(kind.key));
        EXPECT_TRUE(lib.get(kind.key).ok());  // every built-in kind resolves
    }
    // Pins an entry by its position, so putting a new kind before it means changing this number.
    EXPECT_EQ(props::CATALOGUE[6].label, "Billboard (6 × 3 m)");
    EXPECT_TRUE(props::takes_image(lib, "gen/billboard"));
    EXPECT_TRUE(props::takes_image(lib, "gen/banner_bridge"));
    EXPECT_FALSE(props::takes_image(lib, "gen/lamp"));
    // A model that cannot be loaded takes no image. The question is answered with no, not with an
    // error.
    EXPECT_FALSE(props::takes_image(lib, "no/such/model.glb"));
}

TEST(SceneryMeshes, PlacedPropsAndAPackedImageGiveFiniteOutwardMeshes) {
    const auto img = *images::pack("ad", codec::encode_png(codec::Image::filled(16, 8, {200, 10, 10, 255})));
    std::vector<doc::Prop> list;
    // One prop of each kind, 20 m apart, all with the same image. Kinds without a face for it have
    // to ignore it.
    for (size_t i = 0; i < props::CATALOGUE.size(); ++i) {
        doc::Prop p = prop(std::string(props::CATALOGUE[i].key), {float(i) * 20, 0, 0},
                           props::CATALOGUE[i].solid, img.id);
        // Every third prop is mirrored, which reverses its triangles unless the winding is swapped
        // back.
        p.scale = {i % 3 == 0 ? -1.0f : 1.0f, 1, 1};
        list.push_back(p);
    }
    props::Library lib;
    const auto meshes = props::scenery_meshes(lib, list, std::vector<doc::PackedImage>{img});
    ASSERT_FALSE(meshes.empty());
    for (const auto& m : meshes) {
        SCOPED_TRACE(m.key + " part " + std::to_string(m.part));
        // The loop reads three indices at a time and would run past the end if some were left
        // over.
        ASSERT_EQ(m.mesh.indices.size() % 3, 0u);
        size_t agree = 0, tris = 0;
        for (size_t i = 0; i < m.mesh.indices.size(); i += 3) {
            const auto& v0 = m.mesh.vertices[m.mesh.indices[i]];
            const auto& v1 = m.mesh.vertices[m.mesh.indices[i + 1]];
            const auto& v2 = m.mesh.vertices[m.mesh.indices[i + 2]];
            for (const auto* v : {&v0, &v1, &v2}) {
                // Checked before the cross product, since a comparison with NaN is false and would
                // be counted as a wrong winding, hiding the cause.
                ASSERT_TRUE(std::isfinite(v->pos.x) && std::isfinite(v->pos.y) && std::isfinite(v->pos.z));
                ASSERT_TRUE(std::isfinite(v->normal.x) && std::isfinite(v->normal.y) &&
                            std::isfinite(v->normal.z));
            }
            const Vec3 face = num::cross(v1.pos - v0.pos, v2.pos - v0.pos);
            // The length is twice the triangle's area. One that has collapsed to a line has no
            // direction to compare, so it is left out of both counts.
            if (num::length(face) < 1e-9f) continue;
            ++tris;
            // The three normals are added so that the corners of a rounded surface are judged
            // together. The comparison adds 1 or 0.
            agree += num::dot(face, v0.normal + v1.normal + v2.normal) > 0;
        }
        // Triangles wind counter-clockwise about their normals, mirrored or not.
        EXPECT_EQ(agree, tris);
    }
}

}  // namespace
