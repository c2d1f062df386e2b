#pragma once
// PNG files a band of rows at a time, for large pictures: a writer that
// makes the bytes of codec::encode_png with the row filters chosen on
// several threads, and a strict reader of plain 8-bit RGB and RGBA files
// that hands the rows over as they are inflated.
// Based on: the PNG specification (ISO/IEC 15948:2004) and zlib; the row
// filter is chosen as libpng chooses it when it may try every filter.
#include "image_codec.hpp"

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace png_rows {

// Whether `Writer` makes the bytes of a width × height picture with
// `channels` 3 (RGB) or 4 (RGBA): both sides at least 2 and more than 16 KiB
// of filtered rows (smaller pictures get a smaller deflate window).
bool writes(uint32_t width, uint32_t height, uint32_t channels);

// Writes a PNG file: 8 bits per channel, colour type RGB or RGBA, no
// interlacing, no chunk but IHDR, IDAT (8 KiB each but the last) and IEND.
// Each row gets the filter whose bytes, read as signed, are smallest in sum
// (ties: none, sub, up, average, Paeth); the rows are deflated at level 2
// with the filtered strategy.
class Writer {
public:
    // Requires writes(width, height, channels).
    Writer(uint32_t width, uint32_t height, uint32_t channels);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Adds the next `count` rows (width × channels bytes each, one after the
    // other), choosing their filters on up to `threads` threads. False once
    // anything failed.
    bool add(const uint8_t* rows, uint32_t count, size_t threads = 1);

    // Adds the next `count` rows as `filter_rows` filtered them.
    bool add_filtered(const uint8_t* filtered, uint32_t count);

    // The file after the last row; empty when a row is missing or anything
    // failed.
    std::vector<uint8_t> finish();

private:
    uint32_t height_, channels_, added_ = 0;
    size_t row_bytes_;  // width × channels
    bool ok_ = false, deflating_ = false;
    z_stream z_{};
    std::vector<uint8_t> prev_;      // the last row added, zeros before the first
    std::vector<uint8_t> filtered_;  // a band of filtered rows
    std::vector<uint8_t> zbuf_;      // the IDAT chunk being filled
    std::vector<uint8_t> out_;       // the file so far

    bool deflate_into_chunks(const uint8_t* data, size_t n, int flush);
};

// Writes the filter type and the filtered bytes of `count` rows (row_bytes
// each, one after the other, `channels` bytes per pixel) to `out`,
// row_bytes + 1 bytes per row, with the filters `Writer` chooses. `above` is
// the row above the first, or null for the first row of the picture.
void filter_rows(const uint8_t* rows, const uint8_t* above, uint32_t count, size_t row_bytes,
                 uint32_t channels, uint8_t* out);

// Reads a plain PNG file: IHDR first (8 bits per channel, colour type RGB
// or RGBA, not interlaced, sides 1 .. 2^24, at most 2^28 pixels), then
// ancillary chunks (none of them tRNS) and one run of IDAT chunks whose zlib
// stream (32 KiB window) holds exactly the filtered rows, then ancillary
// chunks and IEND; every chunk's CRC right, no chunk larger than the bounds
// below. Anything else makes it fail: the file may still be a good PNG, for
// a decoder that reads every kind.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Whether the file has been plain so far.
    bool ok() const { return ok_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

    // Decodes the next `count` rows as RGBA (three-channel rows get alpha
    // 255) into `out`, width × 4 bytes per row. False when the file is not
    // plain or fewer rows are left.
    bool rows(uint8_t* out, uint32_t count);

    // After the last row: whether the rest of the file is plain (the zlib
    // stream ends there, the IDAT run ends with it, IEND follows).
    bool finish();

private:
    struct Chunk {
        uint32_t length = 0;
        uint32_t type = 0;
        const uint8_t* data = nullptr;
    };
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
    bool ok_ = false, ended_ = false, inflating_ = false;
    uint32_t width_ = 0, height_ = 0, channels_ = 0, done_ = 0, extra_chunks_ = 0;
    size_t row_bytes_ = 0;
    z_stream z_{};
    std::vector<uint8_t> prev_, band_;

    std::optional<Chunk> next_chunk();
    bool skip_ancillary(const Chunk& c);
    bool feed();
};

// The whole picture through `Reader`, as RGBA; none when the file is not
// plain (the caller then asks a decoder that reads every kind).
std::optional<codec::Image> read_plain(std::span<const uint8_t> bytes);

}  // namespace png_rows
