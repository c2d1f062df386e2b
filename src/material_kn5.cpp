// KN5 materials, the per-model texture pool and the process-wide cache of
// encoded fixed-name textures.
#include "material_kn5.hpp"

#include "byte_cache.hpp"
#include "export/dds.hpp"
#include "hash.hpp"
#include "workers.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace material {

namespace {

// Encoded DDS bytes of fixed-name textures by (name, keep alpha), kept for
// the life of the process.
ByteCache<std::pair<std::string, bool>>& fixed_cache() {
    static ByteCache<std::pair<std::string, bool>> cache(std::numeric_limits<size_t>::max());
    return cache;
}

// note: the bytes of a DDS file follow from the pixels, the sides and the
// alpha flag alone, so the other textures (document images, textures read
// from model files, the ground mask) are kept by a hash of those, within a
// budget, the least recently used dropped first.
constexpr size_t kContentBudget = size_t(64) << 20;

ByteCache<uint64_t>& content_cache() {
    static ByteCache<uint64_t> cache(kContentBudget);
    return cache;
}

const codec::Image& image_of(const TexRef& tex) {
    // note: a reference made elsewhere than this module may lack an image;
    // it encodes as an empty image and fails like one.
    static const codec::Image kEmpty;
    return tex.image ? *tex.image : kEmpty;
}

uint64_t content_key(const codec::Image& img, bool keep_alpha) {
    hash::SipHasher h = hash::process_hasher();
    const uint8_t head[9] = {uint8_t(img.width),        uint8_t(img.width >> 8),   uint8_t(img.width >> 16),
                             uint8_t(img.width >> 24),  uint8_t(img.height),       uint8_t(img.height >> 8),
                             uint8_t(img.height >> 16), uint8_t(img.height >> 24), uint8_t(keep_alpha)};
    h.update(head);
    h.update(img.px);
    return h.finish();
}

// The DDS bytes of `tex`: from the process-wide caches, else encoded (once,
// however many threads ask at the same time) and kept. Fails with the
// texture's name in front of the encoder's message.
Result<SharedBytes> encode(const TexRef& tex, bool keep_alpha) {
    const codec::Image& img = image_of(tex);
    auto make = [&]() -> Result<SharedBytes> {
        auto bytes = export_::dds::encode(img, keep_alpha);
        if (!bytes) return err(bytes.error());
        return SharedBytes(std::make_shared<const Bytes>(bytes->begin(), bytes->end()));
    };
    Result<SharedBytes> got = tex.fixed ? fixed_cache().get({tex.name, keep_alpha}, make)
                                        : content_cache().get(content_key(img, keep_alpha), make);
    if (!got) return err(tex.name + ": " + got.error());
    return got;
}

std::string file_name(const TexRef& tex) {
    return tex.name + ".dds";
}

bool holds(const TexturePool& pool, const std::string& file) {
    for (const export_::kn5::Texture& t : pool.textures)
        if (t.name == file) return true;
    return false;
}

// `TexturePool::add`, with the encoding perhaps made ahead by `encode_ahead`.
Result<std::string> add_with(TexturePool& pool, const TexRef& tex, bool keep_alpha) {
    std::string file = file_name(tex);
    if (holds(pool, file)) return file;
    if (auto it = pool.ready.find({tex.name, keep_alpha}); it != pool.ready.end()) {
        Result<std::vector<uint8_t>> made = std::move(it->second);
        pool.ready.erase(it);
        if (!made) return err(made.error());
        pool.textures.push_back({std::move(file), std::move(*made)});
        return pool.textures.back().name;
    }
    const Result<SharedBytes> made = encode(tex, keep_alpha);
    if (!made) return err(made.error());
    pool.textures.push_back({std::move(file), std::vector<uint8_t>((*made)->begin(), (*made)->end())});
    return pool.textures.back().name;
}

struct Request {
    const TexRef* tex;
    bool keep_alpha;
};

// Encodes side by side, into the pool's `ready` list, every texture that
// adding `reqs` in order would encode: the first request of each name not
// yet in the pool (its alpha decides), unless already fixed-name cached.
void encode_ahead(TexturePool& pool, const std::vector<Request>& reqs) {
    std::vector<Request> todo;
    std::vector<std::string> seen;
    for (const Request& r : reqs) {
        const std::string file = file_name(*r.tex);
        if (holds(pool, file) || std::find(seen.begin(), seen.end(), file) != seen.end()) continue;
        seen.push_back(file);
        if (pool.ready.contains({r.tex->name, r.keep_alpha})) continue;
        if (r.tex->fixed && fixed_cache().find({r.tex->name, r.keep_alpha})) continue;
        todo.push_back(r);
    }
    if (todo.size() < 2) return;
    // note: the copies for the model are made here too, side by side: the
    // pages of a few megabytes of fresh memory cost more than the copying.
    std::vector<std::optional<Result<std::vector<uint8_t>>>> made(todo.size());
    workers::for_each(todo.size(), workers::count(todo.size()), [&](size_t i, size_t) {
        const Result<SharedBytes> dds = encode(*todo[i].tex, todo[i].keep_alpha);
        if (!dds)
            made[i].emplace(err(dds.error()));
        else
            made[i].emplace(std::vector<uint8_t>((*dds)->begin(), (*dds)->end()));
    });
    for (size_t i = 0; i < todo.size(); ++i)
        pool.ready.emplace(std::pair{todo[i].tex->name, todo[i].keep_alpha}, std::move(*made[i]));
}

// Adds the requests in order, as `add` one by one would, after encoding
// ahead what would be encoded.
Result<std::vector<std::string>> add_all(TexturePool& pool, const std::vector<Request>& reqs) {
    encode_ahead(pool, reqs);
    std::vector<std::string> files;
    for (const Request& r : reqs) {
        auto file = add_with(pool, *r.tex, r.keep_alpha);
        if (!file) return err(file.error());
        files.push_back(std::move(*file));
    }
    return files;
}

// The textures `kn5_material` adds for `mat`, in sampler order.
std::vector<Request> requests(const Mat& mat) {
    if (const auto* s = std::get_if<Mat::Simple>(&mat.form)) {
        if (s->alpha_test) return {{&s->diffuse, true}};
        std::vector<Request> out = {{&s->diffuse, false}};
        if (s->normal) out.push_back({&*s->normal, false});
        return out;
    }
    const auto& m = std::get<Mat::Multilayer>(mat.form);
    return {{&m.base, false},       {&m.mask, true},        {&m.details[0], false},
            {&m.details[1], false}, {&m.details[2], false}, {&m.details[3], false}};
}

using export_::kn5::Prop;

const Prop kBasic[] = {
    {"ksAmbient", 0.4f}, {"ksDiffuse", 0.4f}, {"ksSpecular", 0.1f}, {"ksSpecularEXP", 10}, {"ksEmissive", 0},
};

}  // namespace

Result<std::string> TexturePool::add(const TexRef& tex, bool keep_alpha) {
    return add_with(*this, tex, keep_alpha);
}

void TexturePool::prepare(std::span<const Mat* const> mats) {
    std::vector<Request> reqs;
    for (const Mat* mat : mats)
        for (const Request& r : requests(*mat)) reqs.push_back(r);
    encode_ahead(*this, reqs);
}

void forget_encoded() {
    fixed_cache().clear();
    content_cache().clear();
}

void end_encoding_round() {
    content_cache().end_round();
}

Result<export_::kn5::Material> kn5_material(std::string_view name, const Mat& mat, TexturePool& pool) {
    export_::kn5::Material out;
    out.name = std::string(name);
    std::vector<std::pair<const char*, uint32_t>> slots;
    if (const auto* s = std::get_if<Mat::Simple>(&mat.form)) {
        if (s->alpha_test) {
            out.shader = "ksPerPixelAT";
            out.props = {{"ksAmbient", 0.45f},  {"ksDiffuse", 0.45f}, {"ksSpecular", 0},
                         {"ksSpecularEXP", 10}, {"ksEmissive", 0},    {"ksAlphaRef", 0.5f}};
            slots = {{"txDiffuse", 0}};
            out.alpha_tested = true;
        } else {
            out.props.assign(std::begin(kBasic), std::end(kBasic));
            out.props.push_back({"ksAlphaRef", 0});
            slots = {{"txDiffuse", 0}};
            if (!s->normal) {
                out.shader = "ksPerPixel";
            } else {
                out.shader = "ksPerPixelNM";
                for (const char* p :
                     {"fresnelC", "fresnelEXP", "nmObjectSpace", "isAdditive", "fresnelMaxLevel"})
                    out.props.push_back({p, 0});
                slots.push_back({"txNormal", 1});
            }
        }
    } else {
        const auto& m = std::get<Mat::Multilayer>(mat.form);
        out.shader = "ksMultilayer";
        out.props = {{"ksAmbient", 0.45f}, {"ksDiffuse", 0.4f},  {"ksSpecular", 0.05f}, {"ksSpecularEXP", 15},
                     {"ksEmissive", 0},    {"ksAlphaRef", 0},    {"multR", m.mult[0]},  {"multG", m.mult[1]},
                     {"multB", m.mult[2]}, {"multA", m.mult[3]}, {"magicMult", 1},      {"boh", 0}};
        slots = {{"txDiffuse", 0}, {"txMask", 1},    {"txDetailR", 2},
                 {"txDetailG", 3}, {"txDetailB", 4}, {"txDetailA", 5}};
    }
    auto files = add_all(pool, requests(mat));
    if (!files) return err(files.error());
    for (size_t i = 0; i < slots.size(); ++i)
        out.samplers.push_back({slots[i].first, slots[i].second, std::move((*files)[i])});
    return out;
}

}  // namespace material
