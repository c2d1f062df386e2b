// Model generator: builds the eight embedded low-poly prop models as binary
// glTF 2.0 (GLB) files and writes them as byte arrays into one C++ source,
// which the build compiles into the core library. Every model is one scene
// with one node carrying one mesh of one to four triangle primitives
// (positions, normals, first UV set, 16-bit indices), each with an opaque
// material coloured by its base-colour factor; the billboard's banner alone
// has a base-colour texture (a PNG drawn here). Models are authored at an
// eighth of their size: the library scales them up by 8.
//
// Usage: gen_models OUT.cpp [GLB_DIR]   (GLB_DIR also receives the .glb files)
#include "image_codec.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct V3 {
    float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(V3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
float dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 unit(V3 a) {
    return a * (1.0f / std::sqrt(dot(a, a)));
}

// One primitive's geometry, full size (metres, y up, front +z).
struct Geo {
    std::vector<V3> pos, nrm;
    std::vector<float> uv;  // two per vertex
    std::vector<uint16_t> idx;

    // A flat polygon (convex, counter-clockwise seen from its front), fanned;
    // UVs are metres along two axes of its plane over `tile`.
    void poly(const std::vector<V3>& p, float tile = 2.0f) {
        const V3 n = unit(cross(p[1] - p[0], p[2] - p[0]));
        const V3 a = unit(p[1] - p[0]), b = cross(n, a);
        const uint16_t base = uint16_t(pos.size());
        for (const V3& q : p) {
            pos.push_back(q);
            nrm.push_back(n);
            uv.push_back(dot(q, a) / tile);
            uv.push_back(-dot(q, b) / tile);
        }
        for (size_t i = 1; i + 1 < p.size(); ++i)
            idx.insert(idx.end(), {base, uint16_t(base + i), uint16_t(base + i + 1)});
    }
    void quad(V3 a, V3 b, V3 c, V3 d) { poly({a, b, c, d}); }
    // An axis-aligned box with outward faces.
    void box(V3 lo, V3 hi) {
        const float x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
        quad({x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1});  // +x
        quad({x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0});  // -x
        quad({x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0});  // +y
        quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1});  // -y
        quad({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1});  // +z
        quad({x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0});  // -z
    }
    // A frustum about the y axis with `sides` flat sides from radius r0 at
    // y0 to r1 at y1 (r1 = 0: a cone), with its caps.
    void frustum(V3 at, int sides, float r0, float y0, float r1, float y1) {
        std::vector<V3> lo, hi;
        for (int i = 0; i < sides; ++i) {
            const float t = 6.2831853f * float(i) / float(sides);
            const float c = std::cos(t), s = std::sin(t);
            lo.push_back(at + V3{c * r0, y0, -s * r0});
            hi.push_back(at + V3{c * r1, y1, -s * r1});
        }
        for (int i = 0; i < sides; ++i) {
            const int j = (i + 1) % sides;
            if (r1 > 0)
                quad(lo[i], lo[j], hi[j], hi[i]);
            else
                poly({lo[i], lo[j], hi[i]});
        }
        poly(std::vector<V3>(lo.rbegin(), lo.rend()));
        if (r1 > 0) poly(hi);
    }
    // A flat polygon that is star-shaped about its centroid (counter-
    // clockwise seen from `n`), fanned from the centroid.
    void star(const std::vector<V3>& p, V3 n, float tile = 2.0f) {
        V3 c{};
        for (const V3& q : p) c = c + q * (1.0f / float(p.size()));
        const V3 a = unit(p[0] - c), b = cross(n, a);
        const uint16_t base = uint16_t(pos.size());
        for (const V3& q : p) {
            pos.push_back(q);
            nrm.push_back(n);
            uv.push_back(dot(q, a) / tile);
            uv.push_back(-dot(q, b) / tile);
        }
        pos.push_back(c);
        nrm.push_back(n);
        uv.push_back(dot(c, a) / tile);
        uv.push_back(-dot(c, b) / tile);
        const uint16_t mid = uint16_t(base + p.size());
        for (size_t i = 0; i < p.size(); ++i)
            idx.insert(idx.end(), {mid, uint16_t(base + i), uint16_t(base + (i + 1) % p.size())});
    }
    // A profile in the (z, y) plane (star-shaped about its centroid,
    // counter-clockwise seen from +x) extruded along x from x0 to x1.
    void extrude(const std::vector<std::pair<float, float>>& zy, float x0, float x1) {
        std::vector<V3> left, right;
        for (auto [z, y] : zy) left.push_back({x0, y, z}), right.push_back({x1, y, z});
        for (size_t i = 0; i < zy.size(); ++i) {
            const size_t j = (i + 1) % zy.size();
            quad(left[i], left[j], right[j], right[i]);
        }
        star(right, {1, 0, 0});
        star(std::vector<V3>(left.rbegin(), left.rend()), {-1, 0, 0});
    }
};

struct Material {
    std::string name;
    float rgba[4];
    bool textured = false;
};

struct Prim {
    Geo geo;
    size_t material = 0;
};

struct ModelDef {
    std::string key, node;
    std::vector<Material> materials;
    std::vector<Prim> prims;
    std::vector<uint8_t> png;  // the textured material's image
};

const Material kRed{"red", {0.78f, 0.08f, 0.07f, 1}};
const Material kGrey{"grey", {0.56f, 0.56f, 0.55f, 1}};
const Material kWhite{"_defaultMat", {0.8f, 0.8f, 0.8f, 1}};
const Material kRoad{"road", {0.18f, 0.18f, 0.2f, 1}};
const Material kBark{"bark", {0.36f, 0.23f, 0.12f, 1}};
const Material kGrass{"grass", {0.22f, 0.46f, 0.16f, 1}};
const Material kPylon{"pylon", {1.0f, 0.38f, 0.04f, 1}};
const Material kBanner{"banner", {1, 1, 1, 1}, true};

ModelDef tent() {
    ModelDef m{"zindle/tent", "Tent", {kRed, kGrey}, {}, {}};
    Geo roof, legs;
    const float h = 1.6f, e = 2.2f;
    const V3 apex{0, 3.0f, 0};
    const V3 c[4] = {{-h, e, h}, {h, e, h}, {h, e, -h}, {-h, e, -h}};
    for (int i = 0; i < 4; ++i) {
        const V3 a = c[i], b = c[(i + 1) % 4];
        roof.poly({a, b, apex});
        roof.quad(a - V3{0, 0.25f, 0}, b - V3{0, 0.25f, 0}, b, a);  // valance
    }
    for (float x : {-1.5f, 1.5f})
        for (float z : {-1.5f, 1.5f}) legs.box({x - 0.03f, 0, z - 0.03f}, {x + 0.03f, e, z + 0.03f});
    m.prims = {{roof, 0}, {legs, 1}};
    return m;
}

ModelDef pylon() {
    ModelDef m{"zindle/pylon", "Cone", {kPylon}, {}, {}};
    Geo g;
    g.box({-0.19f, 0, -0.19f}, {0.19f, 0.03f, 0.19f});
    g.frustum({0, 0, 0}, 12, 0.15f, 0.03f, 0.025f, 0.7f);
    m.prims = {{g, 0}};
    return m;
}

ModelDef grand_stand() {
    ModelDef m{"zindle/grandStand", "GrandStand", {kGrey, kWhite, kRed, kRoad}, {}, {}};
    Geo steps, seats, roof, floor;
    const float half = 5.0f;
    for (int i = 0; i < 5; ++i) {
        const float y = 0.45f * float(i + 1), z = -0.85f * float(i);
        steps.box({-half, 0, z - 0.85f}, {half, y, z});
        seats.box({-half + 0.3f, y, z - 0.6f}, {half - 0.3f, y + 0.4f, z - 0.3f});
    }
    steps.box({-half, 0, -4.55f}, {half, 4.4f, -4.25f});  // back wall
    roof.box({-half - 0.3f, 4.4f, -4.7f}, {half + 0.3f, 4.6f, 0.6f});
    for (float x : {-half, half}) roof.box({x - 0.1f, 2.25f, 0.3f}, {x + 0.1f, 4.4f, 0.5f});
    floor.box({-half - 0.5f, 0, 0}, {half + 0.5f, 0.05f, 1.5f});
    m.prims = {{steps, 0}, {seats, 1}, {roof, 2}, {floor, 3}};
    return m;
}

std::vector<uint8_t> banner_png() {
    // A blue banner with a white frame, a band of yellow chevrons and a red dot.
    const uint32_t w = 256, h = 64;
    codec::Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t c[4] = {18, 52, 140, 255};
            const bool frame = x < 4 || y < 4 || x >= w - 4 || y >= h - 4;
            const bool chevron =
                y > 20 && y < 44 && ((x + (y > 32 ? y - 32 : 32 - y)) / 8) % 3 == 0 && x > 64;
            const int dx = int(x) - 36, dy = int(y) - 32;
            if (frame)
                c[0] = c[1] = c[2] = 245;
            else if (dx * dx + dy * dy < 18 * 18)
                c[0] = 220, c[1] = 30, c[2] = 30;
            else if (chevron)
                c[0] = 250, c[1] = 205, c[2] = 20;
            std::memcpy(&img.px[(size_t(y) * w + x) * 4], c, 4);
        }
    return codec::encode_png(img);
}

ModelDef billboard() {
    ModelDef m{"zindle/billboard", "Billboard", {kBark, kRoad, kBanner, kGrey}, {}, banner_png()};
    Geo posts, frame, face, back;
    for (float x : {-1.6f, 1.6f}) posts.box({x - 0.08f, 0, -0.18f}, {x + 0.08f, 2.0f, -0.02f});
    frame.box({-2.1f, 0.9f, -0.02f}, {2.1f, 1.0f, 0.06f});
    frame.box({-2.1f, 2.0f, -0.02f}, {2.1f, 2.1f, 0.06f});
    frame.box({-2.1f, 1.0f, -0.02f}, {-2.0f, 2.0f, 0.06f});
    frame.box({2.0f, 1.0f, -0.02f}, {2.1f, 2.0f, 0.06f});
    // The banner maps its whole image once, reading left to right from the front.
    face.pos = {{-2.0f, 1.0f, 0.03f}, {2.0f, 1.0f, 0.03f}, {2.0f, 2.0f, 0.03f}, {-2.0f, 2.0f, 0.03f}};
    face.nrm.assign(4, {0, 0, 1});
    face.uv = {0, 1, 1, 1, 1, 0, 0, 0};
    face.idx = {0, 1, 2, 0, 2, 3};
    back.box({-2.0f, 1.0f, -0.02f}, {2.0f, 2.0f, 0.02f});
    m.prims = {{posts, 0}, {frame, 1}, {face, 2}, {back, 3}};
    return m;
}

ModelDef barrier_red() {
    ModelDef m{"zindle/barrierRed", "BarrierRed", {kRed}, {}, {}};
    Geo g;
    // A safety barrier's profile: wide foot, sloping face, narrow top.
    g.extrude({{-0.3f, 0},
               {-0.3f, 0.08f},
               {-0.1f, 0.25f},
               {-0.08f, 0.8f},
               {0.08f, 0.8f},
               {0.1f, 0.25f},
               {0.3f, 0.08f},
               {0.3f, 0}},
              -1.0f, 1.0f);
    m.prims = {{g, 0}};
    return m;
}

ModelDef barrier_wall() {
    ModelDef m{"zindle/barrierWall", "BarrierWall", {kGrey, kRed}, {}, {}};
    Geo wall, stripe;
    wall.box({-1.5f, 0, -0.15f}, {1.5f, 0.9f, 0.15f});
    stripe.box({-1.5f, 0.9f, -0.15f}, {1.5f, 1.0f, 0.15f});
    for (float x : {-1.0f, 0.0f, 1.0f}) stripe.box({x - 0.25f, 0.3f, 0.15f}, {x + 0.25f, 0.6f, 0.17f});
    m.prims = {{wall, 0}, {stripe, 1}};
    return m;
}

ModelDef tree(bool large) {
    ModelDef m{large ? "zindle/treeLarge" : "zindle/treeSmall",
               large ? "TreeLarge" : "TreeSmall",
               {kGrass, kBark},
               {},
               {}};
    Geo crown, trunk;
    const float k = large ? 2.6f : 1.0f;
    trunk.frustum({0, 0, 0}, 6, 0.12f * k, 0, 0.09f * k, 1.4f * k);
    crown.frustum({0, 0, 0}, 8, 0.9f * k, 0.9f * k, 0, 2.6f * k);
    crown.frustum({0, 0, 0}, 8, 0.65f * k, 1.9f * k, 0, 3.3f * k);
    m.prims = {{crown, 0}, {trunk, 1}};
    return m;
}

// ---------------------------------------------------------------- GLB writer

std::string num(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", double(v));
    return buf;
}

struct Bin {
    std::vector<uint8_t> bytes;
    std::string views, accessors;
    int nviews = 0, naccessors = 0;

    int view(const void* data, size_t size, int target) {
        while (bytes.size() % 4) bytes.push_back(0);
        const size_t at = bytes.size();
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(data),
                     static_cast<const uint8_t*>(data) + size);
        views += std::string(nviews ? "," : "") + "{\"buffer\":0,\"byteOffset\":" + std::to_string(at) +
                 ",\"byteLength\":" + std::to_string(size) +
                 (target ? ",\"target\":" + std::to_string(target) : std::string()) + "}";
        return nviews++;
    }
    int accessor(int view, int component, size_t count, const char* type, const std::string& extra = "") {
        accessors += std::string(naccessors ? "," : "") + "{\"bufferView\":" + std::to_string(view) +
                     ",\"componentType\":" + std::to_string(component) +
                     ",\"count\":" + std::to_string(count) + ",\"type\":\"" + type + "\"" + extra + "}";
        return naccessors++;
    }
};

std::vector<uint8_t> glb(const ModelDef& m) {
    constexpr float kShrink = 1.0f / 8.0f;
    Bin bin;
    std::string prims;
    for (size_t p = 0; p < m.prims.size(); ++p) {
        const Geo& g = m.prims[p].geo;
        std::vector<float> pos;
        V3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
        for (const V3& q : g.pos) {
            const V3 s = q * kShrink;
            pos.insert(pos.end(), {s.x, s.y, s.z});
            lo = {std::fmin(lo.x, s.x), std::fmin(lo.y, s.y), std::fmin(lo.z, s.z)};
            hi = {std::fmax(hi.x, s.x), std::fmax(hi.y, s.y), std::fmax(hi.z, s.z)};
        }
        std::vector<float> nrm;
        for (const V3& n : g.nrm) nrm.insert(nrm.end(), {n.x, n.y, n.z});
        const size_t n = g.pos.size();
        const int pa = bin.accessor(bin.view(pos.data(), pos.size() * 4, 34962), 5126, n, "VEC3",
                                    ",\"min\":[" + num(lo.x) + "," + num(lo.y) + "," + num(lo.z) +
                                        "],\"max\":[" + num(hi.x) + "," + num(hi.y) + "," + num(hi.z) + "]");
        const int na = bin.accessor(bin.view(nrm.data(), nrm.size() * 4, 34962), 5126, n, "VEC3");
        const int ua = bin.accessor(bin.view(g.uv.data(), g.uv.size() * 4, 34962), 5126, n, "VEC2");
        const int ia =
            bin.accessor(bin.view(g.idx.data(), g.idx.size() * 2, 34963), 5123, g.idx.size(), "SCALAR");
        prims += std::string(p ? "," : "") + "{\"attributes\":{\"POSITION\":" + std::to_string(pa) +
                 ",\"NORMAL\":" + std::to_string(na) + ",\"TEXCOORD_0\":" + std::to_string(ua) +
                 "},\"indices\":" + std::to_string(ia) +
                 ",\"material\":" + std::to_string(m.prims[p].material) + ",\"mode\":4}";
    }
    std::string materials;
    for (size_t i = 0; i < m.materials.size(); ++i) {
        const Material& mat = m.materials[i];
        materials += std::string(i ? "," : "") + "{\"name\":\"" + mat.name + "\",\"pbrMetallicRoughness\":{" +
                     "\"baseColorFactor\":[" + num(mat.rgba[0]) + "," + num(mat.rgba[1]) + "," +
                     num(mat.rgba[2]) + "," + num(mat.rgba[3]) + "]," +
                     (mat.textured ? "\"baseColorTexture\":{\"index\":0}," : "") +
                     "\"metallicFactor\":0,\"roughnessFactor\":0.9}}";
    }
    std::string json =
        "{\"asset\":{\"version\":\"2.0\",\"generator\":\"vorbell gen_models\"},\"scene\":0,"
        "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"name\":\"" +
        m.node + "\",\"mesh\":0}],\"meshes\":[{\"name\":\"" + m.node + "\",\"primitives\":[" + prims +
        "]}],\"materials\":[" + materials + "]";
    if (!m.png.empty()) {
        const int v = bin.view(m.png.data(), m.png.size(), 0);
        json += ",\"images\":[{\"bufferView\":" + std::to_string(v) +
                ",\"mimeType\":\"image/png\"}],\"samplers\":[{\"magFilter\":9729,\"minFilter\":9987}],"
                "\"textures\":[{\"sampler\":0,\"source\":0}]";
    }
    while (bin.bytes.size() % 4) bin.bytes.push_back(0);
    json += ",\"accessors\":[" + bin.accessors + "],\"bufferViews\":[" + bin.views +
            "],\"buffers\":[{\"byteLength\":" + std::to_string(bin.bytes.size()) + "}]}";
    while (json.size() % 4) json += ' ';

    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    u32(2);
    u32(uint32_t(12 + 8 + json.size() + 8 + bin.bytes.size()));
    u32(uint32_t(json.size()));
    out.insert(out.end(), {'J', 'S', 'O', 'N'});
    out.insert(out.end(), json.begin(), json.end());
    u32(uint32_t(bin.bytes.size()));
    out.insert(out.end(), {'B', 'I', 'N', 0});
    out.insert(out.end(), bin.bytes.begin(), bin.bytes.end());
    return out;
}

bool write(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: gen_models OUT.cpp [GLB_DIR]\n");
        return 2;
    }
    const std::vector<ModelDef> models = {tent(),        pylon(),        grand_stand(), billboard(),
                                          barrier_red(), barrier_wall(), tree(false),   tree(true)};
    std::string src =
        "// Generated by tools/gen_models.cpp at build time: the embedded prop models. Do not edit.\n"
        "#include <cstddef>\n#include <cstdint>\n\nnamespace props::embedded {\n\n"
        "struct Entry {\n    const char* key;\n    const uint8_t* data;\n    size_t size;\n};\n\nnamespace "
        "{\n";
    std::string table;
    for (size_t i = 0; i < models.size(); ++i) {
        const std::vector<uint8_t> bytes = glb(models[i]);
        if (argc == 3) {
            const std::string name = models[i].key.substr(models[i].key.find('/') + 1);
            if (!write(std::string(argv[2]) + "/" + name + ".glb", std::string(bytes.begin(), bytes.end()))) {
                std::fprintf(stderr, "gen_models: cannot write %s.glb\n", name.c_str());
                return 1;
            }
        }
        src += "alignas(4) const uint8_t model" + std::to_string(i) + "[" + std::to_string(bytes.size()) +
               "] = {";
        for (size_t k = 0; k < bytes.size(); ++k) {
            if (k % 24 == 0) src += "\n   ";
            src += " " + std::to_string(bytes[k]) + ",";
        }
        src += "\n};\n";
        table += "    {\"" + models[i].key + "\", model" + std::to_string(i) + ", sizeof model" +
                 std::to_string(i) + "},\n";
    }
    src += "}  // namespace\n\nextern const Entry ENTRIES[8];\nconst Entry ENTRIES[8] = {\n" + table +
           "};\n\n}  // namespace props::embedded\n";
    if (!write(argv[1], src)) {
        std::fprintf(stderr, "gen_models: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
