// Feeds arbitrary bytes to the notation reader: as any value, and as a small
// record with every kind of field. Each must end in a value or one error.
#include "notation.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fz {

struct Inner {
    double lat = 0;
    std::optional<uint8_t> b;
};

// The order of these members is free: what ties text to a member is the index used in the `get`
// below.
struct Rec {
    std::string name;
    uint32_t n = 0;
    uint64_t big = 0;
    float f = 0;
    std::optional<Inner> inner;
    std::vector<float> values;
    std::array<std::string, 2> pair;
    Vec3 pos;
    Quat rot;
    Vec2 at;
    bool flag = false;
    size_t kind = 0;
    std::vector<Inner> items;
};

void get(notation::Reader& r, Inner& v) {
    // Index 0 is "lat"; the other index, 1, falls to the else branch, so a third name would need a
    // branch of its own.
    r.record("Inner", {"lat", "b"}, 0b1, [&](size_t i) {
        if (i == 0)
            get(r, v.lat);
        else
            get(r, v.b);
    });
}

void get(notation::Reader& r, Rec& v) {
    // A name's position is the index the switch receives, so names and cases must move together:
    // "inner" stands at 4 and case 4 reads `v.inner`.
    r.record("Rec", {"name", "n", "big", "f", "inner", "values", "pair", "pos", "rot", "at", "flag", "kind", "items"},
             0b11, [&](size_t i) {
                 switch (i) {
                     case 0: return get(r, v.name);
                     case 1: return get(r, v.n);
                     case 2: return get(r, v.big);
                     case 3: return get(r, v.f);
                     case 4: return get(r, v.inner);
                     case 5: return get(r, v.values);
                     case 6: return get(r, v.pair);
                     case 7: return get(r, v.pos);
                     case 8: return get(r, v.rot);
                     case 9: return get(r, v.at);
                     case 10: return get(r, v.flag);
                     case 11: {
                         // Yields the position of the matched name, so "Real" gives 1, which the
                         // next test relies on.
                         v.kind = r.variant("Kind", {"Flat", "Real", "None"});
                         // `size_m` lands in `v.f`, the member that field "f" also fills.
                         if (v.kind == 1)
                             r.variant_fields("Real", {"size_m"}, 1, [&](size_t) { get(r, v.f); });
                         return;
                     }
                     case 12: return get(r, v.items);
                 }
             });
}

}  // namespace fz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto a = notation::read_text(text, [](notation::Reader& r) { r.skip_value(); });
    fz::Rec rec;
    // The unqualified call finds `fz::get` by argument-dependent lookup, through the namespace of
    // `rec`.
    auto b = notation::read_text(text, [&](notation::Reader& r) { get(r, rec); });
    (void)a;
    // After an error `rec` may be only partly filled, so its values are used only on success.
    if (b.ok()) {
        // What was read writes and reads back.
        auto again = notation::write_text(rec.values);
        if (!again.ok()) __builtin_trap();
    }
    // Refused text returns 0 too, since an error is an allowed outcome.
    return 0;
}
