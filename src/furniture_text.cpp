// Furniture textures: sign text in the built-in 5 × 7 font, bordered boards
// and the start-light panel.
#include "furniture.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <string>

namespace furniture {
namespace {

// Draws sign text and start lights into images held as rows of RGBA pixels, four bytes each. Text
// goes from UTF-8 to code points, and each code point picks a slot in a glyph table built at
// compile time, whose set bits become filled squares clipped to the image. The sign builder joins
// these steps: it makes a bordered board, fits the text to it, draws it centred and derives the
// texture's name from the lower-cased text. The light panel is computed straight from pixel
// distances and shares just the pixel writer. Text drawing needs an image whose pixel buffer
// already has its full size.
constexpr uint32_t kFirst = 48;  // "0"
constexpr size_t kSlots = 38;    // "0" .. "U"

// The font as seven rows of 38 glyph slots (row 0 of every slot, then row 1,
// ...); bit 4 is the leftmost column. Slots without a glyph are zero.
constexpr std::array<std::array<uint8_t, kSlots>, 7> kFont = [] {
    struct Glyph {
        char c;
        uint8_t rows[7];
    };
    constexpr Glyph glyphs[] = {
        {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
        {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
        {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
        {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
        {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
        {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
        {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
        {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    };
    std::array<std::array<uint8_t, kSlots>, 7> t{};
    // The slot is the character code less 48, so 'T' (84) lands in slot 36. A new glyph must lie
    // between "0" and "U", or kSlots has to grow with it.
    for (const Glyph& g : glyphs)
        for (size_t r = 0; r < 7; ++r) t[r][size_t(g.c) - kFirst] = g.rows[r];
    return t;
}();

// The Unicode scalar values of UTF-8 text; a byte that starts no valid
// sequence stands for one U+FFFD, as a lossy decoder reads it.
std::vector<uint32_t> scalars(std::string_view s) {
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t b = uint8_t(s[i]);
        // Length 0 marks a byte that cannot lead a sequence: a stray continuation byte (0x80 to
        // 0xBF) or 0xF8 and above.
        int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // Checked before the continuation bytes are read, so a sequence cut off by the end of the
        // text is not read past it.
        bool ok = len > 0 && i + size_t(len) <= s.size();
        // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29
        // = 0xE9.
        for (int k = 1; ok && k < len; ++k) {
            const uint8_t c = uint8_t(s[i + size_t(k)]);
            ok = (c >> 6) == 0x2;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The smallest value each length may encode. It rejects overlong forms: C0 80 would decode
        // to 0, below the 0x80 that two bytes need.
        static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            out.push_back(cp);
            i += size_t(len);
        } else {
            out.push_back(0xFFFD);
            // Moving on by a single byte lets decoding resume at the next valid lead byte. A
            // three-byte sequence cut to two therefore gives two U+FFFD.
            ++i;
        }
    }
    return out;
}

// Full Unicode lower-casing (root locale); ASCII lower-casing if ICU refuses.
std::string lower(std::string_view s) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &err), ucasemap_close);
    // The size limit keeps both int32_t casts below exact, including the 16 bytes added to the
    // buffer.
    if (U_SUCCESS(err) && s.size() <= size_t(INT32_MAX) / 4) {
        // Lower-casing can lengthen text: U+0130 takes two bytes, but its lower case, "i" with
        // U+0307, takes three. The spare bytes absorb a little of that growth before a second
        // attempt is needed.
        std::string out(s.size() + 16, '\0');
        for (int attempt = 0; attempt < 2; ++attempt) {
            // ICU calls return at once when the error code already holds a failure, so without
            // this reset the retry after an overflow would do nothing.
            err = U_ZERO_ERROR;
            const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), int32_t(out.size()), s.data(),
                                                   int32_t(s.size()), &err);
            if (err == U_BUFFER_OVERFLOW_ERROR && n > 0) {
                out.resize(size_t(n));  // the length it needs; try once more
                continue;
            }
            // After a retry the buffer may fit the text exactly, with no room for a terminator.
            // ICU reports that as a warning, which U_SUCCESS accepts.
            if (U_SUCCESS(err) && n >= 0 && size_t(n) <= out.size()) {
                out.resize(size_t(n));
                return out;
            }
            break;
        }
    }
    std::string out(s);
    // Bytes of 0x80 and above stay as they are, so multi-byte sequences survive this fallback.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Does no bounds check: the caller must keep x and y inside the image. It overwrites the pixel and
// makes it opaque, without blending.
void put(material::Image& img, int64_t x, int64_t y, Rgb c) {
    uint8_t* p = img.px.data() + (size_t(y) * img.width + size_t(x)) * 4;
    p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
}

}  // namespace

// Centres one line of text on (cx, cy), each font dot a square of scale by scale pixels. Parts
// beyond the image are cut off.
void draw_text(material::Image& img, std::string_view text, int32_t cx, int32_t cy, int32_t scale,
               Rgb colour) {
    assert(scale >= 1);
    assert(img.px.size() == size_t(img.width) * img.height * 4);
    const std::vector<uint32_t> chars = scalars(text);
    if (chars.empty()) return;
    // A character takes five columns and a gap of one, with no gap after the last: 6n - 1 columns.
    // "PIT" at scale 10 is 170 pixels wide, so with cx = 128 it starts at x = 43.
    const int64_t n = int64_t(chars.size()), sc = std::max<int64_t>(scale, 1);
    // note: 64-bit, so no text length or scale can overflow the layout.
    int64_t x0 = int64_t(cx) - ((6 * n - 1) * sc) / 2;
    const int64_t y0 = int64_t(cy) - (7 * sc) / 2;
    const int64_t w = img.width, h = img.height;
    for (uint32_t ch : chars) {
        const uint32_t slot = ch - kFirst;  // wraps for codes below "0": blank
        // Because the slot is unsigned, one comparison rejects codes on both sides of the table.
        // The other two tests skip characters wholly left or right of the image.
        if (slot < kSlots && x0 < w && x0 + 5 * sc > 0) {
            for (size_t r = 0; r < 7; ++r) {
                const uint8_t bits = kFont[r][slot];
                for (int64_t col = 0; col < 5; ++col) {
                    if (!(bits & (0x10 >> col))) continue;
                    const int64_t bx = x0 + col * sc, by = y0 + int64_t(r) * sc;
                    // These limits are what keeps put inside the buffer. A dot wholly outside gets
                    // a start at or past its end, and the loops do not run.
                    const int64_t xa = std::max<int64_t>(bx, 0), xb = std::min(bx + sc, w);
                    const int64_t ya = std::max<int64_t>(by, 0), yb = std::min(by + sc, h);
                    for (int64_t y = ya; y < yb; ++y)
                        for (int64_t x = xa; x < xb; ++x) put(img, x, y, colour);
                }
            }
        }
        // Advances for characters without a glyph too, so a space keeps its full cell and the
        // centring stays right.
        x0 += 6 * sc;
    }
}

material::Image bordered(uint32_t width, uint32_t height, uint32_t border, Rgb edge, Rgb fill) {
    material::Image img;
    img.width = width;
    img.height = height;
    // Two rows, a frame row and a body row, copied down the image.
    // note: compared as x + border >= width, so a border wider than the image never wraps.
    std::vector<uint8_t> frame_row(size_t(width) * 4), body_row(size_t(width) * 4);
    for (uint32_t x = 0; x < width; ++x) {
        // With width 256 and border 6, the edge colour covers columns 0 to 5 and 250 to 255.
        const Rgb b = x < border || uint64_t(x) + border >= width ? edge : fill;
        for (size_t k = 0; k < 3; ++k) {
            frame_row[size_t(x) * 4 + k] = edge[k];
            body_row[size_t(x) * 4 + k] = b[k];
        }
        frame_row[size_t(x) * 4 + 3] = body_row[size_t(x) * 4 + 3] = 255;
    }
    img.px.reserve(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        const bool frame = y < border || uint64_t(y) + border >= height;
        const std::vector<uint8_t>& row = frame ? frame_row : body_row;
        img.px.insert(img.px.end(), row.begin(), row.end());
    }
    return img;
}

// Builds a 256 by 128 sign with the text in its middle.
material::TexRef text_tex(std::string_view text) {
    material::Image img = bordered(256, 128, 6, {245, 245, 245}, {20, 70, 160});
    // Counts code points rather than bytes, as draw_text does, so the chosen scale matches the
    // drawn width.
    const int64_t n = int64_t(scalars(text).size());
    // note: an empty text draws nothing; its scale only must not divide by -1.
    int64_t scale = n > 0 ? 204 / (6 * n - 1) : 1;
    // The scale aims at 204 pixels of text. Three characters give 204 / 17 = 12, capped to 10;
    // nine give 204 / 53 = 3; from 35 on the quotient is 0 and is raised to 1.
    scale = std::clamp<int64_t>(scale, 1, 10);
    draw_text(img, text, 128, 64, int32_t(scale), {250, 250, 250});
    // "PIT OUT" becomes "sign_pit_out".
    std::string name = "sign_" + lower(text);
    std::replace(name.begin(), name.end(), ' ', '_');
    return {std::move(name), std::make_shared<const material::Image>(std::move(img)), true};
}

// Paints a row of lamps, one per 64 columns, each centred 32 pixels into its column block and 40
// pixels from the top whatever the image's height.
material::Image lights_tex(uint32_t width, uint32_t height) {
    material::Image img;
    img.width = width;
    img.height = height;
    img.px.resize(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The casts to signed types come before the subtraction, which would otherwise wrap
            // left of and above a lamp's centre.
            const float dx = float(int32_t(x % 64) - 32), dy = float(int64_t(y) - 40);
            const float d = std::sqrt(dx * dx + dy * dy);
            Rgb c{12, 12, 14};
            if (d < 20) {
                // The glow falls off with the square of t: the centre is (255, 200, 160), halfway
                // out it is (255, 95, 70), and near radius 20 it approaches (255, 60, 40). A dark
                // ring follows out to radius 24.
                const float t = 1 - d / 20;
                const float t2 = t * t;
                c = {255, num::sat<uint8_t>(num::clamp(60 + 140 * t2, 0.0f, 255.0f)),
                     num::sat<uint8_t>(num::clamp(40 + 120 * t2, 0.0f, 255.0f))};
            } else if (d < 24) {
                c = {60, 10, 10};
            }
            put(img, x, y, c);
        }
    return img;
}

}  // namespace furniture
