/*
 * Walks exported bytes from front to back through a Cursor and returns the first departure from
 * the expected layout as a text. A read past the end gives zeros and sets a flag that stays set,
 * so the parsers test the flag beside many comparisons and at the end, and a shortened file is not
 * mistaken for one with wrong values. Fields have to be read in file order, even those that are
 * not judged, because the position moves only by reading. read_kn5 hands its embedded textures to
 * check_dds and also returns the names and nodes it has read, for tests to look into.
 */
#pragma once
// An independent reader of exported track files, written from the file
// formats themselves (not from the writers): KN5 models with their embedded
// DDS textures, AI spline files and INI texts. Each check returns an empty
// text when the bytes are sound, else what is wrong.
// note: header-only, since the build gathers tests by name.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace reader {

// Bounds-checked little-endian cursor: a read past the end sets `bad`.
struct Cursor {
    // Held by reference, so the bytes must outlive the cursor.
    const std::vector<uint8_t>& b;
    // Does not pass b.size(), because it moves only after take() has agreed. The subtraction in
    // take() therefore cannot wrap.
    size_t at = 0;
    bool bad = false;

    bool take(size_t n) {
        // Compares with the bytes left instead of adding n to the position, since n may be a huge
        // length read from a damaged file and the sum could overflow. The return sets the flag and
        // yields false in one step.
        if (bad || b.size() - at < n) return !(bad = true);
        return true;
    }
    // Puts the lowest byte first whatever the machine's own order: the bytes 44 44 53 20 give
    // 0x20534444, the DDS magic.
    uint32_t u32() {
        if (!take(4)) return 0;
        const uint32_t v = uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                           uint32_t(b[at + 3]) << 24;
        at += 4;
        return v;
    }
    int32_t i32() { return int32_t(u32()); }
    uint16_t u16() {
        if (!take(2)) return 0;
        const uint16_t v = uint16_t(b[at] | b[at + 1] << 8);
        at += 2;
        return v;
    }
    uint8_t u8() { return take(1) ? b[at++] : 0; }
    float f32() {
        const uint32_t v = u32();
        float f;
        // Copying the bits is the defined way to view an integer as a float; a pointer cast would
        // break the aliasing rules.
        std::memcpy(&f, &v, 4);
        return f;
    }
    std::string str() {
        const uint32_t n = u32();
        // The length is checked against the bytes left before the text is made, so a false length
        // cannot cause a large allocation.
        if (!take(n)) return {};
        std::string s(b.begin() + long(at), b.begin() + long(at + n));
        at += n;
        return s;
    }
    std::vector<uint8_t> bytes(size_t n) {
        if (!take(n)) return {};
        std::vector<uint8_t> out(b.begin() + long(at), b.begin() + long(at + n));
        at += n;
        return out;
    }
    void skip(size_t n) {
        if (take(n)) at += n;
    }
};

// A DDS file: "DDS ", a 124-byte header with DXT1 or DXT5, the full mip
// chain, and exactly the bytes of its levels.
inline std::string check_dds(const std::vector<uint8_t>& b) {
    Cursor c{b};
    if (c.u32() != 0x20534444) return "no DDS magic";
    if (c.u32() != 124) return "header size is not 124";
    const uint32_t flags = c.u32();
    // The file gives the height before the width.
    const uint32_t height = c.u32(), width = c.u32(), linear = c.u32();
    const uint32_t depth = c.u32();
    const uint32_t mips = c.u32();
    for (int k = 0; k < 11; ++k)
        if (c.u32() != 0 && !c.bad) return "reserved header field is not 0";
    if (c.u32() != 32) return "pixel format size is not 32";
    if (c.u32() != 4) return "pixel format is not a four-character code";
    const uint32_t code = c.u32();
    for (int k = 0; k < 5; ++k)
        if (c.u32() != 0 && !c.bad) return "pixel format bit fields are not 0";
    const uint32_t caps = c.u32(), caps2 = c.u32();
    c.skip(12);
    // With the magic the reads so far cover 128 bytes. Flags, sizes and caps are judged only from
    // here on, so a short header is reported as short and not as one with wrong fields.
    if (c.bad) return "header cut short";
    // caps | height | width | pixel format | mip-map count | linear size
    if (flags != 0xA1007) return "header flags are not those of a mip-mapped compressed texture";
    // texture | mip-map | complex
    if (caps != 0x401008 || caps2 != 0) return "caps are not those of a mip-mapped texture";
    if (depth != 0) return "depth is not 0";
    // The four characters are read as a little-endian number, so 'D' is the lowest byte.
    const bool dxt1 = code == 0x31545844, dxt5 = code == 0x35545844;
    if (!dxt1 && !dxt5) return "neither DXT1 nor DXT5";
    if (width == 0 || height == 0 || width > 2048 || height > 2048 || width % 4 || height % 4)
        return "bad size " + std::to_string(width) + "x" + std::to_string(height);
    uint32_t levels = 1;
    // The longer side decides, halving with rounding down to 1: 1024 x 256 needs 11 levels, and 12
    // x 4 needs 4 (12, 6, 3, 1).
    for (uint32_t m = std::max(width, height); m > 1; m >>= 1) ++levels;
    if (mips != levels)
        return "mip count " + std::to_string(mips) + " for " + std::to_string(levels) + " levels";
    const size_t block = dxt1 ? 8 : 16;
    size_t data = 0;
    for (uint32_t k = 0; k < levels; ++k) {
        // The shorter side would shift to 0 before the longer one reaches 1, hence the floor of 1.
        // In DXT1 an 8 x 4 texture has levels of 2, 1, 1 and 1 blocks, which makes 5 * 8 = 40
        // bytes and a file of 168.
        const size_t w = std::max(width >> k, 1u), h = std::max(height >> k, 1u);
        data += ((w + 3) / 4) * ((h + 3) / 4) * block;
    }
    // Whole division is exact here because both sides were found to be multiples of 4.
    if (linear != (width / 4) * (height / 4) * block) return "linear size does not match the top level";
    if (b.size() != 128 + data)
        return "data is " + std::to_string(b.size() - 128) + " bytes, not " + std::to_string(data);
    return "";
}

// The fields filled depend on the kind: `pos` for kind 1, and visibility, material, distances and
// counts for kind 2. The others keep their defaults.
struct Kn5Node {
    uint32_t kind = 0;
    std::string name;
    bool visible = true;
    // An index into Kn5File::materials.
    uint32_t material = 0;
    float lod_in = 0, lod_out = 0;
    size_t vertices = 0, triangles = 0;
    float pos[3]{};  // a dummy's translation
};

// After a failure the lists hold whatever was read up to that point, so `error` has to be looked
// at first. `materials` and `shaders` run side by side, one entry in each per material.
struct Kn5File {
    std::vector<std::string> textures;
    std::vector<std::string> materials;
    std::vector<std::string> shaders;
    std::vector<Kn5Node> nodes;  // the root's children in file order
    std::string root;
    std::string error;  // empty when the file is sound
};

// Reads a KN5 file and checks its structure: header, every texture a sound
// DDS file, every sampler naming a texture, one flat node tree, indices
// within their piece, materials within the list, finite positions and
// normals, bounding spheres holding their vertices, and nothing after the
// last node.
inline Kn5File read_kn5(const std::vector<uint8_t>& b) {
    Kn5File out;
    Cursor c{b};
    // Returns a copy of the result as it stands, with the reason filled in.
    auto fail = [&](std::string why) {
        out.error = why;
        return out;
    };
    // The 14 bytes are the six magic characters and the two numbers read next.
    if (b.size() < 14 || std::string(b.begin(), b.begin() + 6) != "sc6969") return fail("no KN5 magic");
    c.skip(6);
    if (c.u32() != 6 || c.u32() != 0) return fail("not version 6");
    const uint32_t ntex = c.u32();
    // The count comes from the file and may be far too large; testing the flag ends the loop once
    // the bytes run out.
    for (uint32_t i = 0; i < ntex && !c.bad; ++i) {
        if (c.u32() != 1) return fail("texture record does not start with 1");
        out.textures.push_back(c.str());
        const uint32_t size = c.u32();
        const std::string dds = check_dds(c.bytes(size));
        // A texture cut short arrives here as an empty list, which check_dds also rejects. The
        // flag test leaves that case to the later message.
        if (!dds.empty() && !c.bad) return fail(out.textures.back() + ": " + dds);
    }
    const uint32_t nmat = c.u32();
    for (uint32_t i = 0; i < nmat && !c.bad; ++i) {
        out.materials.push_back(c.str());
        out.shaders.push_back(c.str());
        if (c.u8() != 0 && !c.bad) return fail("material's first byte is not 0");
        if (c.u8() > 1) return fail("alpha-test byte is not 0 or 1");
        if (c.u32() != 0 && !c.bad) return fail("material's unnamed field is not 0");
        const uint32_t nprops = c.u32();
        for (uint32_t p = 0; p < nprops && !c.bad; ++p) {
            c.str();
            c.f32();
            // A property is a text, one float and 36 zero bytes. A read past the end also gives 0,
            // so a short file passes through this loop and is caught by the flag.
            for (int z = 0; z < 36; ++z)
                if (c.u8() != 0) return fail("property padding is not zero");
        }
        const uint32_t nsamp = c.u32();
        for (uint32_t s = 0; s < nsamp && !c.bad; ++s) {
            c.str();
            c.u32();
            const std::string tex = c.str();
            // Textures come before materials in the file, so the list is already complete when a
            // sampler is looked up.
            if (!c.bad && std::find(out.textures.begin(), out.textures.end(), tex) == out.textures.end())
                return fail("sampler names a missing texture " + tex);
        }
    }
    if (c.u32() != 1) return fail("root is not a kind-1 node");
    out.root = c.str();
    const uint32_t children = c.u32();
    if (c.u8() != 1 && !c.bad) return fail("root's flag byte is not 1");
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (float v : identity)
        if (c.f32() != v && !c.bad) return fail("root matrix is not the identity");
    for (uint32_t i = 0; i < children && !c.bad; ++i) {
        Kn5Node n;
        n.kind = c.u32();
        n.name = c.str();
        if (c.u32() != 0) return fail(n.name + " has children");
        if (c.u8() != 1 && !c.bad) return fail(n.name + ": flag byte is not 1");
        if (n.kind == 1) {
            float m[16];
            for (float& v : m) v = c.f32();
            // The translation sits in elements 12 to 14, so the fourth column has to be 0, 0, 0,
            // 1.
            if (m[15] != 1 || m[3] != 0 || m[7] != 0 || m[11] != 0)
                return fail(n.name + ": matrix is not affine");
            n.pos[0] = m[12], n.pos[1] = m[13], n.pos[2] = m[14];
        } else if (n.kind == 2) {
            const uint8_t v1 = c.u8(), v2 = c.u8();
            if (c.u8() != 0 && !c.bad) return fail(n.name + ": byte after the visibility is not 0");
            n.visible = v1 == 1;
            const uint32_t nv = c.u32();
            // Indices are stored in 16 bits, which limits how many vertices one piece can address.
            if (nv > 65535) return fail(n.name + ": more than 65535 vertices");
            std::vector<float> pos;
            for (uint32_t v = 0; v < nv && !c.bad; ++v) {
                for (int k = 0; k < 3; ++k) {
                    pos.push_back(c.f32());
                    if (!std::isfinite(pos.back()) && !c.bad)
                        return fail(n.name + ": a vertex is not finite");
                }
                for (int k = 0; k < 3; ++k)
                    if (!std::isfinite(c.f32()) && !c.bad) return fail(n.name + ": a normal is not finite");
                // A vertex takes 44 bytes: position, normal and these last 20, which are passed
                // over without a check.
                c.skip(20);
            }
            const uint32_t ni = c.u32();
            if (ni % 3) return fail(n.name + ": index count not a multiple of 3");
            // An index must be below the vertex count, so a piece without vertices may not have
            // indices either.
            for (uint32_t k = 0; k < ni && !c.bad; ++k)
                if (c.u16() >= nv && !c.bad) return fail(n.name + ": index out of range");
            n.vertices = nv;
            n.triangles = ni / 3;
            n.material = c.u32();
            if (n.material >= nmat) return fail(n.name + ": material out of range");
            if (c.u32() != 0 && !c.bad) return fail(n.name + ": field after the material is not 0");
            n.lod_in = c.f32();
            n.lod_out = c.f32();
            float centre[3];
            for (float& v : centre) v = c.f32();
            const float radius = c.f32();
            // This has to come before the distance tests: with a NaN radius their comparisons
            // would be false and the piece would pass.
            if (!c.bad && !(std::isfinite(radius) && radius >= 0 && std::isfinite(centre[0]) &&
                            std::isfinite(centre[1]) && std::isfinite(centre[2])))
                return fail(n.name + ": the bounding sphere is not finite");
            // The third visibility byte stands after the sphere, so the three can be compared only
            // here.
            const uint8_t v3 = c.u8();
            if (v1 != v2 || v1 != v3 || v1 > 1) return fail(n.name + ": visibility bytes disagree");
            // The sphere is centred on the middle of the vertices' box and
            // reaches the farthest vertex.
            float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
            for (size_t v = 0; v + 2 < pos.size(); v += 3)
                for (int k = 0; k < 3; ++k)
                    lo[k] = std::min(lo[k], pos[v + k]), hi[k] = std::max(hi[k], pos[v + k]);
            float far = 0;
            for (size_t v = 0; v + 2 < pos.size() && !c.bad; v += 3) {
                const float d =
                    std::hypot(pos[v] - centre[0], pos[v + 1] - centre[1], pos[v + 2] - centre[2]);
                // The tolerance has a relative part and a fixed 1 mm: a radius of 100 allows a
                // distance of about 100.011.
                if (d > radius * 1.0001f + 1e-3f)
                    return fail(n.name + ": a vertex lies outside the bounding sphere");
                far = std::max(far, d);
            }
            // An empty piece is left out because its box is still infinite. The tolerance grows
            // with the coordinate, as float error does: 0.5 at 500.
            for (int k = 0; k < 3 && nv > 0 && !c.bad; ++k)
                if (std::abs(centre[k] - (lo[k] + hi[k]) / 2) > 1e-3f * std::max(1.f, std::abs(centre[k])))
                    return fail(n.name + ": the bounding sphere is not centred on the vertices' box");
            // Together with the test in the loop this holds the radius to the farthest vertex from
            // both sides, so an oversized sphere fails as well.
            if (nv > 0 && !c.bad && radius > far * 1.0001f + 1e-3f)
                return fail(n.name + ": the bounding sphere is larger than its vertices need");
        } else {
            // The length of a record follows from its kind, so reading cannot go on past an
            // unknown one.
            return fail("unknown node kind " + std::to_string(n.kind));
        }
        out.nodes.push_back(std::move(n));
    }
    // The loops above merely stop when the bytes run out; here that becomes an error.
    if (c.bad) return fail("cut short");
    if (c.at != b.size()) return fail("bytes after the last node");
    return out;
}

// An AI spline file: header, position records numbered in order with
// growing lengths, the extra block of 18 floats per point, and the point grid
// whose ids all name points; nothing after it. `points` receives n.
inline std::string check_ai(const std::vector<uint8_t>& b, size_t* points = nullptr) {
    Cursor c{b};
    if (c.i32() != 7) return "version is not 7";
    const int32_t n = c.i32();
    if (n < 2) return "fewer than 2 points";
    if ((c.u32() != 0 || c.u32() != 0) && !c.bad) return "header's unnamed fields are not 0";
    float last = 0;
    std::vector<std::array<float, 2>> xz;
    float min_x = INFINITY, max_x = -INFINITY, min_z = INFINITY, max_z = -INFINITY;
    for (int32_t i = 0; i < n && !c.bad; ++i) {
        float p[3];
        for (float& v : p)
            if (!std::isfinite(v = c.f32()) && !c.bad) return "position not finite";
        // The ground-plane positions are kept for the distance checks in the grid.
        xz.push_back({p[0], p[2]});
        min_x = std::min(min_x, p[0]), max_x = std::max(max_x, p[0]);
        min_z = std::min(min_z, p[2]), max_z = std::max(max_z, p[2]);
        const float length = c.f32();
        if (c.i32() != i && !c.bad) return "point id out of order";
        // The first length must be exactly 0. Later ones may repeat but not shrink: 0, 5, 5 passes
        // and 0, 5, 4 fails.
        if ((i == 0 ? length != 0 : length < last) && !c.bad) return "lengths do not grow from 0";
        last = length;
    }
    if (c.i32() != n) return "extra block count differs";
    // The product is taken in size_t, since a large n times 18 would overflow 32 bits.
    for (size_t k = 0; k < size_t(n) * 18 && !c.bad; ++k)
        if (!std::isfinite(c.f32()) && !c.bad) return "an extra value is not finite";
    if (c.i32() != 1) return "grid header does not start with 1";
    // The high corner is stored before the low one.
    const float hx = c.f32(), hy = c.f32(), hz = c.f32(), lx = c.f32(), ly = c.f32(), lz = c.f32();
    // Written as a negation so that a NaN corner fails too.
    if (!(hx > lx && hz > lz) || hy != 0 || ly != 0) return "grid corners wrong";
    // The grid reaches 350 m beyond the points in the ground plane.
    if (std::abs(hx - (max_x + 350)) > 0.01f || std::abs(lx - (min_x - 350)) > 0.01f ||
        std::abs(hz - (max_z + 350)) > 0.01f || std::abs(lz - (min_z - 350)) > 0.01f)
        return "grid corners are not 350 m beyond the points";
    if (c.i32() != 10 || c.f32() != 10.0f) return "grid cell size is not 10";
    const int32_t nx = c.i32();
    // Points 95 m apart in x give a grid 795 m wide and so 79 columns; a part cell is dropped.
    if (nx != int32_t(std::floor((hx - lx) / 10))) return "column count does not fit the corners";
    const int32_t want_nz = int32_t(std::floor((hz - lz) / 10));
    for (int32_t x = 0; x < nx && !c.bad; ++x) {
        // The row count is stored anew for each column and has to be the same in all of them.
        const int32_t nz = c.i32();
        if (nz != want_nz && !c.bad) return "row count does not fit the corners";
        for (int32_t z = 0; z < nz && !c.bad; ++z) {
            const int32_t k = c.i32();
            // A spline of 4 points lists all 4 in each cell, a longer one just 10.
            if (k != std::min<int32_t>(n, 10) && !c.bad) return "a cell does not list min(n, 10) points";
            // Nearest first, from the cell's centre in the ground plane.
            const float cx = lx + (float(x) + 0.5f) * 10, cz = lz + (float(z) + 0.5f) * 10;
            float before = 0;
            for (int32_t j = 0; j < k && !c.bad; ++j) {
                const int32_t id = c.i32();
                if ((id < 0 || id >= n) && !c.bad) return "cell names a missing point";
                // After a short read the id is 0 and would pass the range test, so the loop ends
                // before it is used.
                if (c.bad) break;
                const float d = std::hypot(xz[size_t(id)][0] - cx, xz[size_t(id)][1] - cz);
                // The 1 cm allowance keeps rounding between nearly equal distances from counting
                // as a wrong order.
                if (d < before - 0.01f) return "a cell's points are not nearest first";
                before = d;
            }
        }
    }
    if (c.bad) return "cut short";
    if (c.at != b.size()) return "bytes after the grid";
    // Written on success only; after an error the caller's value is unchanged.
    if (points) *points = size_t(n);
    return "";
}

// Every line of an INI text ends with "\r\n", the last included; no lone
// "\r" or "\n".
inline std::string check_ini(const std::string& s) {
    if (s.empty() || !s.ends_with("\r\n")) return "does not end with CR LF";
    for (size_t i = 0; i < s.size(); ++i) {
        // This test and the next are two halves of one rule: LF needs a CR before it and CR needs
        // an LF after it. An empty line passes, while CR CR LF fails at its first CR.
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return "a line ends with a bare LF";
        if (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n')) return "a bare CR";
    }
    return "";
}

}  // namespace reader
