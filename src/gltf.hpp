#pragma once
// The glTF 2.0 reader: a .gltf or .glb file by path, or glTF bytes held in
// memory, with its buffers and its images decoded to pixels.
// Based on: tinygltf, whose implementation only this module compiles; its
// options (no bundled image codec, no file access of its own) are compile
// definitions of the core library, so every user sees the same declarations.
// Images decode through `codec::decode`; file access goes through our own
// callbacks, which open regular files only and never leave the model's folder.
#include "image_codec.hpp"
#include "result.hpp"

#include <tiny_gltf.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gltf {

// A decoded picture, shared by every image of a document that names it.
using Picture = std::shared_ptr<const codec::Image>;

// An imported document: the glTF objects with every buffer's bytes, and the
// pictures of the images that its meshes' materials use.
struct Document : tinygltf::Model {
    // By image index: RGBA pixels of an image that a material of some mesh
    // primitive takes as base colour or normal texture and whose picture has
    // 8-bit RGB (alpha 255) or RGBA pixels. Images naming the same file,
    // buffer view or data share one picture, decoded once. Null for every
    // other image (unused, of another pixel layout, or unreadable); the
    // reader's own image objects hold no pixels.
    std::vector<Picture> pictures;
    // What was left out while importing, one line per used image whose
    // picture could not be read: "image {i} ({uri}): {why}".
    std::vector<std::string> notes;
};

// Largest model file (and buffer or image file beside it) that is read.
inline constexpr uint64_t kMaxFileBytes = uint64_t(256) << 20;
// Largest picture decoded from a model's images: 64 Mpixels (8192 × 8192).
inline constexpr uint64_t kMaxImagePixels = uint64_t(1) << 26;
// Largest total of one document: the bytes of its buffers (each one counted
// once however often it is named) and the pixels of its used pictures.
inline constexpr uint64_t kMaxModelBytes = 2 * kMaxFileBytes;
inline constexpr uint64_t kMaxModelPixels = 2 * kMaxImagePixels;
// Deepest nesting of JSON arrays and objects that is parsed.
inline constexpr int kMaxJsonDepth = 64;

// Imports the file at `path` (a relative path resolves against the working
// folder), a GLB when it begins with the GLB magic, else glTF JSON. Buffers
// and images may come from the GLB's own binary chunk, from data: URIs, or
// from files given by relative URIs inside the model's folder (never an
// absolute path, a ".." step or another scheme). Buffers that name the same
// file or data are read once and share one entry (the bufferViews of the
// others point at it); only the images that materials of mesh primitives
// use are read and decoded (see `Document::pictures`); an image file that
// cannot be read is left out with a note. Fails with the reader's message:
// the file cannot be opened, is no regular file or is larger than
// `kMaxFileBytes`, is no glTF, a buffer cannot be read ("{uri}: not a
// regular file"), a used picture cannot be decoded or is larger than
// `kMaxImagePixels`, the distinct buffers hold more than `kMaxModelBytes` or
// the used pictures more than `kMaxModelPixels` pixels.
Result<Document> import_file(const std::string& path);

// Imports GLB or glTF JSON bytes as `import_file` does, reaching no file at
// all: only the binary chunk and data: URIs can supply data.
Result<Document> import_bytes(std::span<const uint8_t> bytes);

// Whether a (percent-decoded) URI names a file inside the model's folder:
// not empty, relative, without a scheme, a ".." step, a backslash or a NUL.
bool safe_relative_uri(std::string_view uri);

}  // namespace gltf
