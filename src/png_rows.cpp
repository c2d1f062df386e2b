/*
 * Turns rows of 8-bit RGB or RGBA pixels into PNG bytes and back, holding one band of filtered
 * rows at a time. On the way out, add filters a band in parallel jobs, then add_filtered deflates
 * it in row order and deflate_into_chunks cuts the stream into IDAT chunks; finish succeeds only
 * once all rows are in. On the way in, the constructor checks everything up to the first IDAT,
 * rows inflates and unfilters, and finish checks the tail. Both classes carry the last row across
 * bands in prev_, because filters refer to the row above, and both stay failed once ok_ is
 * cleared.
 */
#include "png_rows.hpp"

#include "workers.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace png_rows {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The IDAT chunk size of the writer: the size of libpng's compression buffer.
constexpr size_t kChunk = 8192;

// Reader bounds. note: well inside what other decoders accept, so a file
// this reader takes is never one that they refuse for its size.
constexpr uint32_t kMaxSide = uint32_t(1) << 24;
// Tested besides kMaxSide because two sides of 2^24 would multiply to 2^48 pixels; at four bytes a
// pixel this bound keeps the RGBA result within 1 GiB.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;
constexpr uint32_t kMaxIdat = uint32_t(1) << 20;
constexpr uint32_t kMaxAncillary = uint32_t(1) << 16;
// Counted over the whole file: extra_chunks_ is not reset between the chunks before the IDAT run
// and those after it.
constexpr uint32_t kMaxExtraChunks = 64;
// Bytes of filtered rows inflated at a time.
constexpr size_t kBandBytes = size_t(1) << 20;

// Packs the letters with the first in the top byte, so the value equals be32 of a chunk's type
// field: "IHDR" becomes 0x49484452. skip_ancillary relies on this order when it tests single
// letters.
constexpr uint32_t tag(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kIHDR = tag("IHDR"), kIDAT = tag("IDAT"), kIEND = tag("IEND"), kTRNS = tag("tRNS");

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

// The length counts the data alone, while the CRC covers type and data. An empty chunk such as
// IEND therefore takes 12 bytes and has a CRC over its four type letters.
void put_chunk(std::vector<uint8_t>& out, uint32_t type, const uint8_t* data, size_t n) {
    put32(out, uint32_t(n));
    // Kept as an offset rather than a pointer, since the inserts below may move the vector's
    // storage.
    const size_t at = out.size();
    put32(out, type);
    if (n > 0) out.insert(out.end(), data, data + n);
    put32(out, uint32_t(crc32(0, &out[at], uInt(n + 4))));
}

// A filtered byte's weight in the filter choice: its size read as signed.
inline uint32_t cost(int d) {
    // The mask wraps the difference to the byte that would be stored: -3 becomes 253 and costs 3,
    // and 200 costs 56.
    const int v = d & 0xff;
    return uint32_t(v < 128 ? v : 256 - v);
}

// Picks the neighbour nearest to a + b - c without forming that sum: p and q are its distances
// from a and b, and p + q its distance from c. With a = 10, b = 20, c = 12 the distances are 8, 2
// and 6, so b wins. Ties go to a, then b, which decoding must repeat exactly.
inline int paeth(int a, int b, int c) {
    const int p = b - c, q = a - c;
    const int pa = p < 0 ? -p : p, pb = q < 0 ? -q : q, pc = p + q < 0 ? -(p + q) : p + q;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The sums of the five filters' bytes for row `x` below row `up`.
__attribute__((target_clones("avx2", "default"))) void filter_sums(const uint8_t* x, const uint8_t* up,
                                                                   size_t n, size_t bpp, uint32_t* sums) {
    uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    // The first pixel has no left neighbour, so a and c count as 0: sub leaves the byte as it is,
    // average subtracts half of b, and Paeth always settles on b. Handling it apart keeps the main
    // loop free of a bounds test.
    for (size_t i = 0; i < bpp; ++i) {
        const int v = x[i], b = up[i];
        s0 += cost(v), s1 += cost(v), s2 += cost(v - b), s3 += cost(v - (b >> 1)), s4 += cost(v - b);
    }
    for (size_t i = bpp; i < n; ++i) {
        const int v = x[i], a = x[i - bpp], b = up[i], c = up[i - bpp];
        s0 += cost(v), s1 += cost(v - a), s2 += cost(v - b), s3 += cost(v - ((a + b) >> 1));
        s4 += cost(v - paeth(a, b, c));
    }
    sums[0] = s0, sums[1] = s1, sums[2] = s2, sums[3] = s3, sums[4] = s4;
}

// Writes the filter type and the filtered bytes of row `x` (n bytes) to `out`.
void filter_row(const uint8_t* x, const uint8_t* up, size_t n, size_t bpp, uint8_t* out) {
    uint32_t sums[5];
    filter_sums(x, up, n, bpp, sums);
    int best = 0;
    // The strict comparison keeps the lowest filter number on a tie: sums of 90, 70, 70, 80, 75
    // choose filter 1.
    for (int f = 1; f < 5; ++f)
        if (sums[f] < sums[best]) best = f;
    out[0] = uint8_t(best);
    uint8_t* d = out + 1;
    // Each case subtracts original bytes, not ones already filtered, and leaves the input row
    // intact, because it serves as `up` for the row below.
    switch (best) {
        case 0:
            std::memcpy(d, x, n);
            break;
        case 1:
            for (size_t i = 0; i < n; ++i) d[i] = uint8_t(x[i] - (i >= bpp ? x[i - bpp] : 0));
            break;
        case 2:
            for (size_t i = 0; i < n; ++i) d[i] = uint8_t(x[i] - up[i]);
            break;
        case 3:
            for (size_t i = 0; i < n; ++i)
                d[i] = uint8_t(x[i] - (((i >= bpp ? x[i - bpp] : 0) + up[i]) >> 1));
            break;
        default:
            for (size_t i = 0; i < bpp; ++i) d[i] = uint8_t(x[i] - up[i]);
            for (size_t i = bpp; i < n; ++i) d[i] = uint8_t(x[i] - paeth(x[i - bpp], up[i], up[i - bpp]));
            break;
    }
}

#if defined(__SSE2__)
// One pixel of `bpp` (3 or 4) bytes in the low lanes of a register.
inline __m128i load_px(const uint8_t* p, size_t bpp) {
    // Copying just bpp bytes avoids reading past the last pixel of a row; with three bytes the
    // fourth lane stays zero.
    uint32_t v = 0;
    std::memcpy(&v, p, bpp);
    return _mm_cvtsi32_si128(int(v));
}
// Writes bpp bytes and no more, since the byte after a three-byte pixel is the next pixel's still
// filtered value.
inline void store_px(uint8_t* p, __m128i v, size_t bpp) {
    const uint32_t x = uint32_t(_mm_cvtsi128_si32(v));
    std::memcpy(p, &x, bpp);
}
#endif

// Undoes filter `type` on row `cur` (n bytes, a multiple of `bpp`) below the
// decoded row `up`. note: sub, average and Paeth depend on the pixel to the
// left, so they go a pixel at a time, all of its bytes at once.
void unfilter(uint8_t type, uint8_t* cur, const uint8_t* up, size_t n, size_t bpp) {
    // Up needs no left neighbour, so it runs bytewise with or without SSE2. Type 0 matches no
    // branch in this function and leaves the row unchanged.
    if (type == 2) {
        for (size_t i = 0; i < n; ++i) cur[i] = uint8_t(cur[i] + up[i]);
        return;
    }
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // `a` holds the decoded pixel to the left and starts at zero for the missing one; the 8-bit
    // lanes wrap modulo 256, as the filter requires.
    if (type == 1) {
        __m128i a = zero;
        for (size_t i = 0; i < n; i += bpp) {
            a = _mm_add_epi8(a, load_px(cur + i, bpp));
            store_px(cur + i, a, bpp);
        }
    } else if (type == 3) {
        // _mm_avg_epu8 rounds up: for a = 5 and b = 8 it gives 7, and the low bit of 5 ^ 8 is 1,
        // which brings it down to 6, the same as 13 >> 1. The sum thus never needs a ninth bit.
        const __m128i ones = _mm_set1_epi8(1);
        __m128i a = zero;
        for (size_t i = 0; i < n; i += bpp) {
            const __m128i b = load_px(up + i, bpp);
            // (a + b) >> 1: the rounded-up average less the odd bit.
            const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), ones));
            a = _mm_add_epi8(load_px(cur + i, bpp), avg);
            store_px(cur + i, a, bpp);
        }
    } else if (type == 4) {
        // In 16-bit lanes: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|;
        // the predictor is a, b or c, the first whose distance is smallest.
        auto abs16 = [&](__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(zero, x)); };
        // Selects per lane: x where the mask is all ones, y where it is zero.
        auto pick = [](__m128i mask, __m128i x, __m128i y) {
            return _mm_or_si128(_mm_and_si128(mask, x), _mm_andnot_si128(mask, y));
        };
        const __m128i low = _mm_set1_epi16(0xff);
        __m128i a = zero, c = zero;
        for (size_t i = 0; i < n; i += bpp) {
            const __m128i b = _mm_unpacklo_epi8(load_px(up + i, bpp), zero);
            const __m128i d = _mm_unpacklo_epi8(load_px(cur + i, bpp), zero);
            // The differences range from -255 to 255 and their sum from -510 to 510, hence the
            // 16-bit lanes.
            const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
            const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
            const __m128i least = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
            const __m128i pred = pick(_mm_cmpeq_epi16(least, pa), a, pick(_mm_cmpeq_epi16(least, pb), b, c));
            // Wraps to a byte before packing: 200 + 100 must give 44, whereas _mm_packus_epi16
            // alone would saturate 300 to 255. It also leaves `a` in 0..255 for the next pixel's
            // distances.
            a = _mm_and_si128(_mm_add_epi16(pred, d), low);
            store_px(cur + i, _mm_packus_epi16(a, a), bpp);
            // The pixel above this one is the upper-left neighbour of the next.
            c = b;
        }
    }
#else
    // Works in place from left to right, so cur[i - bpp] is already decoded when it is read. The
    // first pixel gets its own loop, with its left neighbours taken as zero.
    switch (type) {
        case 1:
            for (size_t i = bpp; i < n; ++i) cur[i] = uint8_t(cur[i] + cur[i - bpp]);
            break;
        case 3:
            for (size_t i = 0; i < bpp; ++i) cur[i] = uint8_t(cur[i] + (up[i] >> 1));
            for (size_t i = bpp; i < n; ++i) cur[i] = uint8_t(cur[i] + ((cur[i - bpp] + up[i]) >> 1));
            break;
        case 4:
            for (size_t i = 0; i < bpp; ++i) cur[i] = uint8_t(cur[i] + up[i]);
            for (size_t i = bpp; i < n; ++i)
                cur[i] = uint8_t(cur[i] + paeth(cur[i - bpp], up[i], up[i - bpp]));
            break;
        default:
            break;
    }
#endif
}

bool is_letter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// Writer ---------------------------------------------------------------------

bool writes(uint32_t width, uint32_t height, uint32_t channels) {
    // The channel test comes first, so the division never sees zero. The width bound keeps a row
    // plus its filter byte within 31 bits. For the size test, 64 × 64 RGBA has 64 × 257 = 16448
    // bytes and passes, while 64 × 63 has 16191 and does not.
    if ((channels != 3 && channels != 4) || width < 2 || height < 2 || width > 0x7fffffffu / channels - 1)
        return false;
    // note: libpng narrows the deflate window for at most 16 KiB of rows.
    return uint64_t(height) * (uint64_t(width) * channels + 1) > 16384;
}

Writer::Writer(uint32_t width, uint32_t height, uint32_t channels)
    : height_(height), channels_(channels), row_bytes_(size_t(width) * channels) {
    if (!writes(width, height, channels)) return;
    if (deflateInit2(&z_, 2, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) return;
    // Two flags, because ok_ drops on failure or after finish, while deflating_ stays set so that
    // the destructor still frees zlib's state.
    ok_ = deflating_ = true;
    prev_.resize(row_bytes_);
    zbuf_.resize(kChunk);
    z_.next_out = zbuf_.data();
    z_.avail_out = uInt(kChunk);
    const uint64_t raw = uint64_t(height) * (row_bytes_ + 1);
    // An estimate for the reservation: the raw rows, a thousandth more and 64 KiB for deflate's
    // overhead, then 12 framing bytes per chunk. A longer result would merely make the vector
    // grow.
    const uint64_t bound = raw + raw / 1000 + 64 * 1024;
    out_.reserve(size_t(bound + bound / kChunk * 12 + 64));
    out_.insert(out_.end(), kSignature, kSignature + 8);
    std::vector<uint8_t> ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    // Bit depth 8, colour type 6 for RGBA or 2 for RGB, then zero for compression, filter method
    // and interlacing.
    const uint8_t rest[5] = {8, uint8_t(channels == 4 ? 6 : 2), 0, 0, 0};
    ihdr.insert(ihdr.end(), rest, rest + 5);
    put_chunk(out_, kIHDR, ihdr.data(), ihdr.size());
}

Writer::~Writer() {
    if (deflating_) deflateEnd(&z_);
}

// Feeds n bytes to deflate and emits a chunk whenever zbuf_ fills. A partly filled zbuf_ stays for
// the next call, so chunk borders do not depend on how the caller splits the rows.
bool Writer::deflate_into_chunks(const uint8_t* data, size_t n, int flush) {
    z_.next_in = const_cast<uint8_t*>(data);
    z_.avail_in = uInt(n);
    for (;;) {
        const int r = deflate(&z_, flush);
        if (r == Z_STREAM_ERROR) return ok_ = false;
        // Tested before the input and end checks because a full buffer may hide more pending
        // output; deflate must run again with the same flush value.
        if (z_.avail_out == 0) {
            put_chunk(out_, kIDAT, zbuf_.data(), kChunk);
            z_.next_out = zbuf_.data();
            z_.avail_out = uInt(kChunk);
            continue;
        }
        if (flush == Z_NO_FLUSH) {
            // Used-up input counts as success before r is looked at: the extra call after a full
            // chunk may have nothing to do and return Z_BUF_ERROR.
            if (z_.avail_in == 0) return true;
            if (r != Z_OK) return ok_ = false;
            continue;
        }
        if (r == Z_STREAM_END) {
            // Zero when the stream ended exactly at a chunk border: that chunk is already out and
            // the repeated call just reports the end again, so no empty IDAT is written.
            const size_t used = kChunk - z_.avail_out;
            if (used > 0) put_chunk(out_, kIDAT, zbuf_.data(), used);
            return true;
        }
        if (r != Z_OK) return ok_ = false;
    }
}

bool Writer::add(const uint8_t* rows, uint32_t count, size_t threads) {
    // added_ never exceeds height_, so the unsigned subtraction cannot wrap. Too many rows make
    // the writer fail for good, without a partial add.
    if (!ok_ || count > height_ - added_) return ok_ = false;
    const size_t stride = row_bytes_ + 1;
    // note: bands of a few MiB, so the filtered rows of one band are reused
    // memory.
    const uint32_t band = uint32_t(std::max<size_t>(1, 2 * kBandBytes / stride));
    // A band is at least one row, however wide. A 1000-pixel RGBA row takes 4001 bytes filtered,
    // which gives bands of 524 rows.
    for (uint32_t y0 = 0; y0 < count; y0 += band) {
        const uint32_t n = std::min(band, count - y0);
        filtered_.resize(size_t(n) * stride);
        const uint8_t* first = rows + size_t(y0) * row_bytes_;
        // Null stands for the picture's first row alone. The first band of a later call continues
        // from prev_, and later bands find the row above in the caller's buffer.
        const uint8_t* above = y0 == 0 ? (added_ == 0 ? nullptr : prev_.data()) : first - row_bytes_;
        // Each row's filter reads the row above it, so rows are independent.
        constexpr uint32_t kJob = 16;
        // Rounds up to whole jobs: 70 rows make five, the last with 6 rows. Below 64 rows one
        // thread does it all. Each job writes its own stretch of filtered_, so no locking is
        // needed.
        workers::for_each((n + kJob - 1) / kJob, n >= 4 * kJob ? threads : 1, [&](size_t j, size_t) {
            const uint32_t i0 = uint32_t(j) * kJob, i1 = std::min<uint32_t>(n, i0 + kJob);
            filter_rows(first + size_t(i0) * row_bytes_,
                        i0 == 0 ? above : first + size_t(i0 - 1) * row_bytes_, i1 - i0, row_bytes_, channels_,
                        &filtered_[size_t(i0) * stride]);
        });
        // Deflating stays outside the jobs because a zlib stream takes its bytes in order. This
        // call also advances added_.
        if (!add_filtered(filtered_.data(), n)) return false;
    }
    // A copy, so the caller may reuse its buffer after add returns. The guard keeps count - 1 from
    // wrapping when no rows came.
    if (count > 0) std::memcpy(prev_.data(), rows + size_t(count - 1) * row_bytes_, row_bytes_);
    return true;
}

bool Writer::add_filtered(const uint8_t* filtered, uint32_t count) {
    if (!ok_ || count > height_ - added_) return ok_ = false;
    const size_t stride = row_bytes_ + 1;
    // note: at most 1 GiB per call keeps zlib's 32-bit counts.
    const uint32_t band = uint32_t(std::max<size_t>(1, (size_t(1) << 30) / stride));
    for (uint32_t y0 = 0; y0 < count; y0 += band) {
        const uint32_t n = std::min(band, count - y0);
        if (!deflate_into_chunks(filtered + size_t(y0) * stride, size_t(n) * stride, Z_NO_FLUSH))
            return false;
    }
    added_ += count;
    return true;
}

void filter_rows(const uint8_t* rows, const uint8_t* above, uint32_t count, size_t row_bytes,
                 uint32_t channels, uint8_t* out) {
    std::vector<uint8_t> zeros;
    // PNG filters treat the row above the picture as zeros, so a zero row stands in when `above`
    // is null.
    if (!above && count > 0) zeros.assign(row_bytes, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* row = rows + size_t(i) * row_bytes;
        const uint8_t* up = i > 0 ? row - row_bytes : above ? above : zeros.data();
        filter_row(row, up, row_bytes, channels, out + size_t(i) * (row_bytes + 1));
    }
}

std::vector<uint8_t> Writer::finish() {
    // The order matters: Z_FINISH closes the stream for good, so it runs only after the row count
    // is known to be complete.
    if (!ok_ || added_ != height_ || !deflate_into_chunks(nullptr, 0, Z_FINISH)) return {};
    put_chunk(out_, kIEND, nullptr, 0);
    // Makes later calls fail, since the stream is closed and out_ is moved away.
    ok_ = false;
    return std::move(out_);
}

// Reader ---------------------------------------------------------------------

Reader::Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {
    // Each early return in this constructor leaves ok_ false, which makes rows and finish fail;
    // width_ and height_ may be set by then, so ok() has to be asked first.
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return;
    at_ = 8;
    auto c = next_chunk();
    if (!c || c->type != kIHDR || c->length != 13) return;
    const uint8_t* h = c->data;
    const uint32_t w = be32(h), ht = be32(h + 4);
    if (w == 0 || ht == 0 || w > kMaxSide || ht > kMaxSide || uint64_t(w) * ht > kMaxPixels) return;
    // In order: bit depth, colour type, compression, filter method, interlacing.
    if (h[8] != 8 || (h[9] != 2 && h[9] != 6) || h[10] != 0 || h[11] != 0 || h[12] != 0) return;
    width_ = w, height_ = ht, channels_ = h[9] == 6 ? 4 : 3;
    row_bytes_ = size_t(w) * channels_;
    for (;;) {
        c = next_chunk();
        if (!c) return;
        if (c->type == kIDAT) break;
        if (!skip_ancillary(*c)) return;
    }
    // note: only the full 32 KiB window: a stream that claims a smaller one
    // must not reach back further, which zlib checks only across calls.
    if (c->length == 0 || c->data[0] != 0x78) return;
    // note: deflate expands at most about 1032 times, so the run of IDAT
    // chunks must be long enough for the rows before anything is allocated
    // for them.
    uint64_t idat = c->length;
    // Only adds up lengths: at_ stays put and no CRC is checked, as next_chunk does that when the
    // data is used. `at` never passes the end, so the subtractions cannot wrap.
    for (size_t at = at_; bytes_.size() - at >= 12 && be32(bytes_.data() + at + 4) == kIDAT;) {
        const uint32_t n = be32(bytes_.data() + at);
        if (n > kMaxIdat || n > bytes_.size() - at - 12) break;
        idat += n;
        at += 12 + size_t(n);
    }
    // 1100 leaves slack above deflate's limit. A 1000 × 1000 RGB picture has 3001000 filtered
    // bytes, so 2728 IDAT bytes are refused and 2729 go on.
    if (idat * 1100 < uint64_t(ht) * (row_bytes_ + 1)) return;
    if (inflateInit2(&z_, 15) != Z_OK) return;
    inflating_ = true;
    // The first IDAT is handed over here because next_chunk has already moved past it; feed goes
    // on with the second.
    z_.next_in = const_cast<uint8_t*>(c->data);
    z_.avail_in = c->length;
    prev_.assign(row_bytes_, 0);
    ok_ = true;
}

Reader::~Reader() {
    if (inflating_) inflateEnd(&z_);
}

// Returns the chunk at at_ and moves past it, or returns none and leaves at_ alone. The data
// pointer leads into the caller's bytes, which must therefore outlive the Reader.
std::optional<Reader::Chunk> Reader::next_chunk() {
    if (bytes_.size() - at_ < 12) return std::nullopt;
    const uint8_t* p = bytes_.data() + at_;
    const uint32_t length = be32(p);
    // Compares against what is left after the 12 framing bytes instead of adding to length, so a
    // huge length cannot overflow the test.
    if (length > 0x7fffffffu || bytes_.size() - at_ - 12 < length) return std::nullopt;
    for (int i = 4; i < 8; ++i)
        if (!is_letter(p[i])) return std::nullopt;
    const uint32_t type = be32(p + 4);
    // Checked before the CRC, so no time goes into summing a chunk that is refused anyway.
    if (length > (type == kIDAT ? kMaxIdat : kMaxAncillary)) return std::nullopt;
    if (uint32_t(crc32(0, p + 4, length + 4)) != be32(p + 8 + length)) return std::nullopt;
    at_ += 12 + size_t(length);
    return Chunk{length, type, p + 8};
}

bool Reader::skip_ancillary(const Chunk& c) {
    // Bit 0x20 of a letter is its case. A small first letter marks a chunk that decoders may
    // ignore, and the third letter must be a capital: tEXt passes, PLTE does not. tRNS is refused
    // although ancillary, because it changes how pixels look.
    const bool ancillary = (c.type >> 24) & 0x20;
    const bool reserved = (c.type >> 8) & 0x20;
    return ancillary && !reserved && c.type != kTRNS && ++extra_chunks_ <= kMaxExtraChunks;
}

// Call it only when avail_in is 0, or unread input is lost. Any chunk other than a non-empty IDAT
// ends the run and counts as failure.
bool Reader::feed() {
    const auto c = next_chunk();
    if (!c || c->type != kIDAT || c->length == 0) return false;
    z_.next_in = const_cast<uint8_t*>(c->data);
    z_.avail_in = c->length;
    return true;
}

bool Reader::rows(uint8_t* out, uint32_t count) {
    if (!ok_ || count > height_ - done_) return ok_ = false;
    const size_t stride = row_bytes_ + 1;
    const uint32_t band = uint32_t(std::max<size_t>(1, kBandBytes / stride));
    for (uint32_t y0 = 0; y0 < count; y0 += band) {
        const uint32_t n = std::min(band, count - y0);
        band_.resize(size_t(n) * stride);
        z_.next_out = band_.data();
        z_.avail_out = uInt(band_.size());
        while (z_.avail_out > 0) {
            // If the stream has ended while the band still lacks bytes, the file holds too few
            // rows. On failure, `out` may already hold earlier bands.
            if (ended_ || (z_.avail_in == 0 && !feed())) return ok_ = false;
            const int r = inflate(&z_, Z_NO_FLUSH);
            if (r == Z_STREAM_END)
                ended_ = true;
            else if (r != Z_OK)
                return ok_ = false;
        }
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t* row = &band_[size_t(i) * stride];
            // Must precede unfilter, which would silently leave a row of unknown type as it is.
            if (row[0] > 4) return ok_ = false;
            // Rows are decoded in place, so the previous row in band_ is already plain when this
            // one needs it.
            const uint8_t* up = i == 0 ? prev_.data() : row + 1 - stride;
            unfilter(row[0], row + 1, up, row_bytes_, channels_);
            uint8_t* dst = out + (size_t(y0) + i) * width_ * 4;
            if (channels_ == 4) {
                std::memcpy(dst, row + 1, row_bytes_);
            } else {
                const uint8_t* s = row + 1;
                for (uint32_t x = 0; x < width_; ++x, s += 3, dst += 4)
                    dst[0] = s[0], dst[1] = s[1], dst[2] = s[2], dst[3] = 255;
            }
        }
        // The next band overwrites band_, so its last decoded row is saved for the next first row.
        std::memcpy(prev_.data(), &band_[size_t(n - 1) * stride + 1], row_bytes_);
    }
    done_ += count;
    return true;
}

bool Reader::finish() {
    if (!ok_ || done_ != height_) return ok_ = false;
    // The stream must end without another byte of output.
    while (!ended_) {
        // inflate gets room for one byte so that it can reach the end of the stream and its
        // checksum; if that byte is filled, the stream holds more than the picture's rows.
        uint8_t extra = 0;
        z_.next_out = &extra;
        z_.avail_out = 1;
        if (z_.avail_in == 0 && !feed()) return ok_ = false;
        const int r = inflate(&z_, Z_NO_FLUSH);
        if (z_.avail_out == 0) return ok_ = false;
        if (r == Z_STREAM_END)
            ended_ = true;
        else if (r != Z_OK)
            return ok_ = false;
    }
    // Input left over after the stream's end means that the last IDAT carries extra bytes.
    if (z_.avail_in != 0) return ok_ = false;
    for (;;) {
        const auto c = next_chunk();
        if (!c || c->type == kIDAT) return ok_ = false;
        if (c->type == kIEND) return ok_ = c->length == 0;
        if (!skip_ancillary(*c)) return ok_ = false;
    }
}

// The buffer is allocated only after the header and the amount of IDAT data have passed, and the
// picture is returned only if the tail passes too.
std::optional<codec::Image> read_plain(std::span<const uint8_t> bytes) {
    Reader r(bytes);
    if (!r.ok()) return std::nullopt;
    codec::Image img{r.width(), r.height(), codec::pixel_buffer(size_t(r.width()) * r.height() * 4)};
    if (!r.rows(img.px.data(), r.height()) || !r.finish()) return std::nullopt;
    return img;
}

}  // namespace png_rows
