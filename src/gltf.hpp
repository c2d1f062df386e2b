#pragma once
// The glTF 2.0 reader: a .gltf or .glb file by path, or glTF bytes held in
// memory, with its buffers and its images decoded to pixels.
// Based on: tinygltf, whose implementation only this module compiles; its
// options (no bundled image codec, no file access of its own) are compile
// definitions of the core library, so every user sees the same declarations.
// Images decode through `codec::decode`; file access goes through our own
// callbacks, which open regular files only and never leave the model's folder.
#include "result.hpp"

#include <tiny_gltf.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gltf {

// An imported document: the glTF objects with every buffer's bytes and every
// image's pixels (see `import_file` for the pixel formats).
using Document = tinygltf::Model;

// Largest model file (and buffer or image file beside it) that is read.
inline constexpr uint64_t kMaxFileBytes = uint64_t(256) << 20;
// Largest picture decoded from a model's images: 64 Mpixels (8192 × 8192).
inline constexpr uint64_t kMaxImagePixels = uint64_t(1) << 26;
// Deepest nesting of JSON arrays and objects that is parsed.
inline constexpr int kMaxJsonDepth = 64;

// Imports the file at `path` (a relative path resolves against the working
// folder), a GLB when it begins with the GLB magic, else glTF JSON. Buffers
// and images may come from the GLB's own binary chunk, from data: URIs, or
// from files given by relative URIs inside the model's folder (never an
// absolute path, a ".." step or another scheme). Each image holds 8-bit RGB
// (component 3) or RGBA (component 4) pixels; a picture of another layout
// (grey, grey with alpha, 16 bits) keeps its component count and bit depth
// with no pixels, and an image file that cannot be found has none either.
// Fails with the reader's message: the file cannot be opened, is no regular
// file or is larger than `kMaxFileBytes`, is no glTF, or a buffer or image
// cannot be read or decoded.
Result<Document> import_file(const std::string& path);

// Imports GLB or glTF JSON bytes as `import_file` does, reaching no file at
// all: only the binary chunk and data: URIs can supply data.
Result<Document> import_bytes(std::span<const uint8_t> bytes);

// Whether a (percent-decoded) URI names a file inside the model's folder:
// not empty, relative, without a scheme, a ".." step, a backslash or a NUL.
bool safe_relative_uri(std::string_view uri);

}  // namespace gltf
