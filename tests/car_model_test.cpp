// Car model reading: wheel names, the car frame for cars modelled facing
// other ways, wheel straightening, fixed and spinning parts, the eye, the
// finish from glTF materials, error texts, file safety and the built-in car.
#include "drive/car_model.hpp"

#include "car_fixture.hpp"
#include "props.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using drive::car_model::Axle;
using drive::car_model::Model;
using testing::HasSubstr;

constexpr float kDeg = num::kPi / 180;

void expect_near(Vec3 a, Vec3 b, float tol = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

Result<Model> load_spec(const carfix::Scratch& dir, const carfix::Spec& s) {
    return drive::car_model::load(dir.car(s));
}

std::string message(const Result<Model>& r) {
    return r ? std::string("(loaded)") : r.error();
}

TEST(CarModel, WheelNames) {
    struct Case {
        const char* name;
        std::optional<Axle> axle;
    };
    const Case kCases[] = {
        {"WheelFrontL", Axle::Front}, {"wheel_fl", Axle::Front},       {"Wheel-RR", Axle::Rear},
        {"WHEEL.back", Axle::Rear},   {"Wheel RL", Axle::Rear},        {"Wheel_FR", Axle::Front},
        {"WheelFront", Axle::Front},  {"wheel__-. rear", Axle::Rear},  {"WheelRearRight", Axle::Rear},
        {"wheelfrx", Axle::Front},    {"Wheels", std::nullopt},        {"Wheelbase", std::nullopt},
        {"Wheel", std::nullopt},      {"WheelSteering", std::nullopt}, {"SteeringWheel", std::nullopt},
        {"Wheel_F", std::nullopt},    {"WheelFron", Axle::Front},      {"WheelRea", std::nullopt},
        {"", std::nullopt},           {"whee", std::nullopt},          {"Wheel_\xC3\xA9", std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drive::car_model::wheel_axle(c.name), c.axle);
    }
}

TEST(CarModel, CarFrameForCarsFacingAnyWay) {
    // The same car modelled facing +z, -z and +x: in the car frame the front
    // axle is at +z and the left wheels at +x, the ground under the middle
    // of the wheels at the origin.
    carfix::Scratch dir;
    for (float yaw : {0.0f, num::kPi, num::kPi / 2, -num::kPi / 2}) {
        SCOPED_TRACE(yaw);
        carfix::Spec s;
        s.yaw = yaw;
        s.steering = Vec3{0.35f, 0.75f, 0.4f};
        const auto m = load_spec(dir, s);
        ASSERT_TRUE(m) << m.error();
        expect_near(m->wheels[0].centre, {0.75f, 0.25f, 1.25f});
        expect_near(m->wheels[1].centre, {-0.75f, 0.25f, 1.25f});
        expect_near(m->wheels[2].centre, {0.75f, 0.25f, -1.25f});
        expect_near(m->wheels[3].centre, {-0.75f, 0.25f, -1.25f});
        EXPECT_FLOAT_EQ(m->wheel_radius, 0.25f);
        ASSERT_TRUE(m->eye);
        expect_near(*m->eye, {0.35f, 0.75f, 0.4f});
        // The body box (the steering wheel inside it is a body part too) is
        // back where it was modelled, its normals turned with it.
        ASSERT_EQ(m->body.size(), 2u);
        Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
        for (const auto& p : m->body)
            for (const mesh::Vertex& v : p.mesh.vertices) {
                lo = {std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y), std::min(lo.z, v.pos.z)};
                hi = {std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y), std::max(hi.z, v.pos.z)};
                // Flat-shaded faces of a box: the normal is one of the axes.
                const Vec3 n = v.normal;
                EXPECT_NEAR(std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 1.0f, 1e-5f);
                if (std::fabs(n.y) > 0.5f) {
                    EXPECT_NEAR(n.y, v.pos.y > 0.7f ? 1.0f : -1.0f, 1e-5f);
                }
            }
        expect_near(lo, {-0.9f, 0.2f, -2.2f});
        expect_near(hi, {0.9f, 1.2f, 2.2f});
    }
}

TEST(CarModel, WheelsAreStraightenedIntoTheirOwnFrame) {
    // Wheels modelled turned by the toe angle come out in a frame where they
    // roll along z: every vertex is back at its place in the disc's own frame,
    // which holds only for a turn angle equal to the toe.
    carfix::Scratch dir;
    const std::vector<float> local = carfix::disc();
    for (float toe : {10 * kDeg, -10 * kDeg, 0.0f}) {
        for (float yaw : {0.0f, num::kPi}) {
            SCOPED_TRACE(testing::Message() << "toe " << toe << " yaw " << yaw);
            carfix::Spec s;
            s.toe = toe;
            s.yaw = yaw;
            const auto m = load_spec(dir, s);
            ASSERT_TRUE(m) << m.error();
            for (const auto& w : m->wheels) {
                ASSERT_EQ(w.spin.size(), 1u);
                // Flat-shaded: each triangle has its own copies of the disc's vertices.
                for (const mesh::Vertex& v : w.spin[0].mesh.vertices) {
                    float nearest = 1e9f;
                    for (size_t i = 0; i < local.size(); i += 3)
                        nearest =
                            std::min(nearest, num::distance(v.pos, {local[i], local[i + 1], local[i + 2]}));
                    EXPECT_LT(nearest, 1e-5f);
                }
            }
        }
    }
}

TEST(CarModel, BrakePadsAndCalipersAreFixedAndDiscsSpin) {
    carfix::Scratch dir;
    carfix::Spec s;
    s.wheels[0].extras = {"WheelFrontLBrakePad", "FrontCaliper", "WheelFrontLBrakeDisc", "WheelRearR"};
    // A wheel with only a brake pad has nothing that spins: it does not count.
    s.wheels.push_back({"WheelRearRight", {0, 0.25f, -3}, true, {"BrakePad"}, ""});
    const auto m = load_spec(dir, s);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->wheels[0].fixed.size(), 2u);
    EXPECT_EQ(m->wheels[0].spin.size(), 3u);  // its disc, the brake disc and the inner wheel-named node
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(m->wheels[i].fixed.size(), 0u);
        EXPECT_EQ(m->wheels[i].spin.size(), 1u);
    }
    // The fixed parts are in the wheel frame too: the box 5 cm up, 10 cm back
    // (the boxes among the spinning vertices turn that frame a little).
    for (const mesh::Vertex& v : m->wheels[0].fixed[0].mesh.vertices) {
        EXPECT_NEAR(std::fabs(v.pos.y - 0.05f), 0.05f, 1e-5f);
        EXPECT_NEAR(std::fabs(v.pos.z + 0.1f), 0.05f, 1e-3f);
    }
}

TEST(CarModel, EyeFromTheSteeringWheelBox) {
    carfix::Scratch dir;
    carfix::Spec s;
    EXPECT_FALSE(load_spec(dir, s)->eye);
    // Raised wheels move the ground: the eye is measured from it.
    for (auto& w : s.wheels) w.at.y += 1;
    s.steering = Vec3{0.3f, 1.7f, 0.5f};
    const auto m = load_spec(dir, s);
    ASSERT_TRUE(m && m->eye);
    expect_near(*m->eye, {0.3f, 0.7f, 0.5f});
}

TEST(CarModel, FinishFromTheMaterial) {
    struct Case {
        const char* name;
        std::string material;  // empty: the primitives name none
        float gloss, metalness, opacity;
    };
    const Case kCases[] = {
        {"no material: the glTF default", "", 0, 1, 1},
        {"opaque",
         R"({"alphaMode":"OPAQUE","pbrMetallicRoughness":{"baseColorFactor":[1,1,1,0.5],"metallicFactor":0.7,"roughnessFactor":0.2}})",
         0.64f, 0.7f, 1},
        {"blend takes the factor's alpha",
         R"({"alphaMode":"BLEND","pbrMetallicRoughness":{"baseColorFactor":[1,1,1,0.5],"roughnessFactor":0.5}})",
         0.25f, 1, 0.5f},
        {"mask is opaque",
         R"({"alphaMode":"MASK","pbrMetallicRoughness":{"baseColorFactor":[1,1,1,0.5],"metallicFactor":0}})",
         0, 0, 1},
        {"transmission",
         R"({"alphaMode":"BLEND","pbrMetallicRoughness":{"metallicFactor":0.1},"extensions":{"KHR_materials_transmission":{"transmissionFactor":0.5}}})",
         1, 0.1f, 0.25f},
        {"transmission 0 is none",
         R"({"pbrMetallicRoughness":{"roughnessFactor":0},"extensions":{"KHR_materials_transmission":{"transmissionFactor":0}}})",
         1, 1, 1},
        {"factors beyond the range are clamped",
         R"({"alphaMode":"BLEND","pbrMetallicRoughness":{"baseColorFactor":[1,1,1,7],"metallicFactor":1e300,"roughnessFactor":-3}})",
         1, 1, 1},
    };
    carfix::Scratch dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        carfix::Spec s;
        s.material = c.material;
        const auto m = load_spec(dir, s);
        ASSERT_TRUE(m) << m.error();
        for (const auto* p : {&m->body[0], &m->wheels[2].spin[0]}) {
            EXPECT_FLOAT_EQ(p->gloss, c.gloss);
            EXPECT_FLOAT_EQ(p->metalness, c.metalness);
            EXPECT_FLOAT_EQ(p->opacity, c.opacity);
        }
    }
}

TEST(CarModel, RunningPartIndexCountsProducedPartsInWalkOrder) {
    // The walk takes the root's last child first: the wheels RR, RL, FR, FL,
    // then the body, whose line list makes no part and takes no index.
    carfix::Scratch dir;
    carfix::Spec s;
    s.textured = true;
    s.body_lines = true;
    s.body_parts = 2;
    const auto path = dir.car(s);
    const auto m = drive::car_model::load(path);
    ASSERT_TRUE(m) << m.error();
    const std::string label = path.string();
    auto name = [](const drive::car_model::DrawPart& p) {
        return std::get<material::Mat::Simple>(p.mat.form).diffuse.name;
    };
    EXPECT_EQ(name(m->wheels[3].spin[0]), props::texture_name(label, 0, ""));
    EXPECT_EQ(name(m->wheels[2].spin[0]), props::texture_name(label, 1, ""));
    EXPECT_EQ(name(m->wheels[1].spin[0]), props::texture_name(label, 2, ""));
    EXPECT_EQ(name(m->wheels[0].spin[0]), props::texture_name(label, 3, ""));
    ASSERT_EQ(m->body.size(), 2u);
    EXPECT_EQ(name(m->body[0]), props::texture_name(label, 4, ""));
    EXPECT_EQ(name(m->body[1]), props::texture_name(label, 5, ""));
}

TEST(CarModel, Errors) {
    const std::string four =
        "it needs four wheel nodes named WheelFrontL, WheelFrontR, WheelRearL and WheelRearR";
    auto spec = [](auto&& edit) {
        carfix::Spec s;
        edit(s);
        return s;
    };
    struct Case {
        const char* name;
        carfix::Spec spec;
        std::string message;  // after "Could not load car {path}: "; empty: loads
    };
    const Case kCases[] = {
        {"three wheels and an empty fourth", spec([](carfix::Spec& s) { s.wheels[3].empty = true; }), four},
        {"five wheels", spec([](carfix::Spec& s) {
             s.wheels.push_back({"WheelRearM", {0, 0.25f, -2}, false, {}, ""});
         }),
         four},
        {"three front wheels", spec([](carfix::Spec& s) { s.wheels[2].name = "Wheel_FL"; }), four},
        {"three wheels", spec([](carfix::Spec& s) { s.wheels.pop_back(); }), four},
        {"axles 0.4 m apart", spec([](carfix::Spec& s) {
             for (auto& w : s.wheels) w.at.z = w.at.z > 0 ? 0.2f : -0.2f;
         }),
         "its front and rear wheels are in the same place"},
        {"axles 0.5 m apart", spec([](carfix::Spec& s) {
             for (auto& w : s.wheels) w.at.z = w.at.z > 0 ? 0.25f : -0.25f;
         }),
         ""},
        // note: the front axle's middle lies on the car's centre line, so two
        // front wheels on one side means both on it, in one place.
        {"a wheel without a finite vertex",
         spec([](carfix::Spec& s) { s.wheels[0].node_extra = ",\"scale\":[1e39,1,1]"; }),
         "two wheels sit on the same corner"},
        {"nodes in a loop are visited once",
         spec([](carfix::Spec& s) { s.wheels[0].node_extra = ",\"children\":[0]"; }), ""},
        {"both front wheels in one place", spec([](carfix::Spec& s) { s.wheels[1].at = s.wheels[0].at; }),
         "two wheels sit on the same corner"},
        {"front wheels both named left", spec([](carfix::Spec& s) { s.wheels[1].name = "WheelFrontL"; }), ""},
    };
    carfix::Scratch dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.car(c.spec);
        const auto m = drive::car_model::load(path);
        if (c.message.empty()) {
            EXPECT_TRUE(m) << message(m);
        } else {
            EXPECT_EQ(message(m), "Could not load car " + path.string() + ": " + c.message);
        }
    }
}

TEST(CarModel, ReadingErrorsNameTheFile) {
    carfix::Scratch dir;
    // No scene.
    fixture::Gltf g;
    const auto none = dir.write("none.gltf", g.gltf(""));
    EXPECT_EQ(message(drive::car_model::load(none)), "Could not load car " + none.string() + ": no scene");
    // Not glTF, and a missing file whose name is not UTF-8.
    const auto junk = dir.write("junk.glb", std::string("not a model"));
    EXPECT_THAT(message(drive::car_model::load(junk)),
                HasSubstr("Could not load car " + junk.string() + ": "));
    const auto bad = dir.dir / "car\xff\xfe.glb";
    EXPECT_THAT(
        message(drive::car_model::load(bad)),
        HasSubstr("Could not load car " + (dir.dir / "car\xEF\xBF\xBD\xEF\xBF\xBD.glb").string() + ": "));
}

// A fixture car's GLB split into its JSON (buffer member last, no URI) and
// its binary chunk.
struct Split {
    std::string json, bin;
    // The JSON with `uri` added to the buffer.
    std::string with_buffer_uri(const std::string& uri) const {
        const std::string tail = "}]}";
        return json.substr(0, json.size() - tail.size()) + ",\"uri\":\"" + uri + "\"" + tail;
    }
};

Split split(const std::vector<uint8_t>& glb) {
    const uint32_t json_len = uint32_t(glb[12]) | uint32_t(glb[13]) << 8 | uint32_t(glb[14]) << 16;
    Split s{std::string(glb.begin() + 20, glb.begin() + 20 + json_len),
            std::string(glb.begin() + 20 + json_len + 8, glb.end())};
    while (s.json.back() == ' ') s.json.pop_back();
    EXPECT_TRUE(s.json.ends_with("}]}"));
    // The binary chunk is padded to whole words; the buffer file is not.
    const size_t len = s.json.rfind("\"byteLength\":");
    s.bin.resize(std::stoul(s.json.substr(len + 13)));
    return s;
}

TEST(CarModel, BuffersOnlyFromTheCarsFolder) {
    // The same car as glTF JSON with its buffer beside it, inside a sub-folder,
    // in a data: URI, or reached by an absolute path or a ".." step.
    carfix::Scratch dir;
    const Split car = split(carfix::glb({}));
    dir.write("car/car.bin", car.bin);
    dir.write("car/parts/car.bin", car.bin);
    dir.write("outside.bin", car.bin);
    struct Case {
        const char* name;
        std::string uri;
        bool loads;
    };
    const Case kCases[] = {
        {"beside the file", "car.bin", true},
        {"in a sub-folder", "parts/car.bin", true},
        {"data: URI",
         "data:application/octet-stream;base64," +
             images::base64(std::vector<uint8_t>(car.bin.begin(), car.bin.end())),
         true},
        {"a \"..\" step", "../outside.bin", false},
        {"a \"..\" step inside", "parts/../../outside.bin", false},
        {"absolute path", (dir.dir / "outside.bin").string(), false},
        {"file: scheme", "file://" + (dir.dir / "outside.bin").string(), false},
        {"remote", "https://example.invalid/car.bin", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.write("car/car.gltf", car.with_buffer_uri(c.uri));
        const auto m = drive::car_model::load(path);
        EXPECT_EQ(bool(m), c.loads) << message(m);
        if (!c.loads) {
            EXPECT_THAT(message(m), HasSubstr("Could not load car " + path.string() + ": "));
        }
    }
}

TEST(CarModel, ImagesOnlyFromTheCarsFolder) {
    // A textured car whose picture is a file beside the model or one folder up:
    // the one outside is not read and its parts keep a plain colour.
    carfix::Scratch dir;
    carfix::Spec spec;
    spec.textured = true;
    const Split car = split(carfix::glb(spec));
    const auto png = codec::encode_png(codec::Image::filled(4, 4, {9, 9, 9, 255}));
    dir.write("car/tex.png", png);
    dir.write("tex.png", png);
    const size_t at = car.json.find("\"images\":[{");
    ASSERT_NE(at, std::string::npos);
    const size_t end = car.json.find('}', at);
    for (const std::string uri : {"tex.png", "../tex.png"}) {
        SCOPED_TRACE(uri);
        const std::string json =
            car.json.substr(0, at) + "\"images\":[{\"uri\":\"" + uri + "\"" + car.json.substr(end);
        dir.write("car/car.bin", car.bin);
        const Split moved{json, car.bin};
        const auto path = dir.write("car/car.gltf", moved.with_buffer_uri("car.bin"));
        const auto m = drive::car_model::load(path);
        ASSERT_TRUE(m) << m.error();
        const auto& s = std::get<material::Mat::Simple>(m->body[0].mat.form);
        EXPECT_EQ(s.diffuse.name == "solid_ffffffff", uri != "tex.png") << s.diffuse.name;
    }
}

TEST(CarModel, BuiltinCar) {
    const auto m = drive::car_model::load(std::nullopt);
    ASSERT_TRUE(m) << m.error();
    EXPECT_NEAR(m->wheel_radius, 0.33f, 1e-4f);
    // Slots: front at +z, left at +x, all wheels on a level with the radius.
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Vec3 c = m->wheels[i].centre;
        EXPECT_EQ(c.z > 1, i < 2);
        EXPECT_EQ(c.z < -1, i >= 2);
        EXPECT_EQ(c.x > 0.5f, i % 2 == 0);
        EXPECT_EQ(c.x < -0.5f, i % 2 == 1);
        EXPECT_NEAR(c.y, m->wheel_radius, 1e-4f);
        EXPECT_EQ(m->wheels[i].spin.size(), 3u);
        EXPECT_EQ(m->wheels[i].fixed.size(), 1u);
    }
    // The four centres' middle is above the origin.
    Vec3 mid{};
    for (const auto& w : m->wheels) mid += w.centre * 0.25f;
    expect_near(mid, {0, m->wheel_radius, 0}, 1e-4f);
    ASSERT_TRUE(m->eye);
    EXPECT_GT(m->eye->x, 0.2f);  // the driver sits on the left
    EXPECT_FALSE(m->body.empty());
    // Windows are see-through.
    EXPECT_TRUE(
        std::any_of(m->body.begin(), m->body.end(), [](const auto& p) { return p.opacity == 0.25f; }));
}

}  // namespace
