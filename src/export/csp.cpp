// The shader-extension configuration: material uses, prop lights, INI text.
#include "export/csp.hpp"

#include "numtext.hpp"

#include <cassert>
#include <utility>

namespace export_::csp {

// The tests run as one chain, so a call files a name in at most one set, but calls with different
// surfaces can put the same name in several. A "ROAD" mesh whose kind is "paint" fails the first
// test and, since it has a surface, the paint test too; only the lamp glass test can still take
// it.
void MatUse::note(std::string_view name, std::optional<std::string_view> surface, std::string_view kind,
                  std::string_view texture) {
    std::set<std::string>* into = nullptr;
    // An absent surface compares unequal to every text, so these comparisons need no check for a
    // value first.
    if (surface == "ROAD" && (kind.empty() || kind == "road" || kind == "verge"))
        into = &road;
    else if (surface == "KERB")
        into = &kerb;
    else if (surface == "GRASS")
        into = &grass;
    else if (!surface && kind == "paint")
        into = &paint;
    else if (texture == "lamp_glass")
        into = &lamp_glass;
    if (into) into->emplace(name);
}

namespace {

// A prop's rotation as matrix columns.
struct Rotation {
    Vec3 c0, c1, c2;
    // Sums the columns weighted by the vector's parts: c0, c1 and c2 are where the x, y and z axes
    // end up.
    Vec3 operator()(Vec3 v) const { return c0 * v.x + c1 * v.y + c2 * v.z; }
};

// note: the same matrix the placed prop meshes are turned with, so the
// lights sit exactly where the lamp heads are drawn.
Rotation rotation(Quat q) {
    // The formula holds for a unit quaternion only, and nothing here normalises `q`. A quarter
    // turn about y (y = w = 0.7071) gives yy = wy = 1, so c0 is (0, 0, -1) and c2 is (1, 0, 0).
    const float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
    const float xx = q.x * x2, xy = q.x * y2, xz = q.x * z2, yy = q.y * y2, yz = q.y * z2, zz = q.z * z2;
    const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
    return {{1 - (yy + zz), xy + wz, xz - wy},
            {xy - wz, 1 - (xx + zz), yz + wx},
            {xz + wy, yz - wx, 1 - (xx + yy)}};
}

using Pairs = std::vector<std::pair<std::string_view, std::string>>;

// "\r\n[name]\r\n" and "key = value\r\n" per pair with a value; nothing
// when no pair has one.
void section(std::string& out, std::string_view name, const Pairs& pairs) {
    // The heading goes out before the pairs, so whether one has a value must be known first.
    bool any = false;
    for (const auto& [key, value] : pairs) any = any || !value.empty();
    if (!any) return;
    out += "\r\n[";
    out += name;
    out += "]\r\n";
    for (const auto& [key, value] : pairs) {
        if (value.empty()) continue;
        out += key;
        out += " = ";
        out += value;
        out += "\r\n";
    }
}

// "{:.3}, {:.3}, {:.3}"
std::string triple(Vec3 v) {
    std::string s;
    numtext::append_fixed(s, v.x, 3);
    s += ", ";
    numtext::append_fixed(s, v.y, 3);
    s += ", ";
    numtext::append_fixed(s, v.z, 3);
    return s;
}

}  // namespace

std::vector<PlacedLight> placed_lights(const std::vector<doc::Prop>& props) {
    std::vector<PlacedLight> out;
    for (const doc::Prop& p : props) {
        const auto defs = props::lights(p.model);
        if (defs.empty()) continue;
        const Rotation r = rotation(p.rot);
        for (const props::LightDef& d : defs) {
            // Scale applies along the prop's own axes, so it comes before the rotation. With scale
            // 2, that quarter turn and the prop at (10, 0, 5), a light at (1, 3, 0) becomes (2, 6,
            // 0), then (0, 6, -2), then (10, 6, 3).
            const Vec3 scaled{d.pos.x * p.scale.x, d.pos.y * p.scale.y, d.pos.z * p.scale.z};
            // `&d` is kept after `defs` goes out of scope, so the definitions must live in storage
            // that outlasts the returned lights.
            out.push_back({r(scaled) + p.pos, num::normalize_or_zero(r(d.dir)), &d});
        }
    }
    return out;
}

std::string list(const std::set<std::string>& set) {
    std::string s;
    for (const std::string& name : set) {
        if (!s.empty()) s += ", ";
        s += name;
    }
    return s;
}

std::string ext_config(const MatUse& uses, const std::vector<PlacedLight>& lights) {
    std::string out =
        "; Written by vorbell. Material names match the track's kn5 files.\r\n\r\n[INCLUDE]\r\n"
        "INCLUDE = common/conditions.ini\r\n";
    // Without this test, road materials alone would still produce the section, through the
    // occluding key.
    if (!uses.grass.empty())
        section(out, "GRASS_FX",
                {{"GRASS_MATERIALS", list(uses.grass)}, {"OCCLUDING_MATERIALS", list(uses.road)}});
    // A set union, so a material used on both road and kerb is listed once.
    std::set<std::string> soaking = uses.road;
    soaking.insert(uses.kerb.begin(), uses.kerb.end());
    section(out, "RAIN_FX",
            {{"PUDDLES_MATERIALS", list(uses.road)},
             {"SOAKING_MATERIALS", list(soaking)},
             {"SMOOTH_MATERIALS", list(uses.kerb)},
             {"ROUGH_MATERIALS", list(uses.grass)},
             {"LINES_MATERIALS", list(uses.paint)}});
    for (size_t i = 0; i < lights.size(); ++i) {
        const PlacedLight& l = lights[i];
        assert(l.def);
        const props::LightDef& def = *l.def;
        std::string colour;
        for (float c : {def.colour[0], def.colour[1], def.colour[2], def.intensity}) {
            if (!colour.empty()) colour += ", ";
            numtext::append_plain(colour, c);
        }
        // Several values are fixed texts, so each light gets its section and the numbers run from
        // 0 without gaps, in the order of `lights`.
        section(out, "LIGHT_" + std::to_string(i),
                {{"POSITION", triple(l.pos)},
                 {"DIRECTION", triple(l.dir)},
                 {"COLOR", std::move(colour)},
                 {"RANGE", numtext::plain(def.range_m)},
                 {"RANGE_GRADIENT_OFFSET", "0.2"},
                 {"SPOT", numtext::plain(def.spot_deg)},
                 {"SPOT_SHARPNESS", "0.3"},
                 {"FADE_AT", "600"},
                 {"FADE_SMOOTH", "100"},
                 {"CONDITION", "NIGHT_SMOOTH"}});
    }
    // The fixed values below would keep the section alive with no material named, so `section`
    // can't drop it by itself as it does for the rain keys.
    if (!uses.lamp_glass.empty())
        section(out, "MATERIAL_ADJUSTMENT_0",
                {{"MATERIALS", list(uses.lamp_glass)},
                 {"CONDITION", "NIGHT_SMOOTH"},
                 {"KEY_0", "ksEmissive"},
                 {"VALUE_0", "255, 236, 200, 0.6"}});
    return out;
}

}  // namespace export_::csp
