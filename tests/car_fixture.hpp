#pragma once
// Test cars as glTF: a root node (turned as a whole) over a body box, wheel
// nodes carrying a disc each (radius 0.25 m, 0.25 m wide, rolling along
// their local z) with optional child boxes, and an optional steering wheel.
// Scene frame y up; with no turn the car faces +z and its left is +x.
#include "gltf_fixture.hpp"
#include "image_codec.hpp"
#include "num.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace carfix {

struct WheelSpec {
    std::string name;
    Vec3 at{};                        // node translation
    bool empty = false;               // no mesh of its own
    std::vector<std::string> extras;  // child nodes with a small box each
    std::string node_extra;           // more JSON members of the node
};

struct Spec {
    float yaw = 0;  // the whole car turned about y, radians (pi/2 faces +x)
    float toe = 0;  // every wheel node turned about y, radians
    std::vector<WheelSpec> wheels = {
        {"WheelFrontL", {0.75f, 0.25f, 1.25f}, false, {}, ""},
        {"WheelFrontR", {-0.75f, 0.25f, 1.25f}, false, {}, ""},
        {"WheelRearL", {0.75f, 0.25f, -1.25f}, false, {}, ""},
        {"WheelRearR", {-0.75f, 0.25f, -1.25f}, false, {}, ""},
    };
    int body_parts = 1;            // primitives of the body (0: no body node)
    int spin_parts = 1;            // primitives of each wheel's disc mesh
    bool body_lines = false;       // the body's first primitive is a line list
    std::optional<Vec3> steering;  // centre of a "SteeringWheel" box
    std::string material;          // JSON of material 0 for every primitive; empty: none
    bool textured = false;         // material 0 gets a base-colour texture
};

// The local vertices of a wheel's disc: two rings of eight at x = ±0.125.
inline std::vector<float> disc() {
    std::vector<float> v;
    for (float x : {-0.125f, 0.125f})
        for (int k = 0; k < 8; ++k) {
            const float a = float(k) * num::kPi / 4;
            // note: exact values at the quarter turns keep the box exact.
            const float c = k % 2 ? std::cos(a) : float(k == 0) - float(k == 4);
            const float s = k % 2 ? std::sin(a) : float(k == 2) - float(k == 6);
            v.insert(v.end(), {x, 0.25f * s, 0.25f * c});
        }
    return v;
}

inline std::vector<float> box(Vec3 lo, Vec3 hi) {
    std::vector<float> v;
    for (int i = 0; i < 8; ++i)
        v.insert(v.end(), {i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
    return v;
}

inline const std::vector<uint32_t> kBoxIndices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                                  2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};

inline std::vector<uint32_t> disc_indices() {
    std::vector<uint32_t> i;
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t n = (k + 1) % 8;
        i.insert(i.end(), {k, n, 8 + n, k, 8 + n, 8 + k});
    }
    for (uint32_t k = 1; k + 1 < 8; ++k) i.insert(i.end(), {0, k + 1, k, 8, 8 + k, 8 + k + 1});
    return i;
}

inline std::string num(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", double(v));
    return b;
}

inline std::string vec(Vec3 v) {
    return "[" + num(v.x) + "," + num(v.y) + "," + num(v.z) + "]";
}

// A y-axis turn as a glTF rotation member.
inline std::string yaw_member(float a) {
    return ",\"rotation\":[0," + num(std::sin(a / 2)) + ",0," + num(std::cos(a / 2)) + "]";
}

inline std::vector<uint8_t> glb(const Spec& s) {
    fixture::Gltf g;
    const std::string mat = s.material.empty() && !s.textured ? "" : ",\"material\":0";
    auto prim = [&](int pos, int idx) {
        return "{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
               "},\"indices\":" + std::to_string(idx) + mat + "}";
    };
    const int dp = g.vec3(disc()), di = g.u32(disc_indices());
    const int bp = g.vec3(box({-0.9f, 0.2f, -2.2f}, {0.9f, 1.2f, 2.2f})), bi = g.u32(kBoxIndices);
    const int sp = g.vec3(box({-0.05f, -0.05f, -0.05f}, {0.05f, 0.05f, 0.05f}));

    std::string wheel_prims, body_prims;
    for (int k = 0; k < s.spin_parts; ++k) wheel_prims += (k ? "," : "") + prim(dp, di);
    if (s.body_lines)
        body_prims = "{\"attributes\":{\"POSITION\":" + std::to_string(bp) + "},\"mode\":1" + mat + "},";
    for (int k = 0; k < s.body_parts; ++k) body_prims += (k ? "," : "") + prim(bp, bi);
    const std::string meshes = "\"meshes\":[{\"primitives\":[" + wheel_prims + "]},{\"primitives\":[" +
                               (s.body_parts ? body_prims : prim(bp, bi)) + "]},{\"primitives\":[" +
                               prim(sp, bi) + "]}]";

    std::vector<std::string> nodes(1);
    std::string root_children;
    auto add = [&](const std::string& json) {
        nodes.push_back(json);
        return int(nodes.size()) - 1;
    };
    auto child = [&](int n) { root_children += (root_children.empty() ? "" : ",") + std::to_string(n); };
    if (s.body_parts) child(add("{\"name\":\"Body\",\"mesh\":1}"));
    for (const WheelSpec& w : s.wheels) {
        std::string kids;
        for (const std::string& e : w.extras) {
            const int n = add("{\"name\":\"" + e + "\",\"mesh\":2,\"translation\":[0,0.05,-0.1]}");
            kids += (kids.empty() ? "" : ",") + std::to_string(n);
        }
        std::string json =
            "{\"name\":\"" + w.name + "\",\"translation\":" + vec(w.at) + yaw_member(s.toe) + w.node_extra;
        if (!w.empty) json += ",\"mesh\":0";
        if (!kids.empty()) json += ",\"children\":[" + kids + "]";
        child(add(json + "}"));
    }
    if (s.steering)
        child(add("{\"name\":\"SteeringWheel\",\"mesh\":2,\"translation\":" + vec(*s.steering) + "}"));
    nodes[0] = "{\"name\":\"Car\"" + yaw_member(s.yaw) + ",\"children\":[" + root_children + "]}";

    std::string all;
    for (size_t i = 0; i < nodes.size(); ++i) all += (i ? "," : "") + nodes[i];
    std::string body = "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[" + all + "]," + meshes;
    if (s.textured) {
        const auto png = codec::encode_png(codec::Image::filled(4, 4, {200, 100, 50, 255}));
        const int img = g.view(png.data(), png.size());
        body +=
            ",\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}],"
            "\"textures\":[{\"source\":0}],\"images\":[{\"bufferView\":" +
            std::to_string(img) + ",\"mimeType\":\"image/png\"}]";
    } else if (!s.material.empty()) {
        body += ",\"materials\":[" + s.material + "]";
    }
    return g.glb(body);
}

// A fresh folder for car files, removed afterwards.
struct Scratch {
    std::filesystem::path dir;
    Scratch() {
        dir = std::filesystem::temp_directory_path() /
              ("vorbell-car-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path p = dir / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& b) const {
        return write(name, std::string(b.begin(), b.end()));
    }
    std::filesystem::path car(const Spec& s, const std::string& name = "car.glb") const {
        return write(name, glb(s));
    }
};

}  // namespace carfix
