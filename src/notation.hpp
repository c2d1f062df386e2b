#pragma once
// The project notation: the structured text of .vorbell files (records, lists,
// tuples, optional values, enum values, texts, numbers, flags). The writer
// produces the one pretty form byte for byte; the reader accepts the wider
// hand-edited notation and stops at the first failure with a positioned message.
//
// Values are written with `put(Writer&, const T&)` and read with
// `get(Reader&, T&)`. This header provides both for the built-in kinds; a record
// or enum type provides its own overloads in its own namespace (found by
// argument-dependent lookup), written with Writer::record / Reader::record.
#include "num.hpp"
#include "result.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace notation {

constexpr int kNestingBudget = 128;

// ---------------------------------------------------------------- writing

class Writer {
public:
    explicit Writer(int budget = kNestingBudget) : budget_(budget) {}

    // A record: begin_record(), then field(name, value) for every field in file
    // order, then end_record(). `field` spends one nesting level on the value.
    void begin_record();
    template <class T>
    void field(std::string_view name, const T& value) {
        begin_field(name);
        put(*this, value);
        end_field();
    }
    void begin_field(std::string_view name);
    void end_field();
    void end_record();

    // A list of `count` elements: begin_list(count), then element(value) for each.
    void begin_list(size_t count);
    template <class T>
    void element(const T& value) {
        begin_element();
        put(*this, value);
        end_element();
    }
    void begin_element();
    void end_element();
    void end_list();

    // A tuple on one line: begin_tuple(), tuple_element(value)..., end_tuple().
    void begin_tuple();
    template <class T>
    void tuple_element(const T& value) {
        begin_tuple_element();
        put(*this, value);
        end_tuple_element();
    }
    void begin_tuple_element();
    void end_tuple_element();
    void end_tuple();

    // Optional values: none(), or begin_some(), the value, end_some().
    void none();
    void begin_some();
    void end_some();

    // A field or variant name, with the "r#" prefix where it is needed.
    void name(std::string_view name);

    void boolean(bool v);
    void integer(uint64_t v);
    void f32(float v);
    void f64(double v);
    void text(std::string_view utf8);
    // A whole list of 32-bit floats, the same as begin_list/element/end_list.
    void f32_list(const float* values, size_t count);

    // The text written so far, or the nesting-limit error.
    Result<std::string> finish() &&;

    // Raw access for fast paths (appends exactly these bytes).
    std::string& out() { return out_; }

private:
    void indent();
    bool spend();
    void give_back();

    std::string out_;
    int level_ = 0;  // indentation steps
    int depth_ = 0;  // nesting levels spent
    int budget_;
    bool failed_ = false;
};

// Built-in writers. Records and enums add their own `put` in their namespace.
void put(Writer& w, bool v);
void put(Writer& w, uint8_t v);
void put(Writer& w, uint32_t v);
void put(Writer& w, uint64_t v);
void put(Writer& w, float v);
void put(Writer& w, double v);
void put(Writer& w, const std::string& v);
void put(Writer& w, Vec2 v);
void put(Writer& w, Vec3 v);
void put(Writer& w, Quat v);
// The raster lists take the fast paths.
void put(Writer& w, const std::vector<float>& list);

template <class T>
void put(Writer& w, const std::vector<T>& list) {
    w.begin_list(list.size());
    for (const T& e : list) w.element(e);
    w.end_list();
}
template <class T, size_t N>
void put(Writer& w, const std::array<T, N>& tuple) {
    w.begin_tuple();
    for (const T& e : tuple) w.tuple_element(e);
    w.end_tuple();
}
template <class T>
void put(Writer& w, const std::optional<T>& v) {
    if (!v) return w.none();
    w.begin_some();
    put(w, *v);
    w.end_some();
}

// Writes one top-level value (no line break after it).
template <class T>
Result<std::string> write_text(const T& value) {
    Writer w;
    put(w, value);
    return std::move(w).finish();
}

// Formats a float as the notation writes it: shortest round-trip digits,
// positional, ".0" on whole values, "-0.0", "NaN", "-NaN", "inf", "-inf".
std::string format_f32(float v);
std::string format_f64(double v);

// ---------------------------------------------------------------- reading

// Bit i is set when field i (file order) was present.
using FieldMask = uint64_t;

class Reader {
public:
    explicit Reader(std::string_view utf8, int budget = kNestingBudget);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // White space, comments and the attributes at the head of the text.
    void begin_text();
    // Fails with "Non-whitespace trailing characters" when anything is left.
    void end_text();

    // Reads a record of type name `type` whose fields are `names` in file order
    // (at most 64). For each field present, calls `read_field(i)`, which must
    // read the value (usually `get(r, x)`); unknown fields are skipped,
    // duplicates fail. When the record ends, the first missing field whose bit
    // is set in `required` fails. Returns which fields were present.
    template <class F>
    FieldMask record(std::string_view type, std::initializer_list<std::string_view> names, FieldMask required,
                     F&& read_field) {
        return record_impl(type, names.begin(), names.size(), required, false, FieldFn(read_field));
    }
    // The fields of a variant with fields (`Real(...)`): "(" directly, no type
    // name, messages naming `variant`.
    template <class F>
    FieldMask variant_fields(std::string_view variant, std::initializer_list<std::string_view> names,
                             FieldMask required, F&& read_field) {
        return record_impl(variant, names.begin(), names.size(), required, true, FieldFn(read_field));
    }

    // Reads an enum value's name; returns the index into `variants`, or fails
    // with the unknown-variant message naming `type`.
    size_t variant(std::string_view type, std::initializer_list<std::string_view> variants);

    // A list: calls read_element() once per element.
    template <class F>
    void list(F&& read_element) {
        list_impl(ElementFn(read_element));
    }
    // A tuple of exactly `n` elements; `what` is the length message's first part,
    // e.g. "an array of length 4".
    template <class F>
    void tuple(size_t n, std::string_view what, F&& read_element) {
        tuple_impl(n, what, ElementFn(read_element));
    }
    // Vec2, Vec3, Quat with their optional glued type names.
    Vec2 vec2();
    Vec3 vec3();
    Quat quat();

    // An optional value: false for None; true after "Some(" (then read the value
    // and call end_some()), or for a bare value under implicit_some.
    bool begin_option();
    void end_some();

    bool boolean();
    uint64_t unsigned_integer(int bits);  // 8, 32 or 64
    float f32();
    double f64();
    std::string text();
    // A list of 32-bit floats, the same as list() with f32() per element.
    void f32_list(std::vector<float>& out);

    // Skips any well-formed value.
    void skip_value();

    // Fails at the current span with `message` (never returns).
    [[noreturn]] void fail(std::string message);

    struct Impl;

private:
    // Type-erased callbacks (no allocation; they live for the call).
    struct FieldFn {
        template <class F>
        FieldFn(F& f) : obj(&f), call([](void* o, size_t i) { (*static_cast<F*>(o))(i); }) {}
        void* obj;
        void (*call)(void*, size_t);
    };
    struct ElementFn {
        template <class F>
        ElementFn(F& f) : obj(&f), call([](void* o) { (*static_cast<F*>(o))(); }) {}
        void* obj;
        void (*call)(void*);
    };
    FieldMask record_impl(std::string_view type, const std::string_view* names, size_t count, FieldMask required,
                          bool variant, FieldFn read_field);
    void list_impl(ElementFn read_element);
    void tuple_impl(size_t n, std::string_view what, ElementFn read_element);

    Impl* impl_;
};

// Built-in readers. Records and enums add their own `get` in their namespace.
void get(Reader& r, bool& v);
void get(Reader& r, uint8_t& v);
void get(Reader& r, uint32_t& v);
void get(Reader& r, uint64_t& v);
void get(Reader& r, float& v);
void get(Reader& r, double& v);
void get(Reader& r, std::string& v);
void get(Reader& r, Vec2& v);
void get(Reader& r, Vec3& v);
void get(Reader& r, Quat& v);
void get(Reader& r, std::vector<float>& list);

template <class T>
void get(Reader& r, std::vector<T>& list) {
    list.clear();
    r.list([&] {
        list.emplace_back();
        get(r, list.back());
    });
}
template <class T, size_t N>
void get(Reader& r, std::array<T, N>& tuple) {
    size_t i = 0;
    r.tuple(N, "an array of length " + std::to_string(N), [&] { get(r, tuple[i++]); });
}
template <class T>
void get(Reader& r, std::optional<T>& v) {
    if (!r.begin_option()) {
        v.reset();
        return;
    }
    T value{};
    get(r, value);
    v = std::move(value);
    r.end_some();
}

// Reads a whole text holding one top-level value: attributes, the value via
// `read(Reader&)`, trailing white space. On failure the error text is
// "<span>: <message>", e.g. "3:5: Expected comma".
template <class F>
Status read_text(std::string_view utf8, F&& read, int budget = kNestingBudget);

}  // namespace notation

// ------------------------------------------------------------ implementation

namespace notation {

// Thrown inside the reader; read_text turns it into the error text.
struct Failure {
    std::string text;
};

template <class F>
Status read_text(std::string_view utf8, F&& read, int budget) {
    try {
        Reader r(utf8, budget);
        r.begin_text();
        read(r);
        r.end_text();
        return {};
    } catch (Failure& f) {
        return err(std::move(f.text));
    }
}

}  // namespace notation
