// SipHash-c-d.
#include "hash.hpp"

#include <array>
#include <cassert>
#include <random>

namespace hash {

namespace {

// `b` must lie in 1..63: at 0 the right shift would be by 64, which is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sipround(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

}  // namespace

SipHasher::SipHasher(int c, int d, uint64_t k0, uint64_t k1)
    : c_(c), d_(d),
      v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull) {
    assert(c >= 1 && d >= 1);
}

// The word goes into v3 before the rounds and into v0 after them; moving either xor changes the
// hash.
void SipHasher::compress(uint64_t m) {
    v3_ ^= m;
    for (int r = 0; r < c_; ++r) sipround(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

// How the input is cut into calls does not affect the hash: after 5 bytes, a call with 11 puts 3
// into the pending word and compresses it, then compresses the other 8 as one whole word and
// leaves nothing pending.
void SipHasher::update(std::span<const uint8_t> bytes) {
    total_ += bytes.size();
    size_t n = 0;
    // Fill the pending word first, then whole words, then keep the rest.
    while (tail_len_ != 0 && n < bytes.size()) {
        tail_ |= uint64_t(bytes[n++]) << (8 * tail_len_);
        if (++tail_len_ == 8) {
            compress(tail_);
            tail_ = 0;
            tail_len_ = 0;
        }
    }
    for (; n + 8 <= bytes.size(); n += 8) {
        uint64_t m = 0;
        for (int b = 0; b < 8; ++b) m |= uint64_t(bytes[n + b]) << (8 * b);
        compress(m);
    }
    for (; n < bytes.size(); ++n) tail_ |= uint64_t(bytes[n]) << (8 * tail_len_++);
}

uint64_t SipHasher::finish() {
    // At most 7 bytes are pending, so the top byte is free for the length modulo 256: 258 bytes
    // put 2 there. Empty input still compresses this one word.
    compress(tail_ | (total_ << 56));
    v2_ ^= 0xff;
    for (int r = 0; r < d_; ++r) sipround(v0_, v1_, v2_, v3_);
    return v0_ ^ v1_ ^ v2_ ^ v3_;
}

SipHasher process_hasher() {
    // A static local is initialised once even when threads race here, so hashers from different
    // threads share one key.
    static const std::array<uint64_t, 2> key = [] {
        std::random_device device;
        std::array<uint64_t, 2> k{};
        for (uint64_t& v : k) v = uint64_t(device()) << 32 | device();
        return k;
    }();
    return SipHasher(1, 3, key[0], key[1]);
}

uint64_t siphash(int c, int d, uint64_t k0, uint64_t k1, std::span<const uint8_t> bytes) {
    SipHasher h(c, d, k0, k1);
    h.update(bytes);
    return h.finish();
}

}  // namespace hash
