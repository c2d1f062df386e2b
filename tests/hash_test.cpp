/*
 * Checks SipHash against known outputs, and that hashing a message in pieces gives the same result
 * as hashing it at once.
 */
#include "hash.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The key bytes are packed little-endian, so byte 00 is the lowest of kK0.
const uint64_t kK0 = 0x0706050403020100ull, kK1 = 0x0f0e0d0c0b0a0908ull;  // key bytes 00..0f

TEST(SipHash, TwoFourReferenceVectors) {
    // Published SipHash-2-4 outputs for key 00..0f and message 00..n-1.
    struct Case { size_t len; uint64_t want; };
    const Case kCases[] = {
        {0, 0x726fdb47dd0e0e31ull},
        {1, 0x74f839c593dc67fdull},
        {2, 0x0d6c8009d9a94f5aull},
        {3, 0x85676696d7fb7e2dull},
        {7, 0xab0200f58b01d137ull},
        {8, 0x93f5f5799a932462ull},
        {15, 0xa129ca6149be45e5ull},
        {63, 0x958a324ceb064572ull},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.len);
        std::vector<uint8_t> msg(c.len);
        for (size_t i = 0; i < c.len; ++i) msg[i] = uint8_t(i);
        EXPECT_EQ(hash::siphash(2, 4, kK0, kK1, msg), c.want);
    }
}

TEST(SipHash, IncrementalMatchesOneShot) {
    std::vector<uint8_t> msg(37);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = uint8_t(i * 7 + 1);
    // Cuts 0 and 37 leave one part empty, 8 falls on a word boundary, and 3 and 13 split an 8-byte
    // word, so bytes must carry over between updates.
    for (size_t cut : {size_t(0), size_t(3), size_t(8), size_t(13), size_t(37)}) {
        SCOPED_TRACE(cut);
        hash::SipHasher h(1, 3, 0, 0);
        h.update(std::span(msg).first(cut));
        h.update(std::span(msg).subspan(cut));
        EXPECT_EQ(h.finish(), hash::siphash(1, 3, 0, 0, msg));
    }
    EXPECT_NE(hash::siphash(1, 3, 0, 0, msg), hash::siphash(2, 4, 0, 0, msg));
}

}  // namespace
