// The project notation: the pretty writer, the shortest float digits and the
// tolerant reader with its positioned messages.
#include "notation.hpp"

#include <unicode/uchar.h>

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

namespace notation {

namespace {

constexpr const char* kNestingMessage = "Exceeded the nesting limit of the project notation";

// Decodes one UTF-8 character at p (p < e). Returns its length, or 0 when the
// bytes there are not well-formed UTF-8 (overlong forms and surrogates included).
int decode_utf8(const char* p, const char* e, uint32_t& cp) {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    size_t avail = static_cast<size_t>(e - p);
    unsigned char c = s[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    int len;
    uint32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (avail < static_cast<size_t>(len)) return 0;
    for (int i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

[[maybe_unused]] void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_xid_start(uint32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_XID_START);
}

bool is_xid_continue(uint32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_XID_CONTINUE);
}

// Characters written as \u{...}: grapheme extenders (but the two half-width
// sound marks) and the invisible or unassigned categories other than the space.
bool needs_unicode_escape(uint32_t cp) {
    if (cp == 0xFF9E || cp == 0xFF9F) return false;
    auto c = static_cast<UChar32>(cp);
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return cp != 0x20;
        default:
            return false;
    }
}

void append_unicode_escape(std::string& out, uint32_t cp) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
    out += "\\u{";
    out.append(buf, r.ptr);
    out += '}';
}

// Lays out the shortest scientific digits of `to_chars` positionally.
// `sci` is "[-]d[.ddd]e[+-]xx".
size_t layout_positional(const char* sci, size_t n, char* out) {
    char* o = out;
    const char* p = sci;
    const char* end = sci + n;
    if (*p == '-') *o++ = *p++;
    char digits[40];
    int nd = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') digits[nd++] = *p;
        ++p;
    }
    int exp = 0;
    if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, exp);
    int k = exp + 1;  // digits before the decimal point
    if (k <= 0) {
        *o++ = '0';
        *o++ = '.';
        for (int i = 0; i < -k; ++i) *o++ = '0';
        std::memcpy(o, digits, static_cast<size_t>(nd));
        o += nd;
    } else if (k >= nd) {
        std::memcpy(o, digits, static_cast<size_t>(nd));
        o += nd;
        for (int i = nd; i < k; ++i) *o++ = '0';
        *o++ = '.';
        *o++ = '0';
    } else {
        std::memcpy(o, digits, static_cast<size_t>(k));
        o += k;
        *o++ = '.';
        std::memcpy(o, digits + k, static_cast<size_t>(nd - k));
        o += nd - k;
    }
    return static_cast<size_t>(o - out);
}

// Writes the notation form of a float into `out` (at least 400 bytes) and
// returns its length.
template <class F>
size_t format_float(F v, char* out) {
    if (std::isnan(v)) {
        if (std::signbit(v)) {
            std::memcpy(out, "-NaN", 4);
            return 4;
        }
        std::memcpy(out, "NaN", 3);
        return 3;
    }
    if (std::isinf(v)) {
        if (v < 0) {
            std::memcpy(out, "-inf", 4);
            return 4;
        }
        std::memcpy(out, "inf", 3);
        return 3;
    }
    char sci[48];
    // note: the shortest scientific digits, not chars_format::fixed, which
    // prints large values with all the digits of their exact binary value.
    auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    return layout_positional(sci, static_cast<size_t>(r.ptr - sci), out);
}

constexpr std::string_view kReservedNames[] = {"true", "false", "Some",   "None",   "inf",
                                               "NaN",  "inff32", "inff64", "NaNf32", "NaNf64"};

bool needs_raw_prefix(std::string_view name) {
    for (auto w : kReservedNames)
        if (name == w) return true;
    if (name.empty()) return true;
    const char* p = name.data();
    const char* e = p + name.size();
    bool first = true;
    while (p < e) {
        uint32_t cp;
        int len = decode_utf8(p, e, cp);
        if (len == 0) return true;
        if (first ? !(cp == '_' || is_xid_start(cp)) : !is_xid_continue(cp)) return true;
        first = false;
        p += len;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- writing

std::string format_f32(float v) {
    char buf[400];
    return std::string(buf, format_float(v, buf));
}

std::string format_f64(double v) {
    char buf[400];
    return std::string(buf, format_float(v, buf));
}

void Writer::indent() { out_.append(static_cast<size_t>(level_) * 4, ' '); }

bool Writer::spend() {
    if (depth_ >= budget_) failed_ = true;
    ++depth_;
    return !failed_;
}

void Writer::give_back() { --depth_; }

void Writer::begin_record() {
    out_ += "(\n";
    ++level_;
}

void Writer::begin_field(std::string_view field_name) {
    indent();
    name(field_name);
    out_ += ": ";
    spend();
}

void Writer::end_field() {
    give_back();
    out_ += ",\n";
}

void Writer::end_record() {
    --level_;
    indent();
    out_ += ')';
}

void Writer::begin_list(size_t count) {
    if (count == 0) {
        out_ += '[';
        return;
    }
    out_ += "[\n";
    ++level_;
}

void Writer::begin_element() {
    indent();
    spend();
}

void Writer::end_element() {
    give_back();
    out_ += ",\n";
}

void Writer::end_list() {
    // note: an empty list left its "[" last; any element ends with a line break.
    if (!out_.empty() && out_.back() == '[') {
        out_ += ']';
        return;
    }
    --level_;
    indent();
    out_ += ']';
}

void Writer::begin_tuple() { out_ += '('; }

void Writer::begin_tuple_element() {
    if (!out_.empty() && out_.back() != '(') out_ += ", ";
    spend();
}

void Writer::end_tuple_element() { give_back(); }

void Writer::end_tuple() { out_ += ')'; }

void Writer::none() { out_ += "None"; }

void Writer::begin_some() {
    out_ += "Some(";
    spend();
}

void Writer::end_some() {
    give_back();
    out_ += ')';
}

void Writer::name(std::string_view n) {
    if (needs_raw_prefix(n)) out_ += "r#";
    out_ += n;
}

void Writer::boolean(bool v) { out_ += v ? "true" : "false"; }

void Writer::integer(uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::f32(float v) {
    char buf[400];
    out_.append(buf, format_float(v, buf));
}

void Writer::f64(double v) {
    char buf[400];
    out_.append(buf, format_float(v, buf));
}

void Writer::text(std::string_view utf8) {
    out_ += '"';
    const char* p = utf8.data();
    const char* e = p + utf8.size();
    while (p < e) {
        // Plain printable ASCII runs are copied at once.
        const char* run = p;
        while (p < e && static_cast<unsigned char>(*p) >= 0x20 && static_cast<unsigned char>(*p) < 0x7F && *p != '"' &&
               *p != '\\' && *p != '\'')
            ++p;
        out_.append(run, p);
        if (p >= e) break;
        uint32_t cp;
        int len = decode_utf8(p, e, cp);
        if (len == 0) {
            // note: not UTF-8; written as the replacement character so that the
            // file stays readable.
            out_ += "\xEF\xBF\xBD";
            ++p;
            continue;
        }
        switch (cp) {
            case 0: out_ += "\\0"; break;
            case '\t': out_ += "\\t"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\\': out_ += "\\\\"; break;
            case '"': out_ += "\\\""; break;
            case '\'': out_ += "\\'"; break;
            default:
                if (needs_unicode_escape(cp))
                    append_unicode_escape(out_, cp);
                else
                    out_.append(p, static_cast<size_t>(len));
        }
        p += len;
    }
    out_ += '"';
}

Result<std::string> Writer::finish() && {
    if (failed_) return err(kNestingMessage);
    return std::move(out_);
}

void put(Writer& w, bool v) { w.boolean(v); }
void put(Writer& w, uint8_t v) { w.integer(v); }
void put(Writer& w, uint32_t v) { w.integer(v); }
void put(Writer& w, uint64_t v) { w.integer(v); }
void put(Writer& w, float v) { w.f32(v); }
void put(Writer& w, double v) { w.f64(v); }
void put(Writer& w, const std::string& v) { w.text(v); }

void put(Writer& w, Vec2 v) {
    w.begin_tuple();
    w.tuple_element(v.x);
    w.tuple_element(v.z);
    w.end_tuple();
}

void put(Writer& w, Vec3 v) {
    w.begin_tuple();
    w.tuple_element(v.x);
    w.tuple_element(v.y);
    w.tuple_element(v.z);
    w.end_tuple();
}

void put(Writer& w, Quat v) {
    w.begin_tuple();
    w.tuple_element(v.x);
    w.tuple_element(v.y);
    w.tuple_element(v.z);
    w.tuple_element(v.w);
    w.end_tuple();
}

}  // namespace notation
