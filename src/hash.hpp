#pragma once
// SipHash-c-d, the keyed 64-bit hash behind content-derived texture names.
// Based on: Aumasson and Bernstein, "SipHash: a fast short-input PRF" (2012).
#include <cstddef>
#include <cstdint>
#include <span>

namespace hash {

// SipHash with c compression rounds and d finalisation rounds under the key
// (k0, k1), k0 being the first eight key bytes read little-endian.
// Incremental: feed bytes with `update`, then `finish` once.
class SipHasher {
public:
    SipHasher(int c, int d, uint64_t k0, uint64_t k1);
    void update(std::span<const uint8_t> bytes);
    uint64_t finish();

private:
    void compress(uint64_t m);
    int c_, d_;
    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;    // pending bytes, little-endian
    size_t tail_len_ = 0;  // 0..7
    uint64_t total_ = 0;   // bytes fed so far
};

// A SipHash-1-3 hasher under a key drawn at random once per process: the
// content keys of caches, whose values differ from run to run, so that no
// pair of inputs collides in every run.
SipHasher process_hasher();

// One-shot SipHash-c-d of `bytes`.
uint64_t siphash(int c, int d, uint64_t k0, uint64_t k1, std::span<const uint8_t> bytes);

}  // namespace hash
