#pragma once
// A little-endian byte writer: the one encoder of binary integers, floats and
// length-prefixed texts behind the KN5 models, the AI splines and the zip
// archive.
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace export_::bytes {

struct Writer {
    std::vector<uint8_t> out;

    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint16_t v) { put(v); }
    void u32(uint32_t v) { put(v); }
    void i32(int32_t v) { put(uint32_t(v)); }
    void u64(uint64_t v) { put(v); }
    // IEEE 754 single precision, bits as they are (NaN payloads kept).
    void f32(float v) {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        put(b);
    }
    void raw(std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
    void raw(std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
    // A u32 byte count followed by the text's bytes (no terminator).
    void str32(std::string_view s) {
        u32(uint32_t(s.size()));
        raw(s);
    }

    size_t size() const { return out.size(); }
    // Overwrites four bytes at `at` (a place reserved earlier) with `v`.
    void patch_u32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
    }

private:
    template <class U>
    void put(U v) {
        for (size_t i = 0; i < sizeof(U); ++i) out.push_back(uint8_t(v >> (8 * i)));
    }
};

// Little-endian reads for tests and readers of our own files; the caller
// checks that `at + size` lies within the bytes.
inline uint32_t read_u32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint16_t read_u16(std::span<const uint8_t> b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
inline float read_f32(std::span<const uint8_t> b, size_t at) {
    uint32_t v = read_u32(b, at);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

}  // namespace export_::bytes
