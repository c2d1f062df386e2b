#pragma once
// The shader-extension configuration of an export: the material names that
// take part in the extension's grass, rain and lamp-glass effects, and the
// night lights of the placed props, written as one INI text.
#include "doc.hpp"
#include "num.hpp"
#include "props.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace export_::csp {

// KN5 material names by use, each set sorted by bytes. Every model under
// construction notes its meshes' materials in one; finished models merge
// theirs set by set into the export's.
struct MatUse {
    std::set<std::string> road;        // physics surface ROAD on a road, verge or unnamed node
    std::set<std::string> kerb;        // surface KERB
    std::set<std::string> grass;       // surface GRASS
    std::set<std::string> paint;       // painted markings: no surface, node kind "paint"
    std::set<std::string> lamp_glass;  // diffuse texture "lamp_glass"

    // Files material `name` into the first set whose rule holds, in the order
    // above; a material none fits is not noted. `surface` is the physics
    // surface key, `kind` the node kind, `texture` the diffuse texture's name
    // (empty for a multilayer material). Byte comparisons.
    void note(std::string_view name, std::optional<std::string_view> surface, std::string_view kind,
              std::string_view texture);

    bool operator==(const MatUse&) const = default;
};

// One light of a placed prop, in world space.
struct PlacedLight {
    Vec3 pos{};                            // metres
    Vec3 dir{};                            // unit
    const props::LightDef* def = nullptr;  // the kind's light it comes from; never null in a placed light
};

// The lights of the props in document order, each kind's lights in table
// order ("gen/lamp" and "gen/floodlight" have lights): positions through the
// prop's scale, rotation and translation, directions rotated only.
std::vector<PlacedLight> placed_lights(const std::vector<doc::Prop>& props);

// The set's names joined with ", "; empty for an empty set.
std::string list(const std::set<std::string>& set);

// The configuration text: the header, "GRASS_FX" (when grass is used),
// "RAIN_FX", one "LIGHT_{}" per light and "MATERIAL_ADJUSTMENT_0" for lamp
// glass; keys with empty values and sections without keys are left out.
// Every line ends with "\r\n". The text begins with "; Written by vorbell.".
std::string ext_config(const MatUse& uses, const std::vector<PlacedLight>& lights);

}  // namespace export_::csp
