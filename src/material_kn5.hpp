#pragma once
// KN5 materials: each material becomes one of the game's four shaders with
// its fixed property list, and its textures are encoded as DDS files once per
// model in the model's texture pool. Fixed-name textures are encoded once per
// process (per alpha setting) and shared by every model and export; the
// others are kept by a hash of their pixels (64 MiB at most, the least
// recently used dropped first, and only those of the last export), so an
// unchanged one is not encoded again.
// A texture that several threads need at once is encoded once.
#include "export/kn5.hpp"
#include "material.hpp"
#include "result.hpp"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace material {

// The DDS textures of one KN5 model under construction, in the order they
// were added, each file name once. Belongs to one model and one thread.
struct TexturePool {
    std::vector<export_::kn5::Texture> textures;
    // Encodings made ahead by `prepare` (the DDS files' bytes), by (texture
    // name, keep alpha), each taken by the first `add` that needs it.
    std::map<std::pair<std::string, bool>, Result<std::vector<uint8_t>>> ready;

    // The file name "{}.dds" of `tex`, adding its DDS file (BC3 with
    // `keep_alpha`, else BC1) unless the pool already holds that name: the
    // first request for a name decides its alpha. An encoding error is
    // returned with the texture's name in front ("{name}: {message}") and
    // leaves the pool unchanged.
    Result<std::string> add(const TexRef& tex, bool keep_alpha);

    // Encodes ahead, on several threads, every texture that `kn5_material`
    // of these materials in this order would encode (names not yet in the
    // pool nor cached, each with the alpha of its first request). Adding
    // afterwards gives the same textures, in the same order, and the same
    // errors as without; the pool's `textures` are unchanged by this call.
    void prepare(std::span<const Mat* const> mats);
};

// The KN5 material `name` of `mat`: "ksPerPixelAT" for an alpha-tested
// simple material (its normal map unused), "ksPerPixel" or "ksPerPixelNM"
// for the others, "ksMultilayer" for the terrain, with their property lists
// and samplers; the textures the samplers name are added to `pool` in
// sampler order. Fails with the first error of `TexturePool::add`; textures
// added before it stay in the pool. Textures that need encoding are encoded
// in parallel; the result equals that of adding them one by one.
Result<export_::kn5::Material> kn5_material(std::string_view name, const Mat& mat, TexturePool& pool);

// Empties the process-wide caches of encoded textures, so that every texture
// is encoded again: how tests and benchmarks make a cold export.
void forget_encoded();

// Ends one export's use of the kept encodings: those of textures that were
// not asked for since the previous call are dropped (fixed-name ones stay).
void end_encoding_round();

}  // namespace material
