// KN5 materials, the per-model texture pool and the process-wide cache of
// encoded fixed-name textures.
#include "material_kn5.hpp"

#include "export/dds.hpp"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace material {

namespace {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// Encoded DDS bytes of fixed-name textures by (name, keep alpha); the lock
// is never held while encoding.
struct DdsCache {
    std::mutex mutex;
    std::map<std::pair<std::string, bool>, Bytes> map;
};

DdsCache& dds_cache() {
    static DdsCache cache;
    return cache;
}

Bytes cached(const TexRef& tex, bool keep_alpha) {
    if (!tex.fixed) return nullptr;
    DdsCache& c = dds_cache();
    std::lock_guard lock(c.mutex);
    auto it = c.map.find({tex.name, keep_alpha});
    return it == c.map.end() ? nullptr : it->second;
}

Result<Bytes> encode(const TexRef& tex, bool keep_alpha) {
    // note: a reference made elsewhere than this module may lack an image;
    // it encodes as an empty image and fails like one.
    static const codec::Image kEmpty;
    auto bytes = export_::dds::encode(tex.image ? *tex.image : kEmpty, keep_alpha);
    if (!bytes) return err(tex.name + ": " + bytes.error());
    return Bytes(std::make_shared<const std::vector<uint8_t>>(std::move(*bytes)));
}

std::string file_name(const TexRef& tex) {
    return tex.name + ".dds";
}

bool holds(const TexturePool& pool, const std::string& file) {
    for (const export_::kn5::Texture& t : pool.textures)
        if (t.name == file) return true;
    return false;
}

// `TexturePool::add` with the encoding perhaps done beforehand (`pre`).
Result<std::string> add_with(TexturePool& pool, const TexRef& tex, bool keep_alpha, Result<Bytes>* pre) {
    std::string file = file_name(tex);
    if (holds(pool, file)) return file;
    Bytes bytes = cached(tex, keep_alpha);
    if (!bytes) {
        Result<Bytes> made = pre ? std::move(*pre) : encode(tex, keep_alpha);
        if (!made) return err(made.error());
        bytes = std::move(*made);
        if (tex.fixed) {
            DdsCache& c = dds_cache();
            std::lock_guard lock(c.mutex);
            c.map[{tex.name, keep_alpha}] = bytes;
        }
    }
    pool.textures.push_back({std::move(file), *bytes});
    return pool.textures.back().name;
}

struct Request {
    const TexRef* tex;
    bool keep_alpha;
};

// Adds the requests in order, as `add` one by one would, after encoding
// every texture that would be encoded on its own thread.
Result<std::vector<std::string>> add_all(TexturePool& pool, const std::vector<Request>& reqs) {
    std::vector<size_t> todo;
    std::vector<std::string> seen;
    for (size_t i = 0; i < reqs.size(); ++i) {
        const std::string file = file_name(*reqs[i].tex);
        bool first = !holds(pool, file);
        for (const std::string& s : seen) first = first && s != file;
        seen.push_back(file);
        if (first && !cached(*reqs[i].tex, reqs[i].keep_alpha)) todo.push_back(i);
    }
    std::vector<std::optional<std::future<Result<Bytes>>>> jobs(reqs.size());
    if (todo.size() > 1)
        for (size_t i : todo)
            jobs[i] = std::async(std::launch::async | std::launch::deferred,
                                 [r = reqs[i]] { return encode(*r.tex, r.keep_alpha); });
    std::vector<std::string> files;
    for (size_t i = 0; i < reqs.size(); ++i) {
        std::optional<Result<Bytes>> pre;
        if (jobs[i]) pre.emplace(jobs[i]->get());
        auto file = add_with(pool, *reqs[i].tex, reqs[i].keep_alpha, pre ? &*pre : nullptr);
        // note: futures still running are waited for by their destructors.
        if (!file) return err(file.error());
        files.push_back(std::move(*file));
    }
    return files;
}

using export_::kn5::Prop;

const Prop kBasic[] = {
    {"ksAmbient", 0.4f}, {"ksDiffuse", 0.4f}, {"ksSpecular", 0.1f}, {"ksSpecularEXP", 10}, {"ksEmissive", 0},
};

}  // namespace

Result<std::string> TexturePool::add(const TexRef& tex, bool keep_alpha) {
    return add_with(*this, tex, keep_alpha, nullptr);
}

Result<export_::kn5::Material> kn5_material(std::string_view name, const Mat& mat, TexturePool& pool) {
    export_::kn5::Material out;
    out.name = std::string(name);
    std::vector<Request> reqs;
    std::vector<std::pair<const char*, uint32_t>> slots;
    if (const auto* s = std::get_if<Mat::Simple>(&mat.form)) {
        if (s->alpha_test) {
            out.shader = "ksPerPixelAT";
            out.props = {{"ksAmbient", 0.45f},  {"ksDiffuse", 0.45f}, {"ksSpecular", 0},
                         {"ksSpecularEXP", 10}, {"ksEmissive", 0},    {"ksAlphaRef", 0.5f}};
            reqs = {{&s->diffuse, true}};
            slots = {{"txDiffuse", 0}};
            out.alpha_tested = true;
        } else {
            out.props.assign(std::begin(kBasic), std::end(kBasic));
            out.props.push_back({"ksAlphaRef", 0});
            reqs = {{&s->diffuse, false}};
            slots = {{"txDiffuse", 0}};
            if (!s->normal) {
                out.shader = "ksPerPixel";
            } else {
                out.shader = "ksPerPixelNM";
                for (const char* p :
                     {"fresnelC", "fresnelEXP", "nmObjectSpace", "isAdditive", "fresnelMaxLevel"})
                    out.props.push_back({p, 0});
                reqs.push_back({&*s->normal, false});
                slots.push_back({"txNormal", 1});
            }
        }
    } else {
        const auto& m = std::get<Mat::Multilayer>(mat.form);
        out.shader = "ksMultilayer";
        out.props = {{"ksAmbient", 0.45f}, {"ksDiffuse", 0.4f},  {"ksSpecular", 0.05f}, {"ksSpecularEXP", 15},
                     {"ksEmissive", 0},    {"ksAlphaRef", 0},    {"multR", m.mult[0]},  {"multG", m.mult[1]},
                     {"multB", m.mult[2]}, {"multA", m.mult[3]}, {"magicMult", 1},      {"boh", 0}};
        reqs = {{&m.base, false},       {&m.mask, true},        {&m.details[0], false},
                {&m.details[1], false}, {&m.details[2], false}, {&m.details[3], false}};
        slots = {{"txDiffuse", 0}, {"txMask", 1},    {"txDetailR", 2},
                 {"txDetailG", 3}, {"txDetailB", 4}, {"txDetailA", 5}};
    }
    auto files = add_all(pool, reqs);
    if (!files) return err(files.error());
    for (size_t i = 0; i < slots.size(); ++i)
        out.samplers.push_back({slots[i].first, slots[i].second, std::move((*files)[i])});
    return out;
}

}  // namespace material
