// KN5 materials, the per-model texture pool and the process-wide cache of
// encoded fixed-name textures.
#include "material_kn5.hpp"

#include "export/dds.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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
        std::optional<Result<Bytes>> ahead;
        if (!pre) {
            if (auto it = pool.ready.find({tex.name, keep_alpha}); it != pool.ready.end()) {
                ahead.emplace(std::move(it->second));
                pool.ready.erase(it);
                pre = &*ahead;
            }
        }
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
        if (first && !cached(*reqs[i].tex, reqs[i].keep_alpha) &&
            !pool.ready.contains({reqs[i].tex->name, reqs[i].keep_alpha}))
            todo.push_back(i);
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
    return add_with(*this, tex, keep_alpha, nullptr);
}

void TexturePool::prepare(std::span<const Mat* const> mats) {
    std::vector<Request> todo;
    std::vector<std::string> seen;
    for (const Mat* mat : mats)
        for (const Request& r : requests(*mat)) {
            const std::string file = file_name(*r.tex);
            if (holds(*this, file) || std::find(seen.begin(), seen.end(), file) != seen.end()) continue;
            seen.push_back(file);
            if (!cached(*r.tex, r.keep_alpha) && !ready.contains({r.tex->name, r.keep_alpha}))
                todo.push_back(r);
        }
    if (todo.empty()) return;
    std::vector<std::optional<Result<Bytes>>> made(todo.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < todo.size();)
            made[i].emplace(encode(*todo[i].tex, todo[i].keep_alpha));
    };
    const size_t threads = std::min<size_t>(todo.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    for (size_t i = 0; i < todo.size(); ++i)
        ready.emplace(std::pair{todo[i].tex->name, todo[i].keep_alpha}, std::move(*made[i]));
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
