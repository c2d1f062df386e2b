/*
 * Checks that raw deflate streams compressed apart can be glued into one valid stream. Each piece
 * is compressed by itself, stream_end finds where its last block starts and where it ends, and
 * go_on rewrites a piece so that another may follow. The last piece skips go_on, since its final
 * block has to end the joined stream. A second test feeds cut, flipped, lengthened and random
 * bytes to the same two functions.
 */
#include "export/deflate_join.hpp"
#include "inflate_raw.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A fixed seed makes the words the same on every run; the resize may cut the last word short.
Bytes text(size_t n) {
    static const char* kWords[] = {"kerb ", "verge ", "barrier ", "run-off ", "apex ", "pit ", "lane "};
    std::mt19937 rng(5);
    std::string s;
    while (s.size() < n) s += kWords[rng() % 7];
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

Bytes noise(size_t n) {
    std::mt19937 rng(9);
    Bytes b(n);
    for (uint8_t& c : b) c = uint8_t(rng());
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A whole raw stream of `in` by libdeflate at `level` (0: stored blocks
// only) or, at a negative level, by zlib with fixed codes only.
Bytes compress(const uint8_t* in, size_t n, int level) {
    Bytes out;
    if (level >= 0) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        // The bound is the largest output possible for n bytes, so the call cannot run out of
        // room; the second resize trims to the real length.
        out.resize(libdeflate_deflate_compress_bound(c, n));
        out.resize(libdeflate_deflate_compress(c, in, n, out.data(), out.size()));
        libdeflate_free_compressor(c);
        return out;
    }
    z_stream z{};
    // Negative window bits ask zlib for a raw stream, without the zlib header and checksum, which
    // is also what libdeflate's deflate call makes.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_FIXED), Z_OK);
    out.resize(deflateBound(&z, uLong(n)) + 16);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(n);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // Z_FINISH returns Z_STREAM_END in one call only if the output has room for everything, hence
    // the bound above.
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

TEST(DeflateJoin, PiecesMadeApartJoinIntoOneStreamOfTheContents) {
    struct Case {
        const char* name;
        Bytes contents;
        size_t piece;
    };
    const Case kCases[] = {
        {"text in pieces of 64 KiB", text(300000), 65536},
        {"noise: stored blocks", noise(200000), 70000},
        {"zeros: long runs", Bytes(500000, 0), 131072},
        {"noise, text and zeros in each piece", concat({noise(40000), text(90000), Bytes(30000, 7)}), 50000},
        {"pieces of a single byte", text(9), 1},
        {"pieces of a few bytes", text(1000), 7},
    };
    const int kLevels[] = {0, 1, 6, 12, -1};
    for (const Case& c : kCases)
        for (const int level : kLevels) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            Bytes joined;
            // Text of 300000 bytes in pieces of 65536 makes four full pieces and one of 37856. No
            // piece refers back to an earlier one, because each was compressed with an empty
            // history.
            for (size_t at = 0; at < c.contents.size(); at += c.piece) {
                const size_t n = std::min(c.piece, c.contents.size() - at);
                Bytes s = compress(c.contents.data() + at, n, level);
                const auto end = export_::deflate::stream_end(s);
                ASSERT_TRUE(end.has_value());
                // Both positions count bits. The end is rounded up to whole bytes to match the
                // size: a stream ending at bit 17 fills 3 bytes.
                EXPECT_LT(end->last_block, end->end);
                EXPECT_EQ((end->end + 7) / 8, s.size());
                if (at + n < c.contents.size()) {
                    const size_t had = s.size();
                    s.resize(had + export_::deflate::kGoOnRoom, 0xAB);  // room that holds other bytes
                    // The vector has to grow first: go_on writes into the spare room after the had
                    // bytes and returns the new length, which the resize below trims to.
                    const auto size = export_::deflate::go_on(s, had);
                    ASSERT_TRUE(size.has_value());
                    s.resize(*size);
                    // These are the length fields of an empty stored block. Its data starts on a
                    // byte boundary, so the next piece can be appended as plain bytes.
                    EXPECT_EQ(std::vector<uint8_t>(s.end() - 4, s.end()), (Bytes{0, 0, 0xFF, 0xFF}));
                }
                joined.insert(joined.end(), s.begin(), s.end());
            }
            EXPECT_EQ(testing_inflate::inflate_raw(joined, c.contents.size()), c.contents);
        }
}

TEST(DeflateJoin, DamagedStreamsAreRefusedOrReadSafely) {
    // Text, noise and zeros give the damage different kinds of data to hit, and the three levels
    // give it differently coded blocks.
    const Bytes contents = concat({text(3000), noise(300), Bytes(400, 0)});
    const Bytes kStreams[] = {compress(contents.data(), contents.size(), 6),
                              compress(contents.data(), contents.size(), -1),
                              compress(contents.data(), contents.size(), 0)};
    for (const Bytes& whole : kStreams) {
        // Cut short anywhere: never a whole stream.
        for (size_t n = 0; n < whole.size(); ++n) {
            const Bytes cut(whole.begin(), whole.begin() + long(n));
            EXPECT_FALSE(export_::deflate::stream_end(cut).has_value()) << "cut to " << n;
        }
        // One bit flipped anywhere: refused, or an end inside the bytes.
        for (size_t bit = 0; bit < whole.size() * 8; ++bit) {
            Bytes flipped = whole;
            flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
            // Either outcome is allowed, because a flipped bit can turn one literal into another
            // and leave a well-formed stream. The end must still lie within the input.
            if (const auto end = export_::deflate::stream_end(flipped)) {
                EXPECT_LE(end->end, flipped.size() * 8);
            }
        }
        // Bytes after the end: not a stream that fills them.
        Bytes longer = whole;
        longer.push_back(0);
        EXPECT_FALSE(export_::deflate::stream_end(longer).has_value());
    }
    // Noise, and room too small: refused, the room left as it was.
    Bytes junk = noise(4096);
    const Bytes before = junk;
    // There are 96 spare bytes here, so it is the noise that gets refused. In the next call the
    // stream is whole but has no spare byte.
    EXPECT_FALSE(export_::deflate::go_on(junk, 4000).has_value());
    Bytes tight = kStreams[0];
    EXPECT_FALSE(export_::deflate::go_on(tight, tight.size()).has_value());
    EXPECT_EQ(junk, before);
    EXPECT_EQ(tight, kStreams[0]);
}

}  // namespace
