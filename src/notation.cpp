// The project notation: the pretty writer, the shortest float digits and the
// tolerant reader with its positioned messages.
#include "notation.hpp"

#include "numtext.hpp"

#include <unicode/uchar.h>

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

namespace notation {

namespace {

// Writes values as an indented, parenthesised text and reads that text back into typed values. The
// writer half appends to one string while counting nesting levels, and a passed limit surfaces in
// finish(). The reader half moves a cursor through Reader::Impl; tokens are consumed as steps, and
// a failure prints the span from the step's start to the cursor, so the order of skipping white
// space and reading decides the positions in messages. begin_text has to come before the values,
// since it reports broken UTF-8 and switches extensions on, and end_text refuses leftovers. Both
// halves share the UTF-8 decoder and the nesting message.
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
    // The lead byte gives the length. C0 and C1 could start nothing but overlong forms and F5
    // upward would pass 0x10FFFF, so both fall to the last branch. Example: E2 82 AC starts as
    // 0x2, becomes 0x82 and then 0x20AC.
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
    // min catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below 0x800.
    // ED A0 80 decodes to the surrogate 0xD800 and is refused as well. On a 0 return cp may be
    // unset or half built, so callers must test the length before using it.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void append_utf8(std::string& out, uint32_t cp) {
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

// ASCII is answered without asking ICU. The underscore does not count as a start here, so callers
// that accept a leading underscore test for it themselves.
bool is_xid_start(uint32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_XID_START);
}

// Unlike the start test this accepts digits and the underscore. The reader also uses it to find
// where a word ends.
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
            // The plain space is itself a space separator, so it has to be let through here; a
            // no-break space, 0xA0, is in the same category and is escaped.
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

// Writes the notation form of a float into `out` (numtext::kMaxF32 bytes for
// a float, kMaxF64 for a double) and returns its length.
template <class F>
size_t format_float(F v, char* out) {
    // NaN compares false with everything, so its sign comes from signbit. No terminating zero is
    // written in these branches; callers must use the returned length.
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
    return numtext::shortest(v, out, numtext::Whole::PointZero);
}

// These words would pass as plain names, yet skip_value tries them as values first. Writing a name
// spelled like one of them with r# keeps the two apart.
constexpr std::string_view kReservedNames[] = {"true", "false", "Some",   "None",   "inf",
                                               "NaN",  "inff32", "inff64", "NaNf32", "NaNf64"};

// Decides whether a name can stand bare, using the same start and continue tests as the reader's
// name(). Example: lap-time fails at the "-" and is written r#lap-time, which name() accepts
// because raw names may hold ".", "+" and "-". Malformed UTF-8 also asks for the prefix.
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
    // Goes through the same formatter as Writer::f32, so a number shown on its own has the same
    // digits as in a written project.
    char buf[400];
    return std::string(buf, format_float(v, buf));
}

std::string format_f64(double v) {
    char buf[400];
    return std::string(buf, format_float(v, buf));
}

// level_ is the layout depth, raised by records and non-empty lists. It is separate from depth_,
// which counts levels against the budget and also grows inside tuples and Some.
void Writer::indent() { out_.append(static_cast<size_t>(level_) * 4, ' '); }

// Tests before counting: with a budget of 2, the third nested call finds depth_ at 2 and sets
// failed_. The count goes up even then, so that the matching give_back keeps the balance. Writing
// continues after a failure, and finish() is where the text is discarded.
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

// The level belongs to the value that follows the name; end_field gives it back, so the two calls
// must be paired around exactly one value.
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

// The level drops before the indentation is written, which lines the ")" up with the line that
// opened the record instead of with its fields.
void Writer::end_record() {
    --level_;
    indent();
    out_ += ')';
}

// A count of 0 is a promise that no element follows: just "[" is written and level_ stays as it
// was. For other counts the number serves the reservation alone, and the elements bring their own
// line breaks.
void Writer::begin_list(size_t count) {
    if (count == 0) {
        out_ += '[';
        return;
    }
    out_ += "[\n";
    ++level_;
    // note: a raster list is long; one reservation spares repeated regrowth.
    // Sized for short numbers at this indentation.
    if (count > 64) out_.reserve(out_.size() + count * (static_cast<size_t>(level_) * 4 + 12));
}

void Writer::begin_element() {
    indent();
    spend();
}

void Writer::end_element() {
    give_back();
    out_ += ",\n";
}

// Takes no count: the last character written tells which branch begin_list took, so level_ is
// lowered exactly when it was raised.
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

// The last character tells whether this is the first element, so no flag is kept. In (1.0, 2.0)
// the text ends with "(" before the first number and with a digit before the second, which brings
// in the separator. Nested tuples work too, since a finished one ends with ")".
void Writer::begin_tuple_element() {
    if (!out_.empty() && out_.back() != '(') out_ += ", ";
    spend();
}

void Writer::end_tuple_element() { give_back(); }

void Writer::end_tuple() { out_ += ')'; }

void Writer::none() { out_ += "None"; }

// Some stays on the current line and leaves level_ alone, but it does spend a nesting level until
// end_some.
void Writer::begin_some() {
    out_ += "Some(";
    spend();
}

void Writer::end_some() {
    give_back();
    out_ += ')';
}

// The prefix is part of the notation, not of the name: the reader's name() returns the text after
// r#, so field names compare equal with and without it.
void Writer::name(std::string_view n) {
    if (needs_raw_prefix(n)) out_ += "r#";
    out_ += n;
}

void Writer::boolean(bool v) { out_ += v ? "true" : "false"; }

// The largest 64-bit value has 20 digits, so 24 bytes hold every result and the conversion cannot
// run out of room.
void Writer::integer(uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::f32(float v) {
    char buf[numtext::kMaxF32];
    out_.append(buf, format_float(v, buf));
}

void Writer::f64(double v) {
    char buf[numtext::kMaxF64];
    out_.append(buf, format_float(v, buf));
}

// Alternates between copying a run of plain ASCII in one append and handling the single character
// that stopped it. Quotes, the backslash, control characters, 0x7F and non-ASCII bytes stop a run.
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
            // One byte is skipped per replacement, so a character cut short after E2 82 leaves two
            // replacement characters: E2 fails for want of bytes, then 82 fails as a lead byte.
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

// A faster route to the text that begin_element, f32 and end_element would give number by number:
// lines are built in a local buffer and appended in blocks. Any change to the list layout must be
// made in both places.
void Writer::f32_list(const float* values, size_t count) {
    begin_list(count);
    if (count == 0) return end_list();
    // Each element spends one level, given back before the next.
    if (depth_ >= budget_) failed_ = true;
    const size_t ind = static_cast<size_t>(level_) * 4;
    char chunk[16384];
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        // Flushes when the next line might not fit: the indentation plus 66 bytes for the number,
        // comma and line break, so a number may take up to 64. At level 3 the indentation is 12,
        // and the buffer is emptied once more than 16306 bytes are used.
        if (used + ind + 66 > sizeof chunk) {
            out_.append(chunk, used);
            used = 0;
        }
        // From level 4080 on, the indentation is 16320 bytes and one line no longer fits the
        // buffer. The test above has emptied the buffer by then, so writing straight to out_ keeps
        // the elements in order.
        if (ind + 66 > sizeof chunk) {  // absurdly deep: the plain path
            indent();
            f32(values[i]);
            out_ += ",\n";
            continue;
        }
        std::memset(chunk + used, ' ', ind);
        used += ind;
        used += format_float(values[i], chunk + used);
        chunk[used++] = ',';
        chunk[used++] = '\n';
    }
    out_.append(chunk, used);
    end_list();
}

// Callable on an expiring writer alone, because the text is moved out. If the budget was passed
// anywhere, the error is returned in place of the text, since the reader's own limit works the
// same way.
Result<std::string> Writer::finish() && {
    if (failed_) return err(kNestingMessage);
    return std::move(out_);
}

void put(Writer& w, bool v) { w.boolean(v); }
// Goes through integer(), so a byte is written as a number and not as a character.
void put(Writer& w, uint8_t v) { w.integer(v); }
void put(Writer& w, uint32_t v) { w.integer(v); }
void put(Writer& w, uint64_t v) { w.integer(v); }
void put(Writer& w, float v) { w.f32(v); }
void put(Writer& w, double v) { w.f64(v); }
void put(Writer& w, const std::string& v) { w.text(v); }

// Float lists take the block-building path instead of one call per element.
void put(Writer& w, const std::vector<float>& list) { w.f32_list(list.data(), list.size()); }

// The second component is named z, so the text is (x, z). vec2() fills its result in the order of
// the text; reordering here would change the meaning of existing files.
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

// The scalar part w comes last. quat() passes the four numbers on in text order, so both ends have
// to change together.
void put(Writer& w, Quat v) {
    w.begin_tuple();
    w.tuple_element(v.x);
    w.tuple_element(v.y);
    w.tuple_element(v.z);
    w.tuple_element(v.w);
    w.end_tuple();
}

}  // namespace notation

// ---------------------------------------------------------------- reading

namespace notation {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that is_hex accepts; anything else falls into the last line and gives a
// meaningless number. int_literal therefore steps over underscores before calling it.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Wider than a valid number on purpose: the run is cut out first and its grammar checked
// afterwards, so a malformed number such as 1.2.3 is reported as one piece.
bool in_float_run(char c) {
    return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E' || c == '_';
}

std::string quoted(std::string_view s) { return "`" + std::string(s) + "`"; }

// Records how an option was opened, so that end_some knows whether a closing parenthesis is due.
enum class Option : char { Explicit, Implicit };

}  // namespace

// Holds the cursor p between b and e together with everything that changes while reading. The text
// is not copied: it must outlive the reader, and the names returned as views point into it.
struct Reader::Impl {
    const char* b;
    const char* e;
    const char* p;
    const char* step;  // where the last step began
    // Found by the constructor's scan and reported by begin_text; null when the whole text
    // decodes.
    const char* bad_utf8 = nullptr;
    int budget;
    int depth = 0;
    bool implicit_some = false;
    bool explicit_struct_names = false;
    bool unwrap_newtypes = false;
    bool unwrap_variant_newtypes = false;
    bool newtype = false;  // the next record, tuple or vector stands without parentheses
    // One entry for each option that is open, innermost last; begin_option pushes and end_some
    // pops, which is what lets options nest.
    std::vector<Option> options;
    // A reused buffer for texts and escapes whose content is checked or dropped. Byte literals and
    // skipped values overwrite it, so nothing may be kept here across calls.
    std::string scratch;

    // Scans the text once for malformed UTF-8 and stores the first bad place instead of failing
    // here, so the error comes out of begin_text like other reading errors.
    Impl(std::string_view s, int budget_) : b(s.data()), e(s.data() + s.size()), p(b), step(b), budget(budget_) {
        for (const char* q = b; q < e;) {
            if (static_cast<unsigned char>(*q) < 0x80) {
                ++q;
                continue;
            }
            uint32_t cp;
            int len = decode_utf8(q, e, cp);
            if (len == 0) {
                bad_utf8 = q;
                break;
            }
            q += len;
        }
    }

    // ------------------------------------------------ errors and positions

    void position(std::string& out, const char* at) const {
        // Lines and columns start at 1. Continuation bytes are not counted, so columns are
        // characters: after é, two bytes long, the column is 2. The text is walked from its start
        // on each call, a cost paid when a message is built.
        size_t line = 1, col = 1;
        for (const char* q = b; q < at; ++q) {
            if (*q == '\n') {
                ++line;
                col = 1;
            } else if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) {
                ++col;
            }
        }
        out += std::to_string(line);
        out += ':';
        out += std::to_string(col);
    }

    // Prints the span of the current step, as in 1:5-1:9: message, or a single position when the
    // cursor has not moved past the step's start. Code that wants a useful span must therefore set
    // step before it advances p.
    [[noreturn]] void fail(std::string_view message) {
        std::string t;
        const char* s = step < p ? step : p;
        position(t, s);
        if (p != s) {
            t += '-';
            position(t, p);
        }
        t += ": ";
        t += message;
        throw Failure{std::move(t)};
    }

    [[noreturn]] void fail_eof() { fail("Unexpected end of input"); }

    // The character at q in single quotes, for messages.
    std::string char_at(const char* q) const {
        if (q >= e) return "''";
        uint32_t cp;
        int len = decode_utf8(q, e, cp);
        if (len == 0) len = 1;
        return "'" + std::string(q, static_cast<size_t>(len)) + "'";
    }

    // ------------------------------------------------ levels

    void enter() {
        // The test comes before the count, so a budget of 2 admits two open levels. Levels are
        // given back by hand: a Failure leaves depth where it was. The catches in type_name and
        // at_field_start cope with this because they surround name() and ws(), which enter no
        // level.
        if (depth >= budget) fail(kNestingMessage);
        ++depth;
    }
    void leave() { --depth; }

    // Reads and clears in one go, so the permission to omit parentheses reaches the next value and
    // no further. Scalar and list readers call it just to clear the flag.
    bool take_newtype() {
        bool t = newtype;
        newtype = false;
        return t;
    }

    // ------------------------------------------------ characters

    bool at_end() const { return p >= e; }
    // Past the end this gives a zero character, which a zero byte in the text would give as well;
    // where the difference matters, at_end() is asked.
    char peek(size_t i = 0) const { return static_cast<size_t>(e - p) > i ? p[i] : '\0'; }
    bool starts(const char* q, std::string_view s) const {
        return static_cast<size_t>(e - q) >= s.size() && std::memcmp(q, s.data(), s.size()) == 0;
    }

    // The code point at q and its length (0 at the end or on broken UTF-8).
    int char_len(const char* q, uint32_t& cp) const {
        if (q >= e) return 0;
        return decode_utf8(q, e, cp);
    }

    bool name_char_at(const char* q) const {
        uint32_t cp;
        int len = char_len(q, cp);
        return len > 0 && is_xid_continue(cp);
    }

    // Length of a white-space character at q, or 0.
    int ws_len(const char* q) const {
        if (q >= e) return 0;
        unsigned char c = static_cast<unsigned char>(*q);
        // With the longer forms below this is Unicode's Pattern_White_Space set. A no-break space
        // is not in it and is treated as an unexpected character.
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
        if (c == 0xC2 && starts(q, "\xC2\x85")) return 2;
        // The three-byte forms are U+200E, U+200F, U+2028 and U+2029, which share the first bytes
        // E2 80.
        if (c == 0xE2 && static_cast<size_t>(e - q) >= 3 && static_cast<unsigned char>(q[1]) == 0x80) {
            unsigned char d = static_cast<unsigned char>(q[2]);
            if (d == 0x8E || d == 0x8F || d == 0xA8 || d == 0xA9) return 3;
        }
        return 0;
    }

    // Skips white space and comments; the last run of white space (maybe
    // empty) is the current step.
    void ws() {
        for (;;) {
            // Set again on each round, so after a comment the step is the white space behind it.
            // When nothing is skipped the step equals the cursor, and a failure that follows names
            // one position instead of a span.
            step = p;
            while (int n = ws_len(p)) p += n;
            if (p < e && *p == '/') {
                step = p;
                if (peek(1) == '/') {
                    const void* nl = std::memchr(p, '\n', static_cast<size_t>(e - p));
                    // Stops at the line break without taking it; the next round skips it as white
                    // space. A comment on the last line ends at the end of the text.
                    p = nl ? static_cast<const char*>(nl) : e;
                    continue;
                }
                if (peek(1) == '*') {
                    p += 2;
                    int open = 1;
                    while (open > 0) {
                        if (p >= e) fail("Unclosed block comment");
                        if (*p == '*' && peek(1) == '/') {
                            --open;
                            p += 2;
                        } else if (*p == '/' && peek(1) == '*') {
                            ++open;
                            p += 2;
                        } else {
                            ++p;
                        }
                    }
                    continue;
                }
                // A lone slash starts no comment. The message names the character after it,
                // because that is the one that should have been "/" or "*".
                ++p;
                if (p >= e) fail_eof();
                step = p;
                fail("Unexpected char " + char_at(p));
            }
            return;
        }
    }

    // Value readers skip white space only when some stands there, so that a
    // caller's own skipping decides the step.
    void ws_if_any() {
        if (p < e && (ws_len(p) || *p == '/')) ws();
    }

    // Consumes one punctuation character as a step.
    bool eat(char c) {
        if (p < e && *p == c) {
            step = p;
            ++p;
            return true;
        }
        return false;
    }

    // Consumes `w` as a step when it stands there not followed by a name character.
    bool word(std::string_view w) {
        // The look at the next character keeps None from matching the start of Nonesuch. On a
        // mismatch neither the cursor nor the step moves, so callers can try several words in a
        // row.
        if (!starts(p, w) || name_char_at(p + w.size())) return false;
        step = p;
        p += w.size();
        return true;
    }

    // ------------------------------------------------ names

    // Whether a name could start here.
    bool name_start() const {
        uint32_t cp;
        // Asks for a continue character, not a start, so that digits count too: 3abc is then
        // passed to name(), which can explain the mistake, instead of being taken for a missing
        // name.
        return char_len(p, cp) > 0 && is_xid_continue(cp);
    }

    // Reads a name (plain or raw) as a step; the result points into the text.
    std::string_view name() {
        step = p;
        if (at_end()) fail_eof();
        char c = *p;
        char c1 = peek(1), c2 = peek(2);
        // These are the openings of texts, byte texts and byte literals. Refusing them first stops
        // a text in the place of a name from being read as the name r or b.
        if ((c == 'b' && (c1 == '"' || c1 == '\'' || (c1 == 'r' && (c2 == '"' || c2 == '#')))) ||
            (c == 'r' && (c1 == '"' || (c1 == '#' && (c2 == '"' || c2 == '#')))))
            fail("Expected identifier");
        auto raw_char = [&](const char* q, int& len) {
            uint32_t cp;
            len = char_len(q, cp);
            return len > 0 && (is_xid_continue(cp) || cp == '.' || cp == '+' || cp == '-');
        };
        // A raw name may also contain ".", "+" and "-" and may begin with a digit. The view
        // returned starts after r#, and an empty raw name is refused.
        if (c == 'r' && c1 == '#') {
            p += 2;
            const char* s = p;
            int len;
            while (raw_char(p, len)) p += len;
            if (p == s) fail("Expected identifier");
            return {s, static_cast<size_t>(p - s)};
        }
        uint32_t cp;
        int len = char_len(p, cp);
        if (len == 0 || !(cp == '_' || is_xid_start(cp) || is_digit(c))) fail("Expected identifier");
        const char* s = p;
        // A leading digit, or a ".", "+" or "-" right after the name, means the text probably
        // wanted a raw name. The whole raw run is then taken in, so for lap-time the message
        // suggests r#lap-time and not just lap.
        bool bad = is_digit(c);
        p += len;
        while (char_len(p, cp) > 0 && is_xid_continue(cp)) p += char_len(p, cp);
        if (p < e && (*p == '.' || *p == '+' || *p == '-')) bad = true;
        if (bad) {
            while (raw_char(p, len)) p += len;
            std::string run(s, p);
            fail("Found invalid std identifier \"" + run + "\", try the raw identifier `r#" + run + "` instead");
        }
        return {s, static_cast<size_t>(p - s)};
    }

    // A field or variant name, spending a level while it is read.
    std::string_view member_name() {
        // The level is returned at once, so it matters only at the limit: there the nesting
        // message comes before any complaint about the name.
        enter();
        auto n = name();
        leave();
        return n;
    }

    // The optional type name before a record or vector; `glued` when no white
    // space may stand between it and the "(".
    void type_name(std::string_view type, bool glued) {
        if (name_start()) {
            std::string_view n;
            try {
                // The caught message is replaced by one that names the expected type. name() has
                // already set the step and moved the cursor, so the new message still covers the
                // faulty name.
                n = name();
            } catch (Failure&) {
                fail("Expected opening `(` for struct " + quoted(type));
            }
            if (n != type) fail("Expected struct " + quoted(type) + " but found " + quoted(n));
            // For vectors, Vec3(1, 2, 3) is accepted but a space before the parenthesis is not.
            // Records pass false and skip white space themselves.
            if (glued && peek() != '(') fail("Expected opening `(`");
        } else if (explicit_struct_names) {
            fail("Expected the explicit struct name " + quoted(type) + ", but none was found");
        }
    }

    // ------------------------------------------------ texts

    // Reads one escape after the backslash at p (p at the backslash) into out.
    // `bytes`: \x may give any byte (byte texts and byte literals).
    void escape(std::string& out, bool bytes) {
        // The cursor enters at the backslash and leaves behind the last character of the escape.
        // Whatever is decoded is appended to out, so a text keeps what it had gathered before.
        ++p;
        if (at_end()) fail_eof();
        char c = *p++;
        switch (c) {
            case '"': out += '"'; return;
            case '\'': out += '\''; return;
            case '\\': out += '\\'; return;
            case 'n': out += '\n'; return;
            case 'r': out += '\r'; return;
            case 't': out += '\t'; return;
            case '0': out += '\0'; return;
            case 'x': {
                // Below 0x80 the byte is a character by itself: \x41 is A. In byte texts and
                // literals the value is taken as it stands, even when it is no valid UTF-8.
                int first = hex_byte();
                if (bytes || first < 0x80) {
                    out += static_cast<char>(first);
                    return;
                }
                // Up to four byte escapes in a row spell one UTF-8 character.
                char buf[4] = {static_cast<char>(first)};
                // The bit pattern of the first byte tells how many escapes belong together:
                // \xC3\xA9 has a two-byte lead and becomes é. A continuation byte such as \x80
                // cannot start a character and gives 0. The decoder below then refuses overlong
                // and broken sequences.
                int need = (first & 0xE0) == 0xC0 ? 2 : (first & 0xF0) == 0xE0 ? 3 : (first & 0xF8) == 0xF0 ? 4 : 0;
                if (need == 0) fail("Not a valid byte-escaped Unicode character");
                for (int i = 1; i < need; ++i) {
                    if (!(peek() == '\\' && peek(1) == 'x')) fail("Not a valid byte-escaped Unicode character");
                    p += 2;
                    buf[i] = static_cast<char>(hex_byte());
                }
                uint32_t cp;
                if (decode_utf8(buf, buf + need, cp) != need) fail("Not a valid byte-escaped Unicode character");
                out.append(buf, static_cast<size_t>(need));
                return;
            }
            case 'u': {
                if (at_end()) fail_eof();
                if (*p != '{') fail("Missing { in Unicode escape");
                ++p;
                uint32_t v = 0;
                int n = 0;
                // Six digits keep v at or below 0xFFFFFF, so it cannot overflow; a seventh digit
                // is left standing and trips the test for the closing brace.
                while (n < 6 && p < e && is_hex(*p)) {
                    v = v * 16 + static_cast<uint32_t>(hex_value(*p));
                    ++p, ++n;
                }
                if (n == 0) {
                    if (at_end()) fail_eof();
                    fail("Expected 1-6 digits, got 0 digits in Unicode escape");
                }
                if (at_end()) fail_eof();
                if (*p != '}') fail("No } at the end of Unicode escape");
                ++p;
                if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) fail("Not a valid Unicode-escaped character");
                append_utf8(out, v);
                return;
            }
            default:
                fail("Unknown escape character");
        }
    }

    int hex_byte() {
        int v = 0;
        for (int i = 0; i < 2; ++i) {
            if (at_end()) fail_eof();
            if (!is_hex(*p)) fail("Non-hex digit found");
            v = v * 16 + hex_value(*p++);
        }
        return v;
    }

    // Whether a quoted or raw text (optionally a byte text) starts here.
    bool text_start(bool bytes) const {
        // Looks ahead without moving the cursor. After r, a run of "#" must end in a double quote,
        // which is how a raw text is told from a raw name such as r#type.
        const char* q = p;
        if (bytes) {
            if (peek() != 'b') return false;
            ++q;
        }
        if (q < e && *q == '"') return true;
        if (q < e && *q == 'r') {
            ++q;
            while (q < e && *q == '#') ++q;
            return q < e && *q == '"';
        }
        return false;
    }

    // Reads a quoted or raw text as one step. Fails with "Expected string"
    // when none starts here.
    void text(std::string& out, bool bytes) {
        // The step is set once at the opening and left alone, so errors inside show a span from
        // the start of the text. With bytes set the caller has already seen the b, which is
        // skipped unchecked.
        out.clear();
        step = p;
        if (bytes) ++p;  // the "b"
        if (peek() == 'r') {
            ++p;
            size_t hashes = 0;
            while (peek() == '#') ++p, ++hashes;
            if (peek() != '"') fail("Expected string");
            ++p;
            // Tries one double quote after another until it finds one followed by as many "#" as
            // the opening had. In r#"a"b"# the middle quote is followed by b and is skipped,
            // giving a"b. Backslashes have no meaning here.
            for (const char* q = p;; ++q) {
                q = static_cast<const char*>(std::memchr(q, '"', static_cast<size_t>(e - q)));
                if (!q) {
                    p = e;
                    fail("Expected end of string");
                }
                size_t n = 0;
                while (n < hashes && q + 1 + n < e && q[1 + n] == '#') ++n;
                if (n == hashes) {
                    out.assign(p, q);
                    p = q + 1 + hashes;
                    return;
                }
            }
        }
        if (peek() != '"') fail("Expected string");
        ++p;
        for (;;) {
            const char* run = p;
            while (p < e && *p != '"' && *p != '\\') ++p;
            out.append(run, p);
            if (p >= e) fail("Expected end of string");
            if (*p == '"') {
                ++p;
                return;
            }
            escape(out, bytes);
        }
    }

    // ------------------------------------------------ numbers

    // A byte literal b'c' at p; returns its value.
    unsigned byte_literal() {
        step = p;
        p += 2;
        if (at_end()) fail_eof();
        unsigned v;
        if (*p == '\\') {
            scratch.clear();
            escape(scratch, true);
            if (scratch.size() != 1) fail("Expected byte literal");
            v = static_cast<unsigned char>(scratch[0]);
        } else {
            if (static_cast<unsigned char>(*p) >= 0x80 || *p == '\'') fail("Expected byte literal");
            v = static_cast<unsigned char>(*p++);
        }
        if (at_end()) fail_eof();
        if (*p != '\'') fail("Expected byte literal");
        ++p;
        return v;
    }

    // Zero bits stand for no suffix, so bits has to be looked at before is_signed means anything.
    struct IntSuffix {
        bool is_signed;
        int bits;
    };

    // An integer type suffix at p, consumed; bits 0 when there is none.
    IntSuffix int_suffix() {
        static constexpr struct {
            const char* s;
            IntSuffix t;
        } kSuffixes[] = {{"i8", {true, 8}},   {"i16", {true, 16}},  {"i32", {true, 32}},  {"i64", {true, 64}},
                         {"u8", {false, 8}},  {"u16", {false, 16}}, {"u32", {false, 32}}, {"u64", {false, 64}}};
        // note: longest first would matter only for "i1"/"u1" prefixes, which are not suffixes.
        for (const auto& s : kSuffixes) {
            std::string_view sv = s.s;
            if (starts(p, sv)) {
                p += sv.size();
                return s.t;
            }
        }
        return {false, 0};
    }

    // Reads an integer literal (sign, base, digits, suffix) as one step.
    // Returns the magnitude, its sign and the suffix.
    struct IntLit {
        uint64_t mag = 0;
        bool neg = false;
        // Kept apart from mag so that the remaining digits are still consumed: the bounds error
        // then covers the whole literal. Once it is set, mag is meaningless.
        bool overflow = false;
        IntSuffix suffix{false, 0};
        const char* start = nullptr;
    };

    // Parses without knowing the target type; range checks are left to fits(). Byte literals count
    // as integers, so b'A' gives 65 and returns early without sign or suffix.
    IntLit int_literal() {
        IntLit lit;
        lit.start = p;
        step = p;
        if (peek() == 'b' && peek(1) == '\'') {
            lit.mag = byte_literal();
            return lit;
        }
        if (peek() == '+' || peek() == '-') lit.neg = *p++ == '-';
        int base = 10;
        if (peek() == '0' && (peek(1) == 'b' || peek(1) == 'o' || peek(1) == 'x')) {
            base = peek(1) == 'b' ? 2 : peek(1) == 'o' ? 8 : 16;
            p += 2;
        }
        const char* s = p;
        while (p < e && (is_hex(*p) || *p == '_')) ++p;
        // The run above takes hex digits in any base, so 12ab reaches the loop below and is
        // reported as an invalid digit 'a' for base 10 instead of as trailing text.
        if (p == s) fail("Expected integer");
        if (*s == '_') fail("Unexpected leading underscore in a number");
        for (const char* q = s; q < p; ++q) {
            if (*q == '_') continue;
            int d = hex_value(*q);
            if (d >= base) fail("Invalid digit '" + std::string(1, *q) + "' for base " + std::to_string(base) + " integers");
            // Tests for overflow without causing it. In base 10 with mag 1844674407370955161, a
            // further 5 gives exactly the largest 64-bit value and passes, while for a 6 the
            // quotient is one lower and the literal is marked as overflowing.
            if (lit.mag > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
                lit.overflow = true;
            else
                lit.mag = lit.mag * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        }
        lit.suffix = int_suffix();
        return lit;
    }

    // Whether the literal fits a type of the given signedness and width.
    static bool fits(const IntLit& lit, bool is_signed, int bits) {
        // The overflow flag comes first because mag cannot be relied on once it is set. For
        // unsigned types -0 is accepted, other negative numbers are not, and 64 bits is a case of
        // its own because shifting by the full width is undefined.
        if (lit.overflow) return false;
        if (!is_signed) return lit.mag == 0 || (!lit.neg && (bits == 64 || lit.mag <= (uint64_t{1} << bits) - 1));
        // The negative side reaches one further than the positive: with 8 bits max_pos is 127, so
        // 127 and -128 fit while 128 does not.
        uint64_t max_pos = (uint64_t{1} << (bits - 1)) - 1;
        return lit.neg ? lit.mag <= max_pos + 1 : lit.mag <= max_pos;
    }

    uint64_t unsigned_integer(int bits) {
        take_newtype();
        ws_if_any();
        IntLit lit = int_literal();
        // A suffix is first checked against its own type and then against the field: 300u8 is out
        // of bounds whatever the field, and 5u16 in an 8-bit field gives the message about the
        // wrong width. A signed suffix is refused even when the width matches.
        if (lit.suffix.bits != 0) {
            if (!fits(lit, lit.suffix.is_signed, lit.suffix.bits)) fail("Integer is out of bounds");
            if (lit.suffix.is_signed || lit.suffix.bits != bits)
                fail("Expected an " + std::to_string(bits) + "-bit unsigned integer but found " +
                     std::string(lit.start, p) + " instead");
        }
        if (!fits(lit, false, bits)) fail("Integer is out of bounds");
        return lit.mag;
    }

    // Reads a float as one step; `bits` 32 or 64 is the field's width (0 in
    // skipped values, which take either suffix).
    double float_value(int bits, float* as_f32) {
        // Works in stages: the words inf and NaN, then cutting out the run of number characters,
        // removing underscores, checking the grammar, and converting. as_f32 receives the result
        // on the 32-bit path and for the words; otherwise the return value counts.
        const char* start = p;
        step = p;
        auto suffix = [&] {
            int s = 0;
            if (starts(p, "f32"))
                s = 32;
            else if (starts(p, "f64"))
                s = 64;
            if (s == 0) return;
            p += 3;
            if (bits != 0 && s != bits)
                fail("Expected a " + std::to_string(bits) + "-bit floating point number but found " +
                     std::string(start, p) + " instead");
        };
        // The words.
        {
            // Looks ahead with q so that nothing is consumed unless the word really ends there.
            // For infinite the next character belongs to a name, p stays put, and the text fails
            // below as not a float.
            const char* q = p;
            bool neg = false;
            if (q < e && (*q == '+' || *q == '-')) neg = *q++ == '-';
            bool inf = starts(q, "inf"), nan = starts(q, "NaN");
            if (inf || nan) {
                const char* after = q + 3;
                if (starts(after, "f32") || starts(after, "f64")) after += 3;
                if (!name_char_at(after)) {
                    p = q + 3;
                    suffix();
                    double v = inf ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
                    if (neg) v = -v;
                    if (as_f32) *as_f32 = static_cast<float>(v);
                    return v;
                }
            }
        }
        const char* s = p;
        // The run stops before "..", so that in a skipped range 1..5 the first number is 1 and the
        // dots are left for skip_value.
        const char* q = p;
        while (q < e && in_float_run(*q) && !(*q == '.' && q + 1 < e && q[1] == '.')) ++q;
        p = q;
        if (s == q) fail("Expected float");
        if (*s == '_') fail("Unexpected leading underscore in a number");
        // Check the underscores and build the plain decimal text.
        char local[128];
        std::string heap;
        char* buf = local;
        size_t n = static_cast<size_t>(q - s);
        // Numbers longer than the local buffer get storage on the heap. Removing underscores can
        // only shorten the text, so n bytes are enough.
        if (n > sizeof local) {
            heap.resize(n);
            buf = heap.data();
        }
        size_t m = 0;
        // Lets an underscore follow a digit but not the sign, the start or the point: 1_000.5
        // becomes 1000.5, while 1._5 and -_5 are refused.
        char prev = 0;  // nearest preceding character other than a sign
        for (const char* c = s; c < q; ++c) {
            if (*c == '_') {
                if (prev == 0 || prev == '.') fail("Unexpected underscore in float");
                continue;
            }
            if (*c != '+' && *c != '-') prev = *c;
            buf[m++] = *c;
        }
        // Validate: sign, digits [. digits], [e sign digits].
        size_t i = 0;
        bool neg = false;
        // The sign is taken off here and applied after the conversion, which makes a leading "+"
        // possible and keeps the sign of -0.0.
        if (i < m && (buf[i] == '+' || buf[i] == '-')) neg = buf[i++] == '-';
        size_t mant = i;
        size_t int_digits = 0, frac_digits = 0;
        while (i < m && is_digit(buf[i])) ++i, ++int_digits;
        if (i < m && buf[i] == '.') {
            ++i;
            while (i < m && is_digit(buf[i])) ++i, ++frac_digits;
        }
        // One side of the point may be empty, so .5 and 5. are both accepted; a point alone is
        // not.
        if (int_digits + frac_digits == 0) fail("Expected float");
        if (i < m && (buf[i] == 'e' || buf[i] == 'E')) {
            ++i;
            if (i < m && (buf[i] == '+' || buf[i] == '-')) ++i;
            size_t exp_digits = 0;
            while (i < m && is_digit(buf[i])) ++i, ++exp_digits;
            if (exp_digits == 0) fail("Expected float");
        }
        // Characters left over mean a run such as 1-2 or 1.2.3, whose characters are allowed one
        // by one but not in this order.
        if (i != m) fail("Expected float");
        suffix();
        // note: from_chars rounds correctly and ignores the locale; it takes no "+".
        const char* first = buf + mant;
        const char* last = buf + m;
        double v = 0;
        // Converts straight to float. Going through double would round twice and could end on a
        // neighbouring value, so a written float might not come back unchanged.
        if (bits == 32 && as_f32) {
            float f = 0;
            auto r = std::from_chars(first, last, f, std::chars_format::general);
            // from_chars reports too large and too small with the same code and leaves f alone, so
            // the case is worked out here: 1e50 becomes infinity and 1e-60 becomes zero. Neither
            // is an error.
            if (r.ec == std::errc::result_out_of_range) f = overflowed(first, last) ? INFINITY : 0.0f;
            if (neg) f = -f;
            *as_f32 = f;
            return f;
        }
        auto r = std::from_chars(first, last, v, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) v = overflowed(first, last) ? INFINITY : 0.0;
        if (neg) v = -v;
        return v;
    }

    // For a decimal number out of range: whether it is too large (else it is
    // too small). Compares its decimal exponent with zero.
    static bool overflowed(const char* s, const char* e) {
        // point counts the digits before the decimal point and first_nonzero is the index of the
        // first digit that is not 0; their difference plus the exponent gives the magnitude. For
        // 0.001e60 that is 1 - 3 + 60 = 58, too large; for 1e-60 it is 1 - 0 - 60 = -59, too
        // small. The caller has removed the sign.
        long long point = 0, first_nonzero = -1, idx = 0;
        bool seen_point = false;
        const char* c = s;
        for (; c < e && *c != 'e' && *c != 'E'; ++c) {
            if (*c == '.') {
                seen_point = true;
                continue;
            }
            if (*c != '0' && first_nonzero < 0) first_nonzero = idx;
            ++idx;
            if (!seen_point) ++point;
        }
        long long exp = 0;
        if (c < e) {
            ++c;
            bool neg = false;
            if (c < e && (*c == '+' || *c == '-')) neg = *c++ == '-';
            // The cap keeps a very long exponent from overflowing the sum; at that size the sign
            // of the result is already decided for texts of ordinary length.
            for (; c < e; ++c) exp = std::min<long long>(exp * 10 + (*c - '0'), 1000000000);
            if (neg) exp = -exp;
        }
        if (first_nonzero < 0) return false;
        return point - first_nonzero + exp > 0;
    }

    // ------------------------------------------------ skipping

    void skip_number() {
        step = p;
        if (peek() == 'b' && peek(1) == '\'') {
            byte_literal();
            return;
        }
        const char* q = p;
        if (q < e && (*q == '+' || *q == '-')) ++q;
        bool prefixed = q + 1 < e && q[0] == '0' && (q[1] == 'b' || q[1] == 'o' || q[1] == 'x');
        bool integer = prefixed;
        if (!prefixed) {
            // Decimal: an integer when the run holds only digits and "_".
            const char* r = q;
            while (r < e && in_float_run(*r) && !(*r == '.' && r + 1 < e && r[1] == '.')) ++r;
            integer = r > q;
            for (const char* c = q; c < r; ++c)
                if (!is_digit(*c) && *c != '_') integer = false;
        }
        if (integer) {
            IntLit lit = int_literal();
            if (lit.suffix.bits != 0 && !fits(lit, lit.suffix.is_signed, lit.suffix.bits))
                fail("Integer is out of bounds");
            if (lit.suffix.bits == 0 && (starts(p, "f32") || starts(p, "f64"))) p += 3;
        } else {
            float_value(0, nullptr);
        }
    }

    // Walks over one value of unknown type, chosen by its first character. Unknown fields are
    // tolerated this way, but their syntax is still checked and nesting is charged as in the typed
    // readers, so junk cannot go deeper than the budget.
    void skip_value() {
        take_newtype();
        ws_if_any();
        if (at_end()) fail_eof();
        char c = *p;
        char c1 = peek(1);
        if (c == '(') {
            skip_paren_body();
            return;
        }
        if (c == '[') {
            eat('[');
            enter();
            bool comma = true;
            for (;;) {
                ws();
                if (peek() == ']') break;
                if (at_end()) fail("Expected closing `]`");
                if (!comma) fail("Expected comma");
                enter();
                skip_value();
                leave();
                ws();
                comma = eat(',');
                if (comma) ws();  // the comma step of the typed sequences
            }
            eat(']');
            leave();
            return;
        }
        // A map: the key may be any value, not just a name, and key and value each spend a level
        // of their own.
        if (c == '{') {
            eat('{');
            enter();
            bool comma = true;
            for (;;) {
                ws();
                if (peek() == '}') break;
                if (at_end()) fail("Expected closing `}`");
                if (!comma) fail("Expected comma");
                enter();
                skip_value();
                leave();
                ws();
                if (!eat(':')) fail("Expected colon");
                ws();
                enter();
                skip_value();
                leave();
                ws();
                comma = eat(',');
                if (comma) ws();  // the comma step of the typed sequences
            }
            eat('}');
            leave();
            return;
        }
        if (c == '"' || (c == 'r' && text_start(false))) {
            text(scratch, false);
            return;
        }
        // note: a raw byte text needs its "#" run here; "br" right before a
        // double quote goes on to the name rules, which refuse it.
        if (c == 'b' && (c1 == '"' || (c1 == 'r' && peek(2) == '#' && text_start(true)))) {
            text(scratch, true);
            return;
        }
        // A character in single quotes: one code point or one escape. The escape is decoded into
        // scratch merely to check it and move the cursor.
        if (c == '\'') {
            step = p;
            ++p;
            if (at_end()) fail_eof();
            if (*p == '\\') {
                scratch.clear();
                escape(scratch, false);
            } else {
                uint32_t cp;
                int len = char_len(p, cp);
                if (len == 0 || *p == '\'') fail("Expected char");
                p += len;
            }
            if (at_end()) fail_eof();
            if (*p != '\'') fail("Expected end of char");
            ++p;
            return;
        }
        if (is_digit(c) || c == '+' || c == '-' || c == '.' || (c == 'b' && c1 == '\'')) {
            skip_number();
            // A range such as 1..5 or 1..=5 is skipped as a single value; a number has to follow
            // the dots.
            if (starts(p, "..")) {
                p += 2;
                if (peek() == '=') ++p;
                skip_number();
            }
            return;
        }
        if (word("true") || word("false") || word("None") || word("inf") || word("NaN") || word("inff32") ||
            word("inff64") || word("NaNf32") || word("NaNf64"))
            return;
        // Some without a parenthesis is no option: the cursor goes back and the word is read below
        // like any other name. The name test after it keeps Something out of this branch.
        if (starts(p, "Some") && !name_char_at(p + 4)) {
            const char* save = p;
            word("Some");
            ws();
            if (eat('(')) {
                ws();
                enter();
                if (unwrap_variant_newtypes && at_field_start())
                    skip_fields(')');
                else
                    skip_value();
                ws();
                if (eat(',')) ws();
                if (peek() != ')') fail("Expected closing `)`");
                eat(')');
                leave();
                return;
            }
            p = save;
        }
        if (name_start()) {
            enter();
            name();
            const char* save = p;
            const char* save_step = step;
            ws();
            if (peek() == '(') {
                skip_paren_body();
            } else {
                // No body follows, so this was a bare name such as a variant without fields. The
                // white space is handed back, and the step restored, so the caller's own skipping
                // sets the position for its next message.
                p = save;
                step = save_step;
            }
            leave();
            return;
        }
        step = p;
        fail("Unexpected char " + char_at(p));
    }

    // Whether a name followed by ":" starts here (p unchanged).
    bool at_field_start() {
        // A trial read that tells a record body from a tuple body: (width: 3) answers yes and
        // (width, 3) no. A failure on the way counts as no, since the proper read that follows
        // will meet the same text and report it. Both p and step must be put back.
        const char* save = p;
        const char* save_step = step;
        bool yes = false;
        if (name_start()) {
            try {
                name();
                ws();
                yes = peek() == ':';
            } catch (Failure&) {
                yes = false;
            }
        }
        p = save;
        step = save_step;
        return yes;
    }

    // "(" then a record body or tuple body, then ")".
    void skip_paren_body() {
        // Handles records and tuples alike after one look at the first item. skip_fields stops
        // silently at the end of the text, so the check for the closing parenthesis below is what
        // reports an unfinished record.
        eat('(');
        ws();
        enter();
        if (at_field_start()) {
            skip_fields(')');
        } else {
            bool comma = true;
            for (;;) {
                ws();
                if (peek() == ')') break;
                if (at_end()) fail("Expected closing `)`");
                if (!comma) fail("Expected comma");
                enter();
                skip_value();
                leave();
                ws();
                comma = eat(',');
                if (comma) ws();  // the comma step of the typed sequences
            }
        }
        ws();
        if (peek() != ')') fail("Expected closing `)`");
        eat(')');
        leave();
    }

    // Fields up to (not including) `close`.
    void skip_fields(char close) {
        // Leaves the closing character for the caller. Names are checked for form but not
        // remembered, so a repeated field inside a skipped record goes unnoticed, unlike in
        // record_impl.
        bool comma = true;
        for (;;) {
            ws();
            if (peek() == close) return;
            if (at_end()) return;
            if (!comma) fail("Expected comma");
            member_name();
            ws();
            if (!eat(':')) fail("Expected colon");
            ws();
            enter();
            skip_value();
            leave();
            ws();
            comma = eat(',');
        }
    }

    // ------------------------------------------------ attributes

    // The word after "#![" as one step: the run of name characters, compared
    // exactly. note: not a name, so no raw prefix and no invalid-name message.
    std::string_view attribute_word() {
        step = p;
        const char* s = p;
        uint32_t cp;
        while (int len = char_len(p, cp)) {
            if (!is_xid_continue(cp)) break;
            p += len;
        }
        return {s, static_cast<size_t>(p - s)};
    }

    void attributes() {
        // Several attributes may follow one another at the top of the text, with white space or
        // comments between them. Extensions are switched on and not off, so their effects add up.
        while (peek() == '#') {
            const char* kBad = "Expected an `#![enable(...)]` attribute";
            eat('#');
            ws();
            if (!eat('!')) fail(kBad);
            ws();
            if (!eat('[')) fail(kBad);
            ws();
            if (!name_start()) fail(kBad);
            auto n = attribute_word();
            if (n == "enable") {
                ws();
                if (!eat('(')) fail(kBad);
                bool comma = true;
                for (;;) {
                    ws();
                    if (!name_start() && peek() != 'r') break;
                    if (!comma) fail("Expected comma");
                    auto ext = name();
                    if (ext == "implicit_some")
                        implicit_some = true;
                    else if (ext == "explicit_struct_names")
                        explicit_struct_names = true;
                    else if (ext == "unwrap_newtypes")
                        unwrap_newtypes = true;
                    else if (ext == "unwrap_variant_newtypes")
                        unwrap_variant_newtypes = true;
                    else
                        fail("Unknown extension " + quoted(ext));
                    ws();
                    comma = eat(',');
                }
                ws();
                if (!eat(')')) fail("Expected closing `)]` after the enable attribute");
                ws();
                if (!eat(']')) fail("Expected closing `)]` after the enable attribute");
            } else if (n == "type" || n == "schema") {
                ws();
                if (!eat('=')) fail(kBad);
                ws();
                if (!text_start(false)) fail("Expected string");
                // The text of a type or schema attribute must be well formed but is otherwise
                // ignored.
                text(scratch, false);
                ws();
                if (!eat(']')) fail(kBad);
            } else {
                fail(kBad);
            }
            ws();
        }
    }
};

// ------------------------------------------------------------ Reader

Reader::Reader(std::string_view utf8, int budget) : impl_(new Impl(utf8, budget)) {}

// The reader owns its state through a raw pointer, allocated in the constructor and released here.
Reader::~Reader() { delete impl_; }

void Reader::begin_text() {
    // Must run before values are read. Bad UTF-8 anywhere in the text is reported first; putting
    // cursor and step on the same byte makes the message name that single place.
    Impl& m = *impl_;
    if (m.bad_utf8) {
        m.p = m.step = m.bad_utf8;
        m.fail("Invalid UTF-8 in the text");
    }
    m.ws();
    m.attributes();
}

void Reader::end_text() {
    Impl& m = *impl_;
    // White space and comments may follow the value; anything else is an error, so a second value
    // is not silently ignored.
    m.ws();
    if (!m.at_end()) m.fail("Non-whitespace trailing characters");
}

// Lets code that uses the reader reject a value for its own reasons; the message gets the position
// of the step just read.
void Reader::fail(std::string message) { impl_->fail(message); }

FieldMask Reader::record_impl(std::string_view type, const std::string_view* names, size_t count, FieldMask required,
                              bool variant, FieldFn read_field) {
    // Each known field has one bit in the mask, which limits a record to 64 names.
    assert(count <= 64);
    Impl& m = *impl_;
    bool unwrapped = m.take_newtype();
    if (variant) m.enter();  // the enum value whose name variant() read
    if (!unwrapped) {
        m.ws_if_any();
        // variant() has already consumed the name, so just the parenthesis is expected. For an
        // ordinary record the type name may still stand in front of it.
        if (variant) {
            m.ws();
            if (!m.eat('(')) m.fail("Expected opening `(`");
        } else {
            m.type_name(type, false);
            m.ws();
            if (!m.eat('(')) m.fail("Expected opening `(` for struct " + quoted(type));
        }
    }
    m.enter();
    FieldMask seen = 0;
    bool comma = true;
    for (;;) {
        m.ws();
        if (m.peek() == ')') break;
        // When the text ends after a value, leaving the loop gives the message about the missing
        // parenthesis. After a comma the loop goes on instead, and reading the next name reports
        // the end of input.
        if (m.at_end() && !comma) break;
        if (!comma) m.fail("Expected comma");
        auto n = m.member_name();
        size_t i = 0;
        while (i < count && names[i] != n) ++i;
        if (i < count && (seen >> i & 1))
            m.fail("Unexpected duplicate field named " + quoted(n) + " in " + quoted(type));
        m.ws();
        if (!m.eat(':')) m.fail("Expected colon");
        m.ws();
        m.enter();
        if (i < count) {
            // The callback must read exactly one value. Names outside the list go to skip_value,
            // so texts with extra fields still load.
            seen |= FieldMask{1} << i;
            read_field.call(read_field.obj, i);
        } else {
            m.skip_value();
        }
        m.leave();
        m.ws();
        comma = m.eat(',');
        if (comma) m.ws();
    }
    m.ws();
    if (m.peek() != ')') m.fail("Expected closing `)`");
    // Names the first missing field in list order. With required 0b111 and seen 0b101 the missing
    // mask is 0b010, so names[1] is reported. Fields that are not required show up as clear bits
    // in the returned mask.
    if (FieldMask missing = required & ~seen) {
        size_t i = 0;
        while (!(missing >> i & 1)) ++i;
        m.fail("Unexpected missing field named " + quoted(names[i]) + " in " + quoted(type));
    }
    // Without parentheses of its own, the record ended at one belonging to the enclosing Some;
    // end_some still has to consume it.
    if (!unwrapped) m.eat(')');
    m.leave();
    if (variant) m.leave();
    return seen;
}

// Reads the variant's name and returns its index in the list, so the order of the list is part of
// the caller's contract. Fields are not touched: a variant with a body is finished by record_impl
// with variant set, which enters again the level given back here.
size_t Reader::variant(std::string_view type, std::initializer_list<std::string_view> variants) {
    Impl& m = *impl_;
    m.take_newtype();
    m.enter();
    m.ws();
    auto n = m.member_name();
    size_t i = 0;
    for (auto v : variants) {
        if (v == n) {
            m.leave();
            return i;
        }
        ++i;
    }
    std::string msg = "Unexpected variant named " + quoted(n) + " in enum " + quoted(type) + ", ";
    std::vector<std::string_view> vs(variants);
    if (vs.size() == 1) {
        msg += "expected " + quoted(vs[0]) + " instead";
    } else if (vs.size() == 2) {
        msg += "expected either " + quoted(vs[0]) + " or " + quoted(vs[1]) + " instead";
    } else {
        // From three names on, the wording becomes one of A, B, or C, with each name in
        // backquotes.
        msg += "expected one of ";
        for (size_t k = 0; k < vs.size(); ++k) {
            if (k > 0) msg += ", ";
            if (k + 1 == vs.size() && k > 0) msg += "or ";
            msg += quoted(vs[k]);
        }
        msg += " instead";
    }
    m.fail(msg);
}

// Calls back once per element, and the callback must consume exactly one. A comma after the last
// element is allowed. The list holds one level for its whole length and each element a second one,
// as in skip_value.
void Reader::list_impl(ElementFn read_element) {
    Impl& m = *impl_;
    m.take_newtype();
    m.ws_if_any();
    if (!m.eat('[')) m.fail("Expected opening `[`");
    m.enter();
    bool comma = true;
    for (;;) {
        m.ws();
        if (m.peek() == ']') break;
        if (m.at_end() && !comma) break;
        if (!comma) m.fail("Expected comma");
        m.enter();
        read_element.call(read_element.obj);
        m.leave();
        m.ws();
        comma = m.eat(',');
        if (comma) m.ws();
    }
    m.ws();
    if (!m.eat(']')) m.fail("Expected closing `]`");
    m.leave();
}

namespace {

// Words the count for the tuple reader: a Vec3 with a single number gives Expected a sequence of 3
// f32 values but found one element instead.
std::string length_message(std::string_view what, size_t found) {
    std::string msg = "Expected " + std::string(what) + " but found ";
    if (found == 0)
        msg += "zero elements";
    else if (found == 1)
        msg += "one element";
    else
        msg += std::to_string(found) + " elements";
    return msg + " instead";
}

}  // namespace

// Reads exactly n elements. The callback gets no index, so it has to keep its own count, as
// read_vector does.
void Reader::tuple_impl(size_t n, std::string_view what, ElementFn read_element) {
    Impl& m = *impl_;
    bool unwrapped = m.take_newtype();
    if (!unwrapped) {
        m.ws_if_any();
        if (!m.eat('(')) m.fail("Expected opening `(`");
    }
    m.enter();
    bool comma = true;
    for (size_t i = 0; i < n; ++i) {
        m.ws();
        // Too few elements are caught here, where i is the number already read.
        if (m.peek() == ')' || (m.at_end() && !comma)) m.fail(length_message(what, i));
        if (!comma) m.fail("Expected comma");
        m.enter();
        read_element.call(read_element.obj);
        m.leave();
        m.ws();
        comma = m.eat(',');
        if (comma) m.ws();
    }
    m.ws();
    // Too many elements are caught here: after the n-th and an optional comma, something other
    // than the closing parenthesis still stands in the text.
    if (m.peek() != ')') m.fail("Expected closing `)`");
    if (!unwrapped) m.eat(')');
    m.leave();
}

namespace {

// Shared by the vector types, whose type name is optional. When the enclosing Some already
// supplied the parentheses no name is looked for, and the flag is tested without clearing it,
// because tuple_impl still has to take it.
template <size_t N>
void read_vector(Reader& r, Reader::Impl& m, std::string_view type, float (&out)[N]) {
    if (!m.newtype) {
        m.ws_if_any();
        m.type_name(type, true);
    }
    size_t i = 0;
    // Indexed by the number of components, so the first two entries just fill places for sizes
    // that no caller here uses.
    static constexpr const char* kWhat[] = {"", "", "a sequence of 2 f32 values", "a sequence of 3 f32 values",
                                            "a sequence of 4 f32 values"};
    r.tuple(N, kWhat[N], [&] { out[i++] = r.f32(); });
}

}  // namespace

Vec2 Reader::vec2() {
    float v[2] = {};
    read_vector(*this, *impl_, "Vec2", v);
    return {v[0], v[1]};
}

Vec3 Reader::vec3() {
    float v[3] = {};
    read_vector(*this, *impl_, "Vec3", v);
    return {v[0], v[1], v[2]};
}

Quat Reader::quat() {
    float v[4] = {};
    read_vector(*this, *impl_, "Quat", v);
    return {v[0], v[1], v[2], v[3]};
}

// True means a value follows and end_some must be called after it; false means None was consumed
// and end_some must not be called.
bool Reader::begin_option() {
    Impl& m = *impl_;
    m.take_newtype();
    m.ws_if_any();
    if (m.word("None")) return false;
    // Some without an opening parenthesis is handed back, so with implicit_some it can still be
    // read as the value itself.
    const char* save = m.p;
    const char* save_step = m.step;
    if (m.word("Some")) {
        m.ws();
        if (m.eat('(')) {
            m.ws();
            m.enter();
            m.options.push_back(Option::Explicit);
            // With this extension Some(x: 1) stands for Some((x: 1)), so the next reader is told
            // to expect no parentheses of its own.
            if (m.unwrap_variant_newtypes) m.newtype = true;
            return true;
        }
        m.p = save;
        m.step = save_step;
    }
    // The value stands bare, without Some around it. The level is spent all the same, so end_some
    // can give one back in both cases.
    if (m.implicit_some) {
        m.enter();
        m.options.push_back(Option::Implicit);
        return true;
    }
    m.fail("Expected option");
}

// Undoes begin_option for the innermost open option. The flag is cleared in case the value's
// reader did not take it, since it must not leak into whatever comes next.
void Reader::end_some() {
    Impl& m = *impl_;
    m.newtype = false;
    assert(!m.options.empty());
    Option o = m.options.empty() ? Option::Implicit : m.options.back();
    if (!m.options.empty()) m.options.pop_back();
    if (o == Option::Explicit) {
        // The explicit form allows one comma before the closing parenthesis. An implicit option
        // has nothing to consume here.
        m.ws();
        if (m.eat(',')) m.ws();
        if (m.peek() != ')') m.fail("Expected closing `)`");
        m.eat(')');
    }
    m.leave();
}

bool Reader::boolean() {
    Impl& m = *impl_;
    m.take_newtype();
    m.ws_if_any();
    if (m.word("true")) return true;
    if (m.word("false")) return false;
    m.fail("Expected boolean");
}

uint64_t Reader::unsigned_integer(int bits) { return impl_->unsigned_integer(bits); }

float Reader::f32() {
    Impl& m = *impl_;
    m.take_newtype();
    m.ws_if_any();
    float f = 0;
    // The value arrives through the pointer, already rounded to float; the returned double is not
    // needed.
    m.float_value(32, &f);
    return f;
}

double Reader::f64() {
    Impl& m = *impl_;
    m.take_newtype();
    m.ws_if_any();
    return m.float_value(64, nullptr);
}

std::string Reader::text() {
    Impl& m = *impl_;
    m.take_newtype();
    m.ws_if_any();
    if (!m.text_start(false)) m.fail("Expected string");
    std::string out;
    m.text(out, false);
    return out;
}

void Reader::skip_value() { impl_->skip_value(); }

// The loop of list_impl with the float reader built in, sparing a callback per number on long
// lists; messages and levels have to stay the same in both. The output is emptied first and filled
// as reading goes on, so after a failure it holds the numbers read so far.
void Reader::f32_list(std::vector<float>& out) {
    Impl& m = *impl_;
    out.clear();
    m.take_newtype();
    m.ws_if_any();
    if (!m.eat('[')) m.fail("Expected opening `[`");
    m.enter();
    bool comma = true;
    for (;;) {
        m.ws();
        if (m.peek() == ']') break;
        if (m.at_end() && !comma) break;
        if (!comma) m.fail("Expected comma");
        m.enter();
        float f = 0;
        m.float_value(32, &f);
        out.push_back(f);
        m.leave();
        m.ws();
        comma = m.eat(',');
        if (comma) m.ws();
    }
    m.ws();
    if (!m.eat(']')) m.fail("Expected closing `]`");
    m.leave();
}

void get(Reader& r, bool& v) { v = r.boolean(); }
// The cast loses nothing, because the width passed along has already limited the value: 255 is
// accepted here and 256 fails as out of bounds.
void get(Reader& r, uint8_t& v) { v = static_cast<uint8_t>(r.unsigned_integer(8)); }
void get(Reader& r, uint32_t& v) { v = static_cast<uint32_t>(r.unsigned_integer(32)); }
void get(Reader& r, uint64_t& v) { v = r.unsigned_integer(64); }
void get(Reader& r, float& v) { v = r.f32(); }
void get(Reader& r, double& v) { v = r.f64(); }
void get(Reader& r, std::string& v) { v = r.text(); }
void get(Reader& r, Vec2& v) { v = r.vec2(); }
void get(Reader& r, Vec3& v) { v = r.vec3(); }
void get(Reader& r, Quat& v) { v = r.quat(); }
void get(Reader& r, std::vector<float>& list) { r.f32_list(list); }

}  // namespace notation
