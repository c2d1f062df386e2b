// Car model reading: the scene walk with wheel subtrees, the measures of the
// wheels, the car frame and each wheel's straightened frame.
#include "drive/car_model.hpp"

#include "gltf.hpp"
#include "props.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include <unicode/locid.h>
#include <unicode/unistr.h>

// The built-in car's GLB bytes, generated at build time.
namespace drive::car_model::builtin {
extern const uint8_t GLB[];
extern const size_t GLB_SIZE;
}  // namespace drive::car_model::builtin

namespace drive::car_model {

namespace {

constexpr const char* kWheelsMessage =
    "it needs four wheel nodes named WheelFrontL, WheelFrontR, WheelRearL and WheelRearR";

// note: ICU lengths are 32-bit; a longer text is cut (a negative length
// would make ICU read to a terminator that a view does not have).
icu::UnicodeString unicode(std::string_view s) {
    const int32_t len = int32_t(std::min<size_t>(s.size(), size_t(INT32_MAX)));
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), len));
}

// Lower case by the root locale, so names never depend on the user's language.
std::string lower(std::string_view s) {
    icu::UnicodeString u = unicode(s);
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// The path's bytes as UTF-8; ill-formed bytes become U+FFFD.
std::string label_of(const std::filesystem::path& path) {
    std::string out;
    unicode(path.native()).toUTF8String(out);
    return out;
}

size_t characters(std::string_view s) {
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

struct Box {
    Vec3 lo{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
            std::numeric_limits<float>::infinity()};
    Vec3 hi{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity()};
    void add(Vec3 p) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    Vec3 centre() const { return (lo + hi) * 0.5f; }
};

// The finish of a part from its glTF material (the glTF default material
// when the primitive names none). note: worked out in double and clamped to
// 0..1 before narrowing: files may hold any number, and the renderer works
// in that range.
void finish(DrawPart& part, const tinygltf::Material& m) {
    double transmission = 0;
    if (const auto it = m.extensions.find("KHR_materials_transmission");
        it != m.extensions.end() && it->second.IsObject()) {
        const tinygltf::Value& f = it->second.Get("transmissionFactor");
        if (f.IsNumber()) transmission = f.GetNumberAsDouble();
    }
    const auto& pbr = m.pbrMetallicRoughness;
    double opacity = 1, gloss = 1;
    if (!(transmission > 0)) {
        if (m.alphaMode == "BLEND" && pbr.baseColorFactor.size() == 4) opacity = pbr.baseColorFactor[3];
        gloss = (1 - pbr.roughnessFactor) * (1 - pbr.roughnessFactor);
    } else {
        opacity = 0.25;
    }
    part.gloss = float(num::clamp(gloss, 0.0, 1.0));
    part.metalness = float(num::clamp(pbr.metallicFactor, 0.0, 1.0));
    part.opacity = float(num::clamp(opacity, 0.0, 1.0));
}

// Every part's positions by p -> rot(p - origin), normals and tangents by
// rot, where rot turns about the vertical axis: x' = c x - s z, z' = s x + c z.
void move(std::vector<DrawPart>& parts, Vec3 origin, float c, float s) {
    auto turn = [c, s](Vec3 v) { return Vec3{c * v.x - s * v.z, v.y, s * v.x + c * v.z}; };
    for (DrawPart& p : parts)
        for (mesh::Vertex& v : p.mesh.vertices) {
            v.pos = turn(v.pos - origin);
            v.normal = turn(v.normal);
            v.tangent = turn(v.tangent);
        }
}

struct Walked {
    std::vector<DrawPart> body;
    std::vector<WheelNode> wheels;
    std::vector<Vec3> steering;  // scene-frame positions of the steering wheel
};

Walked walk(std::string_view label, const gltf::Document& doc, const tinygltf::Scene& scene) {
    struct Entry {
        size_t node;
        props::Mat4 parent;
        std::optional<size_t> wheel;
    };
    Walked out;
    const tinygltf::Material default_material;
    uint32_t index = 0;  // parts produced so far
    std::vector<Entry> stack;
    for (int root : scene.nodes)
        if (root >= 0 && size_t(root) < doc.nodes.size())
            stack.push_back({size_t(root), props::kIdentity, {}});
    // note: glTF nodes form trees; a file whose nodes loop or share children
    // visits each node once.
    std::vector<bool> seen(doc.nodes.size());
    while (!stack.empty()) {
        Entry e = stack.back();
        stack.pop_back();
        if (seen[e.node]) continue;
        seen[e.node] = true;
        const tinygltf::Node& node = doc.nodes[e.node];
        const props::Mat4 world = props::mul(e.parent, props::node_transform(node));
        if (!e.wheel) {
            if (const auto axle = wheel_axle(node.name)) {
                out.wheels.push_back({{}, {}, *axle == Axle::Front});
                e.wheel = out.wheels.size() - 1;
            }
        }
        for (int child : node.children)
            if (child >= 0 && size_t(child) < doc.nodes.size())
                stack.push_back({size_t(child), world, e.wheel});
        if (node.mesh < 0 || size_t(node.mesh) >= doc.meshes.size()) continue;

        const std::string name = lower(node.name);
        const bool fixed = name.find("brakepad") != name.npos || name.find("caliper") != name.npos;
        const bool steering = name.find("steeringwheel") != name.npos;
        for (const tinygltf::Primitive& prim : doc.meshes[size_t(node.mesh)].primitives) {
            auto read = props::read_primitive(label, index, prim, world, doc);
            if (!read) continue;
            ++index;
            DrawPart part{std::move(read->mesh), std::move(read->mat)};
            if (steering)
                for (const mesh::Vertex& v : part.mesh.vertices) out.steering.push_back(v.pos);
            finish(part, prim.material >= 0 ? doc.materials[size_t(prim.material)] : default_material);
            if (!e.wheel)
                out.body.push_back(std::move(part));
            else if (fixed)
                out.wheels[*e.wheel].fixed.push_back(std::move(part));
            else
                out.wheels[*e.wheel].spin.push_back(std::move(part));
        }
    }
    return out;
}

Result<Model> build(std::string_view label, const gltf::Document& doc) {
    const std::string prefix = "Could not load car " + std::string(label) + ": ";
    if (doc.scenes.empty()) return err(prefix + "no scene");
    const bool has_default = doc.defaultScene >= 0 && size_t(doc.defaultScene) < doc.scenes.size();
    Walked w = walk(label, doc, doc.scenes[has_default ? size_t(doc.defaultScene) : 0]);

    std::erase_if(w.wheels, [](const WheelNode& n) { return n.spin.empty(); });
    if (w.wheels.size() != 4 ||
        std::count_if(w.wheels.begin(), w.wheels.end(), [](const WheelNode& n) { return n.front; }) != 2)
        return err(prefix + kWheelsMessage);

    // Measures in the scene frame.
    std::array<Vec3, 4> centres;
    for (size_t i = 0; i < 4; ++i) {
        Box box;
        for (const DrawPart& p : w.wheels[i].spin)
            for (const mesh::Vertex& v : p.mesh.vertices) box.add(v.pos);
        centres[i] = box.centre();
    }
    Vec3 front{}, rear{};
    for (size_t i = 0; i < 4; ++i) (w.wheels[i].front ? front : rear) += centres[i] * 0.5f;
    const Vec3 d{front.x - rear.x, 0, front.z - rear.z};
    const float dl = num::length(d);
    // note: a wheel without finite vertices makes every car-frame x NaN,
    // which counts as left: such a car fails on the corners below.
    if (dl < 0.5f) return err(prefix + "its front and rear wheels are in the same place");

    float radius = 0;
    for (size_t i = 0; i < 4; ++i) {
        float r = 0;
        for (const DrawPart& p : w.wheels[i].spin)
            for (const mesh::Vertex& v : p.mesh.vertices) r = std::max(r, v.pos.y - centres[i].y);
        radius += r;
    }
    radius /= 4;
    const Vec3 mid = (centres[0] + centres[1] + centres[2] + centres[3]) / 4.0f;
    const Vec3 ground = mid - Vec3{0, radius, 0};

    // The car frame: the forward direction f turned onto +z about the
    // vertical (x' = f.z x - f.x z, z' = f.x x + f.z z).
    const float fx = d.x / dl, fz = d.z / dl;
    const float qc = fz, qs = fx;
    auto to_car = [&](Vec3 v) {
        const Vec3 r = v - ground;
        return Vec3{qc * r.x - qs * r.z, r.y, qs * r.x + qc * r.z};
    };

    Model model;
    model.wheel_radius = radius;
    model.body = std::move(w.body);
    move(model.body, ground, qc, qs);

    std::array<bool, 4> taken{};
    for (size_t i = 0; i < 4; ++i) {
        WheelNode& n = w.wheels[i];
        move(n.spin, ground, qc, qs);
        move(n.fixed, ground, qc, qs);
        const Vec3 c = to_car(centres[i]);

        // Straightening: the direction of the largest plan spread of the
        // spinning vertices is turned onto z.
        float sxx = 0, szz = 0, sxz = 0;
        for (const DrawPart& p : n.spin)
            for (const mesh::Vertex& v : p.mesh.vertices) {
                const float dx = v.pos.x - c.x, dz = v.pos.z - c.z;
                sxx += dx * dx, szz += dz * dz, sxz += dx * dz;
            }
        const float a0 = -0.5f * std::atan2(2 * sxz, sxx - szz);
        float t = std::fmod(a0 + num::kPi, num::kPi);
        if (t < 0) t += num::kPi;
        const float a = t - num::kPi / 2;
        const float ac = std::cos(a), as = std::sin(a);
        move(n.spin, c, ac, as);
        move(n.fixed, c, ac, as);

        const size_t slot = (n.front ? 0 : 2) + (c.x < 0 ? 1 : 0);
        if (taken[slot]) return err(prefix + "two wheels sit on the same corner");
        taken[slot] = true;
        model.wheels[slot] = {std::move(n.spin), std::move(n.fixed), c};
    }

    if (!w.steering.empty()) {
        Box box;
        for (const Vec3& p : w.steering) box.add(p);
        model.eye = to_car(box.centre());
    }
    return model;
}

}  // namespace

std::optional<Axle> wheel_axle(std::string_view name) {
    const std::string n = lower(name);
    if (!n.starts_with("wheel")) return std::nullopt;
    std::string_view rest = std::string_view(n).substr(5);
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '-' || rest[0] == '.' || rest[0] == '_'))
        rest.remove_prefix(1);
    const size_t len = characters(rest);
    if (len >= 5 && rest.starts_with("front")) return Axle::Front;
    if (len < 2) return std::nullopt;
    if (rest.starts_with("fl") || rest.starts_with("fr")) return Axle::Front;
    if (len >= 4 && (rest.starts_with("rear") || rest.starts_with("back"))) return Axle::Rear;
    if (rest.starts_with("rl") || rest.starts_with("rr")) return Axle::Rear;
    return std::nullopt;
}

Result<Model> load(const std::optional<std::filesystem::path>& path) {
    if (!path) {
        auto doc = gltf::import_bytes(std::span<const uint8_t>(builtin::GLB, builtin::GLB_SIZE));
        if (!doc) return err(doc.error());
        return build(kBuiltinLabel, *doc);
    }
    const std::string label = label_of(*path);
    auto doc = gltf::import_file(path->native());
    if (!doc) return err("Could not load car " + label + ": " + doc.error());
    return build(label, *doc);
}

}  // namespace drive::car_model
