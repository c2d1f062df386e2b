#pragma once
// The road style editor's rules without any widget: where an edited style
// goes, the style shown for a road or a control point, and the kerb shape
// the editor shows for the document's pair of kerb fields.
#include "doc.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace app {

// Which style of the selected road the editor edits: the road's own (the
// profile's `style`) or the override on one control point.
struct StyleAt {
    enum class Kind : uint8_t { Road, Point };
    Kind kind = Kind::Road;
    size_t point = 0;  // control point index, for Kind::Point only

    static constexpr StyleAt road() { return {}; }
    static constexpr StyleAt at_point(size_t i) { return {Kind::Point, i}; }
    bool operator==(const StyleAt&) const = default;
};

// The road's own style: the profile's style when present, else the one made
// from its verge width and wall switch (grass verges, concrete walls when
// the wall is on, 3 m asphalt bands, red/white flat kerbs), as the road
// geometry builds a road without a style.
doc::Style own_style(const doc::Profile& profile);

// The style in force at control point `i`: the road's own style replaced by
// every override on points 0 ..= i. An `i` past the end walks all points.
doc::Style style_in_force(const doc::Road& road, size_t i);

// The kerb shape the editor shows: `kerb_shape`, except a Flat shape with
// `kerb_raised` on shows as Raised.
doc::KerbShape shown_shape(const doc::Style& s);
// Picks `shape` in the kerb shape list: a shape other than the shown one
// becomes `kerb_shape` with `kerb_raised` off; the shown one changes nothing.
void pick_shape(doc::Style& s, doc::KerbShape shape);

// The combo box lists, in enum order.
inline constexpr std::array<doc::Verge, 9> kVerges = {
    doc::Verge::Grass,        doc::Verge::Gravel,        doc::Verge::Sand,
    doc::Verge::Runoff,       doc::Verge::Dirt,          doc::Verge::PaintedRed,
    doc::Verge::PaintedGreen, doc::Verge::AsphaltGravel, doc::Verge::Astroturf};
inline constexpr std::array<doc::Barrier, 6> kBarriers = {doc::Barrier::None,  doc::Barrier::Concrete,
                                                          doc::Barrier::Armco, doc::Barrier::Tyres,
                                                          doc::Barrier::Fence, doc::Barrier::WallAndFence};
inline constexpr std::array<doc::KerbStyle, 4> kKerbStyles = {
    doc::KerbStyle::RedWhite, doc::KerbStyle::BlueWhite, doc::KerbStyle::YellowBlack,
    doc::KerbStyle::GreenWhite};
inline constexpr std::array<doc::KerbShape, 4> kKerbShapes = {
    doc::KerbShape::Flat, doc::KerbShape::Raised, doc::KerbShape::Sausage, doc::KerbShape::Baguette};

}  // namespace app

template <>
struct std::hash<app::StyleAt> {
    size_t operator()(const app::StyleAt& at) const noexcept {
        return at.kind == app::StyleAt::Kind::Road ? 0 : std::hash<size_t>{}(at.point) * 2 + 1;
    }
};
