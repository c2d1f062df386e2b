#pragma once
// Number texts: the shortest decimal digits that read back as the same float,
// laid out positionally (never with an exponent), and texts with a fixed count
// of decimals. Neither depends on the locale. The project notation and every
// text file of the track export write their numbers through these.
// Based on: the Dragonbox shortest-digits algorithm (Junekey Jeon), as {fmt}
// ships it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace numtext {

// Bytes `shortest` may write: "-0." with 44 zeros and one digit for the
// smallest float subnormal, 323 zeros for the smallest double one.
inline constexpr size_t kMaxF32 = 64;
inline constexpr size_t kMaxF64 = 400;

// How a whole value ends: "20" or "20.0".
enum class Whole : uint8_t { Bare, PointZero };

// Writes the shortest digits that read back as the finite `v` into `out`
// (kMaxF32 or kMaxF64 bytes), positionally: "0.001", "1250", "3.5". A set sign
// bit writes "-", so negative zero gives "-0" or "-0.0". Returns the length.
size_t shortest(float v, char* out, Whole whole);
size_t shortest(double v, char* out, Whole whole);

// "{}" of a 32-bit float in exported text files: `shortest` with bare whole
// values ("20", "0.45", "0.33333334"), negative zero as "0", and "NaN", "inf",
// "-inf" for the values without digits.
std::string plain(float v);
void append_plain(std::string& out, float v);

// "{:.N}" with N = `decimals` (0..20): exactly that many digits after the
// point, and no point for 0 decimals, rounded from the exact binary value
// with halves to even (1234.5 gives "1234" at 0 decimals). A text that reads
// as zero carries no minus sign ("0.000", never "-0.000"); "NaN", "inf",
// "-inf" as in `plain`. A float converts to double exactly, so this serves both.
std::string fixed(double v, int decimals);
void append_fixed(std::string& out, double v, int decimals);

}  // namespace numtext
