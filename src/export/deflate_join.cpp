// The walk of a raw DEFLATE stream's blocks, and the turn of its end into a
// flush.
#include "export/deflate_join.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace export_::deflate {

namespace {

// The bits of a stream from `pos` on, least significant first; bits beyond
// the last byte read as zeros, and `over` tells that they were reached.
class Bits {
public:
    explicit Bits(std::span<const uint8_t> s) : s_(s) {}

    // At least 57 bits from `pos` on.
    uint64_t peek() const {
        const size_t at = pos >> 3;
        uint64_t v = 0;
        if (std::endian::native == std::endian::little && at + 8 <= s_.size()) {
            std::memcpy(&v, s_.data() + at, 8);
        } else {
            for (size_t i = 0; i < 8 && at + i < s_.size(); ++i) v |= uint64_t(s_[at + i]) << (8 * i);
        }
        return v >> (pos & 7);
    }
    uint32_t take(int n) {
        const uint32_t v = uint32_t(peek() & ((uint64_t(1) << n) - 1));
        pos += size_t(n);
        return v;
    }
    bool over() const { return pos > s_.size() * 8; }
    std::span<const uint8_t> bytes() const { return s_; }

    size_t pos = 0;

private:
    std::span<const uint8_t> s_;
};

constexpr int kMaxBits = 15;
constexpr int kFastBits = 12;
constexpr int kMaxSymbols = 288;

// A canonical Huffman code: its symbols by code, and a table that decodes
// codes of up to `kFastBits` bits in one look.
struct Code {
    std::array<uint16_t, kMaxBits + 1> count{};
    std::array<uint16_t, kMaxSymbols> symbol{};
    std::array<uint16_t, 1 << kFastBits> fast{};  // symbol << 4 | length; 0 for a longer code
};

// Builds the code of `n` code lengths; false when it is over-subscribed.
// note: an incomplete code is taken; a code that is not in it decodes as
// an error.
bool build(Code& c, const uint8_t* lengths, int n) {
    c.count.fill(0);
    for (int i = 0; i < n; ++i) ++c.count[lengths[i]];
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left = (left << 1) - c.count[len];
        if (left < 0) return false;
    }
    std::array<uint16_t, kMaxBits + 2> offset{};
    for (int len = 1; len <= kMaxBits; ++len) offset[len + 1] = uint16_t(offset[len] + c.count[len]);
    for (int i = 0; i < n; ++i)
        if (lengths[i] != 0) c.symbol[offset[lengths[i]]++] = uint16_t(i);
    c.fast.fill(0);
    unsigned code = 0;
    int index = 0;
    for (int len = 1; len <= kFastBits; ++len) {
        for (int k = 0; k < c.count[len]; ++k, ++code) {
            // note: codes are packed first bit first, so the table is indexed by the reversed code.
            unsigned rev = 0;
            for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
            const uint16_t entry = uint16_t(c.symbol[size_t(index++)] << 4 | len);
            for (unsigned r = rev; r < (1u << kFastBits); r += 1u << len) c.fast[r] = entry;
        }
        code <<= 1;
    }
    return true;
}

// The symbol of code `c` that the bits `v` begin with (the first bit the
// lowest), its code's length in `len`; -1 when they begin with no code of it.
int symbol_of(uint64_t v, const Code& c, unsigned& len) {
    if (const uint16_t e = c.fast[v & ((1u << kFastBits) - 1)]; e != 0) {
        len = e & 15u;
        return e >> 4;
    }
    int code = 0, first = 0, index = 0;
    for (int n = 1; n <= kMaxBits; ++n) {
        code |= int((v >> (n - 1)) & 1u);
        const int count = c.count[n];
        if (code - count < first) {
            len = unsigned(n);
            return c.symbol[size_t(index + (code - first))];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

// The next symbol of code `c`, or -1 when the bits are no code of it.
int decode(Bits& b, const Code& c) {
    unsigned len = 0;
    const int sym = symbol_of(b.peek(), c, len);
    if (sym >= 0) b.pos += len;
    return sym;
}

constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Codes {
    Code lit, dist;
};

const Codes& fixed_codes() {
    static const Codes codes = [] {
        Codes c;
        std::array<uint8_t, kMaxSymbols> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.end(), 8);
        build(c.lit, lengths.data(), kMaxSymbols);
        lengths.fill(5);
        build(c.dist, lengths.data(), 30);
        return c;
    }();
    return codes;
}

// Reads a dynamic block's code lengths into `c`; false when they are bad.
bool dynamic_codes(Bits& b, Codes& c) {
    const int lits = int(b.take(5)) + 257, dists = int(b.take(5)) + 1, lens = int(b.take(4)) + 4;
    if (lits > 286 || dists > 30) return false;
    static constexpr std::array<uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::array<uint8_t, 19> code_lengths{};
    for (int i = 0; i < lens; ++i) code_lengths[kOrder[size_t(i)]] = uint8_t(b.take(3));
    Code lengths_code;
    if (!build(lengths_code, code_lengths.data(), 19)) return false;
    std::array<uint8_t, 286 + 30> lengths{};
    for (int at = 0; at < lits + dists;) {
        if (b.over()) return false;
        const int sym = decode(b, lengths_code);
        if (sym < 0) return false;
        if (sym < 16) {
            lengths[size_t(at++)] = uint8_t(sym);
            continue;
        }
        uint8_t value = 0;
        int repeat = 0;
        if (sym == 16) {
            if (at == 0) return false;
            value = lengths[size_t(at - 1)];
            repeat = 3 + int(b.take(2));
        } else if (sym == 17) {
            repeat = 3 + int(b.take(3));
        } else {
            repeat = 11 + int(b.take(7));
        }
        if (at + repeat > lits + dists) return false;
        std::fill_n(lengths.begin() + at, repeat, value);
        at += repeat;
    }
    if (lengths[256] == 0) return false;  // a block needs its end code
    return build(c.lit, lengths.data(), lits) && build(c.dist, lengths.data() + lits, dists);
}

// Walks the codes of a Huffman block up to its end code; false when they are bad.
// note: the bits are kept in a word refilled eight bytes at a time, since
// this walk over every code of a stream is the cost of the whole join.
bool walk_codes(Bits& b, const Codes& c) {
    const std::span<const uint8_t> s = b.bytes();
    size_t at = b.pos >> 3;  // the next byte to take in
    size_t beyond = 0;       // zero bits taken in past the last byte
    uint64_t buf = 0;        // `have` bits, the next one lowest
    unsigned have = 0;
    auto refill = [&] {
        if (std::endian::native == std::endian::little && at + 8 <= s.size()) {
            uint64_t word;
            std::memcpy(&word, s.data() + at, 8);
            buf |= word << have;
            at += (63 - have) >> 3;
            have |= 56;
            return;
        }
        for (; have <= 56; have += 8) {
            if (at < s.size())
                buf |= uint64_t(s[at++]) << have;
            else
                beyond += 8;
        }
    };
    auto drop = [&](unsigned n) {
        buf >>= n;
        have -= n;
    };
    auto taken = [&] { return at * 8 + beyond - have; };
    refill();
    drop(unsigned(b.pos & 7));
    // note: a code and its extra bits, twice, take at most 48 bits.
    for (;;) {
        if (have < 48) refill();
        if (taken() > s.size() * 8) return false;
        unsigned len = 0;
        int sym = symbol_of(buf, c.lit, len);
        if (sym < 0) return false;
        drop(len);
        if (sym < 256) continue;
        if (sym == 256) break;
        sym -= 257;
        if (sym >= int(kLengthExtra.size())) return false;
        drop(kLengthExtra[size_t(sym)]);
        const int d = symbol_of(buf, c.dist, len);
        if (d < 0 || d >= int(kDistanceExtra.size())) return false;
        drop(len + kDistanceExtra[size_t(d)]);
    }
    b.pos = taken();
    return true;
}

}  // namespace

std::optional<StreamEnd> stream_end(std::span<const uint8_t> stream) {
    Bits b(stream);
    Codes dynamic;
    for (;;) {
        const size_t header = b.pos;
        const bool last = b.take(1) != 0;
        const uint32_t type = b.take(2);
        if (type == 0) {
            b.pos = (b.pos + 7) & ~size_t(7);
            const uint32_t len = b.take(16), nlen = b.take(16);
            if (len != (~nlen & 0xFFFFu)) return std::nullopt;
            b.pos += size_t(len) * 8;
        } else if (type == 1) {
            if (!walk_codes(b, fixed_codes())) return std::nullopt;
        } else if (type == 2) {
            if (!dynamic_codes(b, dynamic) || !walk_codes(b, dynamic)) return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (b.over()) return std::nullopt;
        if (last) {
            if ((b.pos + 7) / 8 != stream.size()) return std::nullopt;
            return StreamEnd{header, b.pos};
        }
    }
}

std::optional<size_t> go_on(std::span<uint8_t> room, size_t size) {
    if (size > room.size() || room.size() - size < kGoOnRoom) return std::nullopt;
    const std::optional<StreamEnd> end = stream_end(room.first(size));
    if (!end) return std::nullopt;
    room[end->last_block >> 3] &= uint8_t(~(1u << (end->last_block & 7)));
    // The empty stored block: three zero bits (not the last, stored), zeros
    // up to the byte boundary, its length 0 and that length's complement.
    const size_t aligned = (end->end + 3 + 7) / 8;
    for (size_t i = end->end >> 3; i < aligned; ++i)
        room[i] &= i == (end->end >> 3) ? uint8_t((1u << (end->end & 7)) - 1) : uint8_t(0);
    const uint8_t stored[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(room.data() + aligned, stored, 4);
    return aligned + 4;
}

}  // namespace export_::deflate
