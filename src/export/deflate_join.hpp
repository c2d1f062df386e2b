#pragma once
// Raw DEFLATE streams made apart and joined into one: a stream whose last
// block ends it is turned into one that goes on, as if its compressor had
// been flushed (zlib's sync flush) instead of finished.
// Based on: RFC 1951 (the DEFLATE format).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace export_::deflate {

// Where a whole raw DEFLATE stream's last block begins and where the stream
// ends, in bits from its first byte (bits counted from each byte's least
// significant one, as DEFLATE packs them).
struct StreamEnd {
    size_t last_block = 0;  // the first bit of the last block's header
    size_t end = 0;         // the bit after the last block's end code
};

// The end of the stream `stream`, read block by block (every code walked,
// nothing inflated), or none when the bytes are no single whole stream that
// fills them to their last byte. Any bytes are safe to give.
std::optional<StreamEnd> stream_end(std::span<const uint8_t> stream);

// Bytes that `go_on` may add after a stream.
inline constexpr size_t kGoOnRoom = 5;

// Makes the whole stream in the first `size` bytes of `room` one that goes
// on: its last block no longer ends it, and an empty stored block after it
// ends it on a byte boundary, so that another stream can follow straight
// after. `room` holds at least `size + kGoOnRoom` bytes. Returns the new
// size, or none (and leaves `room` as it was) when the bytes are no whole
// stream.
std::optional<size_t> go_on(std::span<uint8_t> room, size_t size);

}  // namespace export_::deflate
