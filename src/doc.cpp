// The track document: record tables, equality, the fallback layout, version
// texts and the undo history.
#include "doc.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace doc {

namespace {

// The record comparisons further down use these overloads for their vectors, so that a NaN
// component left untouched does not make a document look edited to History::push_if_changed.
bool same(Vec2 a, Vec2 b) { return num::same(a.x, b.x) && num::same(a.z, b.z); }
bool same(Vec3 a, Vec3 b) { return num::same(a.x, b.x) && num::same(a.y, b.y) && num::same(a.z, b.z); }
// Compares components, not rotations: q and -q turn a prop the same way but count as different
// here.
bool same(Quat a, Quat b) {
    return num::same(a.x, b.x) && num::same(a.y, b.y) && num::same(a.z, b.z) && num::same(a.w, b.w);
}

// Grids by content; two absent grids are equal.
// note: with floats equal on identical bits, a grid always equals itself, so
// one shared handle (the usual case for a snapshot) needs no cell scan.
template <class G>
bool same_grid(const std::shared_ptr<const G>& a, const std::shared_ptr<const G>& b) {
    if (a == b) return true;
    // Two null handles already matched on the line above, so exactly one grid is absent here. An
    // absent grid therefore differs from a present one, whatever the present one holds.
    if (!a || !b) return false;
    return *a == *b;
}

}  // namespace

// ---------------------------------------------------------------- enum tables

std::string_view name(Verge v) {
    switch (v) {
        case Verge::Grass: return "Grass";
        case Verge::Gravel: return "Gravel";
        case Verge::Sand: return "Sand";
        case Verge::Runoff: return "Runoff";
        case Verge::Dirt: return "Dirt";
        case Verge::PaintedRed: return "PaintedRed";
        case Verge::PaintedGreen: return "PaintedGreen";
        case Verge::AsphaltGravel: return "AsphaltGravel";
        case Verge::Astroturf: return "Astroturf";
    }
    // Reached only by a value that is none of the enumerators, for example one cast from an
    // integer. With NDEBUG defined the assert vanishes and the caller gets the empty text. The
    // other tables below end the same way.
    assert(false);
    return "";
}

std::string_view label(Verge v) {
    switch (v) {
        case Verge::Grass: return "Grass";
        case Verge::Gravel: return "Gravel trap";
        case Verge::Sand: return "Sand trap";
        case Verge::Runoff: return "Asphalt run-off";
        case Verge::Dirt: return "Dirt";
        case Verge::PaintedRed: return "Painted run-off (red/white)";
        case Verge::PaintedGreen: return "Painted run-off (green)";
        case Verge::AsphaltGravel: return "Asphalt, then gravel";
        case Verge::Astroturf: return "Astroturf";
    }
    assert(false);
    return "";
}

// For Runoff the result is the caller's own view, so it is valid only as long as the characters
// behind `road_asphalt`; the other results are literals that live for the whole program.
std::string_view material(Verge v, std::string_view road_asphalt) {
    switch (v) {
        case Verge::Grass: return "grass";
        case Verge::Gravel: return "gravel";
        case Verge::Sand: return "sand";
        case Verge::Runoff: return road_asphalt;
        case Verge::Dirt: return "dirt";
        case Verge::PaintedRed: return "runoff_red";
        case Verge::PaintedGreen: return "runoff_green";
        case Verge::AsphaltGravel: return "gravel";
        case Verge::Astroturf: return "astroturf";
    }
    assert(false);
    return "";
}

// Several verges share one key, so a key cannot be turned back into a verge: "SAND" comes from
// Gravel, Sand and AsphaltGravel alike.
std::string_view surface(Verge v) {
    switch (v) {
        case Verge::Grass: return "GRASS";
        case Verge::Gravel: return "SAND";
        case Verge::Sand: return "SAND";
        case Verge::Runoff: return "ROAD";
        case Verge::Dirt: return "GRASS";
        case Verge::PaintedRed: return "ROAD";
        case Verge::PaintedGreen: return "ROAD";
        case Verge::AsphaltGravel: return "SAND";
        case Verge::Astroturf: return "ROAD";
    }
    assert(false);
    return "";
}

std::string_view name(Barrier b) {
    switch (b) {
        case Barrier::None: return "None";
        case Barrier::Concrete: return "Concrete";
        case Barrier::Armco: return "Armco";
        case Barrier::Tyres: return "Tyres";
        case Barrier::Fence: return "Fence";
        case Barrier::WallAndFence: return "WallAndFence";
    }
    assert(false);
    return "";
}

std::string_view label(Barrier b) {
    switch (b) {
        case Barrier::None: return "No barrier";
        case Barrier::Concrete: return "Concrete wall";
        case Barrier::Armco: return "Armco";
        case Barrier::Tyres: return "Tyre wall";
        case Barrier::Fence: return "Catch fence";
        case Barrier::WallAndFence: return "Wall + catch fence";
    }
    assert(false);
    return "";
}

float footprint_m(Barrier b) {
    switch (b) {
        case Barrier::None: return 0.0f;
        case Barrier::Concrete: return 0.3f;
        case Barrier::Armco: return 0.35f;
        case Barrier::Tyres: return 1.25f;
        case Barrier::Fence: return 0.15f;
        // The same room as the Concrete wall alone; the fence's 0.15 is not added on top.
        case Barrier::WallAndFence: return 0.3f;
    }
    assert(false);
    return 0.0f;
}

std::string_view name(KerbStyle k) {
    switch (k) {
        case KerbStyle::RedWhite: return "RedWhite";
        case KerbStyle::BlueWhite: return "BlueWhite";
        case KerbStyle::YellowBlack: return "YellowBlack";
        case KerbStyle::GreenWhite: return "GreenWhite";
    }
    assert(false);
    return "";
}

std::string_view label(KerbStyle k) {
    switch (k) {
        case KerbStyle::RedWhite: return "Red/white kerbs";
        case KerbStyle::BlueWhite: return "Blue/white kerbs";
        case KerbStyle::YellowBlack: return "Yellow/black kerbs";
        case KerbStyle::GreenWhite: return "Green/white kerbs";
    }
    assert(false);
    return "";
}

std::string_view texture(KerbStyle k) {
    switch (k) {
        case KerbStyle::RedWhite: return "kerb_red";
        case KerbStyle::BlueWhite: return "kerb_blue";
        case KerbStyle::YellowBlack: return "kerb_yellow";
        case KerbStyle::GreenWhite: return "kerb_green";
    }
    assert(false);
    return "";
}

std::string_view name(KerbShape k) {
    switch (k) {
        case KerbShape::Flat: return "Flat";
        case KerbShape::Raised: return "Raised";
        case KerbShape::Sausage: return "Sausage";
        case KerbShape::Baguette: return "Baguette";
    }
    assert(false);
    return "";
}

std::string_view label(KerbShape k) {
    switch (k) {
        case KerbShape::Flat: return "Flat";
        case KerbShape::Raised: return "Raised";
        case KerbShape::Sausage: return "Flat + sausage";
        case KerbShape::Baguette: return "Flat + baguette";
    }
    assert(false);
    return "";
}

std::string_view name(RoadKind k) {
    switch (k) {
        case RoadKind::Main: return "Main";
        case RoadKind::Pit: return "Pit";
        case RoadKind::Shortcut: return "Shortcut";
    }
    assert(false);
    return "";
}

// ---------------------------------------------------------------- equality

bool Side::operator==(const Side& o) const {
    // The asphalt band counts for every verge, so two Grass sides that differ only in asphalt_m
    // are unequal and such an edit still gets its undo step.
    return verge == o.verge && num::same(verge_m, o.verge_m) && barrier == o.barrier &&
           num::same(asphalt_m, o.asphalt_m);
}

bool Runoff::operator==(const Runoff& o) const {
    return surface == o.surface && num::same(scale, o.scale) && num::same(asphalt_m, o.asphalt_m);
}

bool Profile::operator==(const Profile& o) const {
    // Lifts take part as well, so a built document whose roads carry lifts is not equal to the
    // edited one it came from. The road-wide verge_m and wall are compared even while a style is
    // present.
    return kerbs == o.kerbs && num::same(verge_m, o.verge_m) && wall == o.wall && style == o.style &&
           asphalt == o.asphalt && paint == o.paint && runoff == o.runoff && join_track == o.join_track &&
           lifts == o.lifts;
}

bool CtrlPt::operator==(const CtrlPt& o) const {
    return same(pos, o.pos) && num::same(width, o.width) && num::same(bank_deg, o.bank_deg) && style == o.style;
}

bool Trees::operator==(const Trees& o) const {
    // The mix is compared element by element because the array's own == would use plain float
    // comparison, under which a NaN differs from itself.
    return num::same(per_ha, o.per_ha) && seed == o.seed && num::same(mix[0], o.mix[0]) &&
           num::same(mix[1], o.mix[1]) && num::same(mix[2], o.mix[2]);
}

bool Night::operator==(const Night& o) const { return num::same(every_m, o.every_m); }

bool Prop::operator==(const Prop& o) const {
    return model == o.model && same(pos, o.pos) && same(rot, o.rot) && same(scale, o.scale) && solid == o.solid &&
           image == o.image;
}

bool PackedImage::operator==(const PackedImage& o) const {
    if (id != o.id || name != o.name) return false;
    // Also covers two null handles.
    if (data == o.data) return true;  // one shared text
    static const std::string kEmpty;
    // A null handle equals a present but empty text. Both branches of each conditional are lvalues
    // of the same const type, so the texts, which can be large, are compared without being copied.
    return (data ? *data : kEmpty) == (o.data ? *o.data : kEmpty);
}

bool Layout::operator==(const Layout& o) const {
    return name == o.name && shortcuts == o.shortcuts && num::same(start_m, o.start_m) && pits == o.pits &&
           pit_lane == o.pit_lane;
}

bool Bridge::operator==(const Bridge& o) const {
    return same(at, o.at) && same(over, o.over) && num::same(clearance_m, o.clearance_m);
}

bool LatLon::operator==(const LatLon& o) const { return num::same(lat, o.lat) && num::same(lon, o.lon); }

bool TerrainSrc::Real::operator==(const Real& o) const {
    return center == o.center && num::same(size_m, o.size_m);
}

bool Doc::operator==(const Doc& o) const {
    // A field added to Doc has to be added here too: push_if_changed relies on this comparison,
    // and an edit to a field it skips would leave no undo step.
    return meta == o.meta && roads == o.roads && terrain == o.terrain && pits == o.pits && props == o.props &&
           trees == o.trees && same_grid(sculpt, o.sculpt) && ground == o.ground && same_grid(paint, o.paint) &&
           same_grid(tree_density, o.tree_density) && furniture == o.furniture && bridges == o.bridges &&
           layouts == o.layouts && images == o.images && auto_billboards == o.auto_billboards && night == o.night;
}

// ---------------------------------------------------------------- document

std::string default_version() { return "1.0"; }

Layout Doc::layout(uint64_t index) const {
    if (index < layouts.size()) return layouts[index];
    Layout fallback;
    // Only the pit count comes from the document; the rest are Layout's member defaults. With two
    // layouts, index 2 and above lands here, and so does index 0 of a document without layouts.
    fallback.pits = pits;
    return fallback;
}

namespace {

// Decodes the code point that starts at s[i] (length in *len), or -1 for a
// byte that does not start a well-formed sequence.
int32_t decode_at(std::string_view s, size_t i, size_t* len) {
    // char may be signed; without the cast, bytes from 0x80 up would be negative and fail the
    // range and shift tests below.
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3 and
    // 11110xxx 4. Anything else, such as a continuation byte, gives 0 and is refused, as is a
    // sequence cut off by the end of the text.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return -1;
    int32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
        auto d = static_cast<unsigned char>(s[i + k]);
        if ((d >> 6) != 0x2) return -1;
        // Each continuation byte adds six bits. For E2 80 83, cp goes 0x2, 0x80, 0x2003, which is
        // an em space. `*len` is written only after the whole sequence has passed, so callers must
        // not use it after a -1.
        cp = (cp << 6) | (d & 0x3F);
    }
    *len = n;
    return cp;
}

// The Unicode White_Space property.
bool white_space(int32_t cp) {
    return (cp >= 0x9 && cp <= 0xD) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// An optional "+", then ASCII digits only, at most 4294967295.
std::optional<uint64_t> parse_u32(std::string_view s) {
    // One sign only: "++5" fails at the second plus, and a lone "+" fails as empty.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + uint64_t(c - '0');
        // Checking after each digit keeps v small enough that the next multiplication by ten
        // cannot overflow 64 bits, however long the text is. The 64-bit result also lets
        // bump_version add 1 to 4294967295 without wrapping.
        if (v > 4294967295u) return std::nullopt;
    }
    return v;
}

}  // namespace

std::string road_label(const std::vector<Road>& roads, size_t index) {
    if (index >= roads.size()) return "Main road";
    switch (roads[index].kind) {
        case RoadKind::Main:
            return "Main road";
        case RoadKind::Pit:
            return "Pit lane";
        case RoadKind::Shortcut:
            break;
    }
    // Counts the shortcuts before this road, not all roads. In the order Main, Shortcut, Pit,
    // Shortcut, index 3 finds one before it and becomes "Shortcut 2". Pit lanes are not numbered,
    // so several of them share one label.
    const auto before = std::count_if(roads.begin(), roads.begin() + std::ptrdiff_t(index),
                                      [](const Road& r) { return r.kind == RoadKind::Shortcut; });
    return "Shortcut " + std::to_string(before + 1);
}

// Returns a view into the caller's text, so the result must not outlive it.
std::string_view trim(std::string_view s) {
    size_t len = 0;
    while (!s.empty()) {
        int32_t cp = decode_at(s, 0, &len);
        if (cp < 0 || !white_space(cp)) break;
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        // Step back to the start of the last code point (at most 4 bytes).
        size_t i = s.size() - 1;
        while (i > 0 && s.size() - i < 4 && (static_cast<unsigned char>(s[i]) >> 6) == 0x2) --i;
        int32_t cp = decode_at(s, i, &len);
        // The decoded sequence has to end exactly at the end of the text. For a space followed by
        // a stray byte 0x80, the step back reaches the space, whose length 1 falls short of the 2
        // bytes left; without this test the stray byte would be removed in its place.
        if (cp < 0 || i + len != s.size() || !white_space(cp)) break;
        s.remove_suffix(len);
    }
    return s;
}

std::string bump_version(std::string_view version) {
    std::string_view t = trim(version);
    if (size_t dot = t.rfind('.'); dot != std::string_view::npos) {
        // Only the part after the last dot is raised: "1.2.9" keeps "1.2." and gives "1.2.10".
        // Leading zeros are lost, so "1.09" also becomes "1.10". A part that is no number, or one
        // above 4294967295, falls through to the suffix below.
        if (auto n = parse_u32(t.substr(dot + 1))) return std::string(t.substr(0, dot + 1)) + std::to_string(*n + 1);
    }
    if (t.empty()) return "1.0";
    // Succeeds only for text without a dot, since parse_u32 refuses one: "7" gives "8", while
    // "2.beta" goes on to become "2.beta.1", and "2.beta.2" the time after.
    if (auto n = parse_u32(t)) return std::to_string(*n + 1);
    return std::string(t) + ".1";
}

// ---------------------------------------------------------------- undo

void History::push(Doc snapshot) {
    // The redo documents follow from a state that this new edit replaces, so they can no longer be
    // reinstated in sequence.
    redo_stack.clear();
    undo_stack.push_back(std::move(snapshot));
    // One push adds one entry, so removing one is enough. undo and redo need no such check: each
    // moves one place from one stack to the other, which leaves their total unchanged.
    if (undo_stack.size() > kLimit) undo_stack.erase(undo_stack.begin());
}

void History::push_if_changed(Doc before, const Doc& current) {
    if (before == current) return;
    push(std::move(before));
}

// `current` is taken by value and is dropped when there is nothing to undo, so a caller that moves
// its document in loses it in that case. With A and B on the undo stack and C current, B is
// returned, A stays and C goes onto redo.
std::optional<Doc> History::undo(Doc current) {
    if (undo_stack.empty()) return std::nullopt;
    Doc back = std::move(undo_stack.back());
    undo_stack.pop_back();
    redo_stack.push_back(std::move(current));
    return back;
}

std::optional<Doc> History::redo(Doc current) {
    if (redo_stack.empty()) return std::nullopt;
    Doc next = std::move(redo_stack.back());
    redo_stack.pop_back();
    // Goes straight onto the undo stack rather than through push, which would clear the remaining
    // redo steps.
    undo_stack.push_back(std::move(current));
    return next;
}

}  // namespace doc
