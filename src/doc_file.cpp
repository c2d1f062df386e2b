// The project file: record file forms, reading and writing whole documents,
// and the load and save of .vorbell files.
#include "doc.hpp"
#include "regular_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace doc {

using notation::Reader;
using notation::Writer;

// ---------------------------------------------------------------- enums

void put(Writer& w, Verge v) { w.name(name(v)); }
// The written word comes from name(v), and the matching get accepts just the words in its own
// list, so the two spellings have to agree for a saved value to load again.
void put(Writer& w, Barrier v) { w.name(name(v)); }
void put(Writer& w, KerbStyle v) { w.name(name(v)); }
void put(Writer& w, KerbShape v) { w.name(name(v)); }
void put(Writer& w, RoadKind v) { w.name(name(v)); }

// note: the variant lists below are in declaration order, which is also the
// order the unknown-variant message lists them in.
void get(Reader& r, Verge& v) {
    v = Verge(r.variant("Verge", {"Grass", "Gravel", "Sand", "Runoff", "Dirt", "PaintedRed", "PaintedGreen",
                                  "AsphaltGravel", "Astroturf"}));
}
void get(Reader& r, Barrier& v) {
    // The position of the matched word becomes the enum value: "Armco" is at index 2 and turns
    // into Barrier(2). Reordering the enum or this list alone would silently change what existing
    // files mean.
    v = Barrier(r.variant("Barrier", {"None", "Concrete", "Armco", "Tyres", "Fence", "WallAndFence"}));
}
void get(Reader& r, KerbStyle& v) {
    v = KerbStyle(r.variant("KerbStyle", {"RedWhite", "BlueWhite", "YellowBlack", "GreenWhite"}));
}
void get(Reader& r, KerbShape& v) {
    v = KerbShape(r.variant("KerbShape", {"Flat", "Raised", "Sausage", "Baguette"}));
}
// The same index cast as above: "Main" gives 0, "Pit" 1 and "Shortcut" 2.
void get(Reader& r, RoadKind& v) { v = RoadKind(r.variant("RoadKind", {"Main", "Pit", "Shortcut"})); }

// ---------------------------------------------------------------- road style

void put(Writer& w, const Side& v) {
    w.begin_record();
    w.field("verge", v.verge);
    w.field("verge_m", v.verge_m);
    w.field("barrier", v.barrier);
    w.field("asphalt_m", v.asphalt_m);
    w.end_record();
}
void get(Reader& r, Side& v) {
    // Start from the defaults, so a field the text does not mention holds its default rather than
    // whatever the caller's object held before.
    v = Side{};
    // The index handed to the lambda is the field's position in this list, not its place in the
    // text: "barrier" arrives as 2 however the file orders its fields. The list and the cases must
    // therefore change together.
    r.record("Side", {"verge", "verge_m", "barrier", "asphalt_m"}, 0, [&](size_t i) {
        switch (i) {
            // Returning the void call ends the case, so no break is needed and one field can never
            // fall through into the next.
            case 0: return get(r, v.verge);
            case 1: return get(r, v.verge_m);
            case 2: return get(r, v.barrier);
            case 3: return get(r, v.asphalt_m);
        }
    });
}

void put(Writer& w, const Style& v) {
    w.begin_record();
    w.field("left", v.left);
    w.field("right", v.right);
    w.field("kerb", v.kerb);
    w.field("kerb_raised", v.kerb_raised);
    w.field("kerb_shape", v.kerb_shape);
    w.end_record();
}
// Left and right go through the Side reader, which resets each side on its own before filling it.
void get(Reader& r, Style& v) {
    v = Style{};
    r.record("Style", {"left", "right", "kerb", "kerb_raised", "kerb_shape"}, 0, [&](size_t i) {
        switch (i) {
            case 0: return get(r, v.left);
            case 1: return get(r, v.right);
            case 2: return get(r, v.kerb);
            case 3: return get(r, v.kerb_raised);
            case 4: return get(r, v.kerb_shape);
        }
    });
}

void put(Writer& w, const Runoff& v) {
    w.begin_record();
    w.field("surface", v.surface);
    w.field("scale", v.scale);
    w.field("asphalt_m", v.asphalt_m);
    w.end_record();
}
void get(Reader& r, Runoff& v) {
    v = Runoff{};
    // The names here must match those passed to field in the writer above; a name changed on one
    // side only would no longer find its value on load.
    r.record("Runoff", {"surface", "scale", "asphalt_m"}, 0, [&](size_t i) {
        switch (i) {
            case 0: return get(r, v.surface);
            case 1: return get(r, v.scale);
            case 2: return get(r, v.asphalt_m);
        }
    });
}

// ---------------------------------------------------------------- roads

void put(Writer& w, const Paint& v) {
    w.begin_record();
    w.field("edge_lines", v.edge_lines);
    w.field("start_line", v.start_line);
    w.field("grid_boxes", v.grid_boxes);
    w.end_record();
}
void get(Reader& r, Paint& v) {
    v = Paint{};
    r.record("Paint", {"edge_lines", "start_line", "grid_boxes"}, 0, [&](size_t i) {
        switch (i) {
            case 0: return get(r, v.edge_lines);
            case 1: return get(r, v.start_line);
            case 2: return get(r, v.grid_boxes);
        }
    });
}

// `lifts` is never written: it belongs to the as-built document only.
void put(Writer& w, const Profile& v) {
    w.begin_record();
    w.field("kerbs", v.kerbs);
    w.field("verge_m", v.verge_m);
    w.field("wall", v.wall);
    w.field("style", v.style);
    w.field("asphalt", v.asphalt);
    w.field("paint", v.paint);
    w.field("runoff", v.runoff);
    w.field("join_track", v.join_track);
    w.end_record();
}
// A field named `lifts` is unknown here and skipped, so a file cannot fill it.
void get(Reader& r, Profile& v) {
    // The reset also empties lifts in a reused object, and no case below fills it again.
    v = Profile{};
    r.record("Profile", {"kerbs", "verge_m", "wall", "style", "asphalt", "paint", "runoff", "join_track"}, 0,
             [&](size_t i) {
                 switch (i) {
                     case 0: return get(r, v.kerbs);
                     case 1: return get(r, v.verge_m);
                     case 2: return get(r, v.wall);
                     case 3: return get(r, v.style);
                     case 4: return get(r, v.asphalt);
                     case 5: return get(r, v.paint);
                     case 6: return get(r, v.runoff);
                     case 7: return get(r, v.join_track);
                 }
             });
}

void put(Writer& w, const CtrlPt& v) {
    w.begin_record();
    w.field("pos", v.pos);
    w.field("width", v.width);
    w.field("bank_deg", v.bank_deg);
    w.field("style", v.style);
    w.end_record();
}
void get(Reader& r, CtrlPt& v) {
    v = CtrlPt{};
    // Bit i of the mask belongs to name i, counted from the right: 0b0111 marks pos, width and
    // bank_deg and leaves style, bit 3, unmarked. Inserting a name in the middle shifts the mask
    // bits as well as the case numbers.
    r.record("CtrlPt", {"pos", "width", "bank_deg", "style"}, 0b0111, [&](size_t i) {
        switch (i) {
            case 0: return get(r, v.pos);
            case 1: return get(r, v.width);
            case 2: return get(r, v.bank_deg);
            case 3: return get(r, v.style);
        }
    });
}

void put(Writer& w, const Road& v) {
    w.begin_record();
    w.field("kind", v.kind);
    w.field("closed", v.closed);
    w.field("points", v.points);
    w.field("profile", v.profile);
    w.end_record();
}
void get(Reader& r, Road& v) {
    v = Road{};
    // The mask marks kind, closed and points; profile is bit 3 and stays unmarked.
    r.record("Road", {"kind", "closed", "points", "profile"}, 0b0111, [&](size_t i) {
        switch (i) {
            case 0: return get(r, v.kind);
            case 1: return get(r, v.closed);
            case 2: return get(r, v.points);
            case 3: return get(r, v.profile);
        }
    });
}

// ---------------------------------------------------------------- scenery, layouts, bridges

void put(Writer& w, const Trees& v) {
    w.begin_record();
    w.field("per_ha", v.per_ha);
    w.field("seed", v.seed);
    w.field("mix", v.mix);
    w.end_record();
}
void get(Reader& r, Trees& v) {
    v = Trees{};
    r.record("Trees", {"per_ha", "seed", "mix"}, 0, [&](size_t i) {
        switch (i) {
            case 0: return get(r, v.per_ha);
            case 1: return get(r, v.seed);
            case 2: return get(r, v.mix);
        }
    });
}

void put(Writer& w, const Night& v) {
    w.begin_record();
    w.field("every_m", v.every_m);
    w.end_record();
}
void get(Reader& r, Night& v) {
    v = Night{};
    // With a single name in the list the index can only be 0, so it is ignored.
    r.record("Night", {"every_m"}, 0, [&](size_t) { get(r, v.every_m); });
}

void put(Writer& w, const Prop& v) {
    w.begin_record();
    w.field("model", v.model);
    w.field("pos", v.pos);
    w.field("rot", v.rot);
    w.field("scale", v.scale);
    w.field("solid", v.solid);
    w.field("image", v.image);
    w.end_record();
}
void get(Reader& r, Prop& v) {
    v = Prop{};
    // Bits 0 to 4 are marked, model through solid; image is bit 5 and is not.
    r.record("Prop", {"model", "pos", "rot", "scale", "solid", "image"}, 0b011111, [&](size_t i) {
        switch (i) {
            case 0: return get(r, v.model);
            case 1: return get(r, v.pos);
            case 2: return get(r, v.rot);
            case 3: return get(r, v.scale);
            case 4: return get(r, v.solid);
            case 5: return get(r, v.image);
        }
    });
}

void put(Writer& w, const PackedImage& v) {
    // A named empty string gives both branches of the conditional below the same type, so it
    // yields a reference. A temporary in its place would make the expression a new string and copy
    // the whole image on each write.
    static const std::string kEmpty;
    w.begin_record();
    w.field("id", v.id);
    w.field("name", v.name);
    // A null data pointer is written as an empty string. Reading that back gives a pointer to an
    // empty string, not null, so the difference between the two is lost in a round trip.
    w.field("data", v.data ? *v.data : kEmpty);
    w.end_record();
}
void get(Reader& r, PackedImage& v) {
    v = PackedImage{};
    r.record("PackedImage", {"id", "name", "data"}, 0b111, [&](size_t i) {
        switch (i) {
            case 0: return get(r, v.id);
            case 1: return get(r, v.name);
            case 2: {
                // The bytes are read into a local string and then moved into a shared constant
                // one. Copies of the record share that one buffer, and nobody can alter it through
                // them.
                std::string data;
                get(r, data);
                v.data = std::make_shared<const std::string>(std::move(data));
                return;
            }
        }
    });
}

void put(Writer& w, const Layout& v) {
    w.begin_record();
    w.field("name", v.name);
    w.field("shortcuts", v.shortcuts);
    w.field("start_m", v.start_m);
    w.field("pits", v.pits);
    w.field("pit_lane", v.pit_lane);
    w.end_record();
}
void get(Reader& r, Layout& v) {
    v = Layout{};
    r.record("Layout", {"name", "shortcuts", "start_m", "pits", "pit_lane"}, 0, [&](size_t i) {
        switch (i) {
            case 0: return get(r, v.name);
            case 1: return get(r, v.shortcuts);
            case 2: return get(r, v.start_m);
            case 3: return get(r, v.pits);
            case 4: return get(r, v.pit_lane);
        }
    });
}

void put(Writer& w, const Bridge& v) {
    w.begin_record();
    w.field("at", v.at);
    w.field("over", v.over);
    w.field("clearance_m", v.clearance_m);
    w.end_record();
}
void get(Reader& r, Bridge& v) {
    v = Bridge{};
    // Bits 0 and 1 mark at and over; clearance_m is unmarked and otherwise keeps the value set by
    // the reset.
    r.record("Bridge", {"at", "over", "clearance_m"}, 0b011, [&](size_t i) {
        switch (i) {
            case 0: return get(r, v.at);
            case 1: return get(r, v.over);
            case 2: return get(r, v.clearance_m);
        }
    });
}

void put(Writer& w, const Furniture& v) {
    w.begin_record();
    w.field("start_gantry", v.start_gantry);
    w.field("braking_boards", v.braking_boards);
    w.field("corner_signs", v.corner_signs);
    w.field("marshal_posts", v.marshal_posts);
    w.field("pit_wall", v.pit_wall);
    w.field("pit_signs", v.pit_signs);
    w.end_record();
}
void get(Reader& r, Furniture& v) {
    v = Furniture{};
    r.record("Furniture",
             {"start_gantry", "braking_boards", "corner_signs", "marshal_posts", "pit_wall", "pit_signs"}, 0,
             [&](size_t i) {
                 switch (i) {
                     case 0: return get(r, v.start_gantry);
                     case 1: return get(r, v.braking_boards);
                     case 2: return get(r, v.corner_signs);
                     case 3: return get(r, v.marshal_posts);
                     case 4: return get(r, v.pit_wall);
                     case 5: return get(r, v.pit_signs);
                 }
             });
}

// ---------------------------------------------------------------- document records

void put(Writer& w, const Meta& v) {
    w.begin_record();
    w.field("name", v.name);
    w.field("author", v.author);
    w.field("country", v.country);
    w.field("city", v.city);
    w.field("description", v.description);
    w.field("tags", v.tags);
    w.field("version", v.version);
    w.end_record();
}
void get(Reader& r, Meta& v) {
    v = Meta{};
    // The mask marks the first four names, name through city; description, tags and version are
    // unmarked.
    r.record("Meta", {"name", "author", "country", "city", "description", "tags", "version"}, 0b1111,
             [&](size_t i) {
                 switch (i) {
                     case 0: return get(r, v.name);
                     case 1: return get(r, v.author);
                     case 2: return get(r, v.country);
                     case 3: return get(r, v.city);
                     case 4: return get(r, v.description);
                     case 5: return get(r, v.tags);
                     case 6: return get(r, v.version);
                 }
             });
}

void put(Writer& w, const LatLon& v) {
    w.begin_record();
    w.field("lat", v.lat);
    w.field("lon", v.lon);
    w.end_record();
}
void get(Reader& r, LatLon& v) {
    v = LatLon{};
    // Two names mean the index is 0 or 1, so one conditional picks the target in place of a
    // switch.
    r.record("LatLon", {"lat", "lon"}, 0b11, [&](size_t i) { get(r, i == 0 ? v.lat : v.lon); });
}

void put(Writer& w, const TerrainSrc& v) {
    // Whether real is set decides the form: unset writes the bare word Flat, set writes the word
    // Real followed directly by a record of its fields.
    if (!v.real) return w.name("Flat");
    w.name("Real");
    w.begin_record();
    w.field("center", v.real->center);
    w.field("size_m", v.real->size_m);
    w.end_record();
}
void get(Reader& r, TerrainSrc& v) {
    v = TerrainSrc{};
    // Index 0 is Flat, which has no fields to read, and the reset above has already left the value
    // in that state.
    if (r.variant("TerrainSrc", {"Flat", "Real"}) == 0) return;
    TerrainSrc::Real real;
    // The word Real has been consumed by the variant call, so only its fields are read here, into
    // a local that is stored in v once they have been gone through.
    r.variant_fields("Real", {"center", "size_m"}, 0b11, [&](size_t i) {
        if (i == 0) return get(r, real.center);
        get(r, real.size_m);
    });
    v.real = real;
}

namespace {

// Writes an optional shared grid: a null pointer becomes none, and anything else is the pointed-to
// value wrapped in some. The pointer itself is never part of the file, so grids shared between
// documents are written out in full for each.
template <class G>
void put_shared(Writer& w, const std::shared_ptr<const G>& g) {
    if (!g) return w.none();
    w.begin_some();
    put(w, *g);
    w.end_some();
}

// The counterpart of put_shared. It allocates a new object for each value read, so a loaded
// document shares no grid with another one.
template <class G>
void get_shared(Reader& r, std::shared_ptr<const G>& g) {
    // Dropped first, so a none in the text leaves the pointer null even if the caller passed in a
    // filled one.
    g.reset();
    if (!r.begin_option()) return;
    // Built as a non-const G because the reader has to fill it; the move at the end turns it into
    // a pointer to const, after which it can no longer be changed through g.
    auto fresh = std::make_shared<G>();
    get(r, *fresh);
    r.end_some();
    g = std::move(fresh);
}

}  // namespace

// Each name written here also appears in the reader's list below. A new document field needs an
// entry in both, plus a case in the reader's switch.
void put(Writer& w, const Doc& v) {
    w.begin_record();
    w.field("meta", v.meta);
    w.field("roads", v.roads);
    w.field("terrain", v.terrain);
    w.field("pits", v.pits);
    w.field("props", v.props);
    w.field("trees", v.trees);
    // The three shared grids open and close their field by hand, since put_shared has to write the
    // value in between.
    w.begin_field("sculpt");
    put_shared(w, v.sculpt);
    w.end_field();
    w.field("ground", v.ground);
    w.begin_field("paint");
    put_shared(w, v.paint);
    w.end_field();
    w.begin_field("tree_density");
    put_shared(w, v.tree_density);
    w.end_field();
    w.field("furniture", v.furniture);
    w.field("bridges", v.bridges);
    w.field("layouts", v.layouts);
    w.field("images", v.images);
    w.field("auto_billboards", v.auto_billboards);
    w.field("night", v.night);
    w.end_record();
}

// The sixteen names map to cases 0 to 15 in list order: sculpt is the seventh name and so case 6.
// Adding new names at the end leaves the existing case numbers alone.
void get(Reader& r, Doc& v) {
    v = Doc{};
    r.record("Doc",
             {"meta", "roads", "terrain", "pits", "props", "trees", "sculpt", "ground", "paint", "tree_density",
              "furniture", "bridges", "layouts", "images", "auto_billboards", "night"},
             0b11, [&](size_t i) {
                 switch (i) {
                     case 0: return get(r, v.meta);
                     case 1: return get(r, v.roads);
                     case 2: return get(r, v.terrain);
                     case 3: return get(r, v.pits);
                     case 4: return get(r, v.props);
                     case 5: return get(r, v.trees);
                     case 6: return get_shared(r, v.sculpt);
                     case 7: return get(r, v.ground);
                     case 8: return get_shared(r, v.paint);
                     case 9: return get_shared(r, v.tree_density);
                     case 10: return get(r, v.furniture);
                     case 11: return get(r, v.bridges);
                     case 12: return get(r, v.layouts);
                     case 13: return get(r, v.images);
                     case 14: return get(r, v.auto_billboards);
                     case 15: return get(r, v.night);
                 }
             });
}

// ---------------------------------------------------------------- whole files

Result<std::string> serialize(const Doc& d) { return notation::write_text(d); }

// Turns text into a document without checking the grids; load does that afterwards. On a parse
// error the partly filled document is dropped and only the error is returned.
Result<Doc> deserialize(std::string_view text) {
    Doc d;
    Status st = notation::read_text(text, [&](Reader& r) { get(r, d); });
    if (!st) return err(st.error());
    return d;
}

namespace {

// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool valid_utf8(std::string_view s) {
    // Compared as unsigned bytes, since plain char may be signed and a lead byte such as 0xE2
    // would then be negative and fail every range test below.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* e = p + s.size();
    while (p < e) {
        // note: project files are nearly all ASCII; skip it eight bytes at a time.
        while (e - p >= 8) {
            uint64_t w;
            // Copied rather than read through a cast pointer, because p may sit at any address and
            // a cast read would break alignment and aliasing rules.
            std::memcpy(&w, p, 8);
            // The mask picks the top bit of each of the eight bytes, which is clear in ASCII. It
            // is the same for every byte, so the machine's byte order does not matter. On a hit p
            // stays put and the bytes are examined singly below.
            if (w & 0x8080808080808080u) break;
            p += 8;
        }
        // Text whose length is used up exactly by the eight-byte steps, such as 16 ASCII bytes,
        // ends here; reading *p would go past the end.
        if (p == e) break;
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int len;
        uint32_t cp, min;
        // The lead byte sets the sequence length, the payload bits it carries and the smallest
        // value that length may encode. 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could
        // only start overlong forms, and 0xF5 upwards would exceed U+10FFFF, so all of these reach
        // the final else.
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, min = 0x10000;
        else return false;
        // A sequence cut off by the end of the text is refused before its missing bytes are read:
        // E2 82 at the very end has two bytes left where three are needed.
        if (e - p < len) return false;
        for (int k = 1; k < len; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to
            // 0x20AC.
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below its minimum of
        // 0x800; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += len;
    }
    return true;
}

// Takes the code as an argument instead of reading errno, so callers can save it before cleanup
// calls overwrite it.
Error os_error(int code) { return err(std::strerror(code)); }

// Writes the whole text or returns false with errno still set by the failed write, which the
// caller reads at once. A short write is normal: if 4 of 10 bytes are taken, the loop goes on with
// the remaining 6.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        // An interrupted write has stored nothing, so it is repeated; this has to come before the
        // general failure test, which would give up on it.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        text.remove_prefix(size_t(n));
    }
    return true;
}

}  // namespace

// Each step relies on the one before: the size limit is applied while reading, the encoding is
// checked before parsing, and the grids are checked once they exist. Absent grids are null and are
// skipped.
Result<Doc> load(const std::filesystem::path& path) {
    auto text = regular_file::read_text(path, kMaxFileBytes);
    if (!text) return err(text.error());
    if (!valid_utf8(*text)) return err("stream did not contain valid UTF-8");
    auto d = deserialize(*text);
    if (!d) return d;
    // The first damaged grid in this order names the error.
    if (d->sculpt && !d->sculpt->valid()) return err("the sculpt data in this file is damaged");
    if (d->paint && !d->paint->valid()) return err("the ground paint data in this file is damaged");
    if (d->tree_density && !d->tree_density->valid()) return err("the tree density data in this file is damaged");
    return d;
}

// Names the temporary file in the target's own directory, because rename cannot move a file across
// file systems. For "tracks/oval.vorbell" the name starts at 7 and its stem is 4 long, so the
// first 11 characters are kept and the result is "tracks/oval.vorbell.tmp".
std::filesystem::path temp_path(const std::filesystem::path& target) {
    const std::string& s = target.native();
    // The last component, ignoring empty and "." components as a path walk does.
    size_t name_start = 0, name_len = 0;
    bool found = false;
    // Each pass handles the text up to the next slash and restarts just after it. When no slash is
    // left, j is the length, so i moves beyond it and the loop ends.
    for (size_t i = 0; i < s.size();) {
        size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        std::string_view comp(s.data() + i, j - i);
        // The last component to pass wins: "a//b/." yields "b".
        if (!comp.empty() && comp != ".") {
            name_start = i, name_len = comp.size(), found = true;
        }
        i = j + 1;
    }
    std::string_view name(s.data() + name_start, name_len);
    // An empty path, "/" or one ending in ".." has no file name to build on. The target comes back
    // unchanged, and save recognises that case by comparing the two paths.
    if (!found || name == "..") return target;
    // The stem ends at the last "." unless that is the first character or absent.
    size_t dot = name.rfind('.');
    // Only the last extension goes: "oval.v2.vorbell" keeps "oval.v2". A name like ".oval" has its
    // dot at 0 and is kept whole.
    size_t stem_len = (dot == std::string_view::npos || dot == 0) ? name.size() : dot;
    return std::filesystem::path(s.substr(0, name_start + stem_len) + ".vorbell.tmp");
}

// The new contents go to a temporary file, are flushed to disk and then take the target's name in
// one rename. Until that rename the target keeps its old contents, so a failure in any earlier
// step leaves the previous save intact.
Status save(const std::filesystem::path& path, const Doc& d) {
    // Serialized before any file is touched, so a document that cannot be written leaves the disk
    // as it was.
    auto text = serialize(d);
    if (!text) return err(text.error());
    const std::filesystem::path tmp = temp_path(path);
    // note: a leftover file or link at the temporary name is removed and the
    // file created afresh, so nothing planted there is ever written through.
    // The exclusive create refuses whatever could not be removed. When the
    // temporary path is the target itself (no ordinary file name) nothing is
    // removed: the exclusive create then fails instead of clobbering it.
    if (tmp != path) ::unlink(tmp.c_str());
    // O_CREAT with O_EXCL fails if the name exists in any form, including a link. The mode is
    // narrowed by the process umask, and O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    // An incomplete temporary file is useless; drop it on failure.
    auto fail = [&](int code) -> Status {
        ::close(fd);
        ::unlink(tmp.c_str());
        // The code was taken from errno when fail was called, before close and unlink could
        // replace it.
        return os_error(code);
    };
    if (!write_all(fd, *text)) return fail(errno);
    // Flushed before the rename; otherwise a crash could leave the target's name pointing at data
    // that never reached the disk.
    if (::fsync(fd) != 0) return fail(errno);
    // Close can still report a delayed write error. It is handled apart from fail, which would
    // close the same descriptor a second time.
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return os_error(e);
    }
    // note: a failed rename leaves the complete temporary file in place: it
    // holds the user's latest work.
    if (::rename(tmp.c_str(), path.c_str()) != 0) return os_error(errno);
    std::filesystem::path dir = path.parent_path();
    // A bare file name such as "oval.vorbell" has an empty parent, which open would reject; "."
    // names the current directory instead.
    if (dir.empty()) dir = ".";
    // The rename is a change to the directory, so the directory needs its own sync to survive a
    // crash. An error returned from here on does not undo the save: the target already has the new
    // contents.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return os_error(errno);
    int rc = ::fsync(dfd);
    // Copied before close can change it. It means something only when rc is nonzero, which is why
    // rc is tested first.
    int e = errno;
    ::close(dfd);
    // Some file systems cannot sync a directory; the rename itself is done.
    if (rc != 0 && e != EINVAL && e != ENOTSUP) return os_error(e);
    return {};
}

}  // namespace doc
