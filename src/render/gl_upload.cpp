// Scene meshes and textures onto the GPU.
#include "render/mips.hpp"
#include "render/renderer.hpp"

namespace render {

namespace {

// Creates the GPU side of meshes and textures, and caches the textures by name. upload makes a
// mesh's buffers and calls bind, which asks view for the six slot textures; view turns to
// upload_texture only for a name not yet cached. The name alone is the key, so a changed image
// under an old name shows only after evict has dropped the entry. held reports the generations
// that plan compares with the scene.
constexpr const char* kWhite = "__white";

template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& v) {
    return std::as_bytes(std::span(v));
}

}  // namespace

std::shared_ptr<const gpu::Texture> upload_texture(const gpu::Device& dev, const codec::Image& img) {
    // note: a device that reports no limit takes any size (and the 1 × 1
    // placeholder always fits, so the fallback below never recurses twice).
    const uint64_t limit = dev.max_texture_size > 0 ? uint64_t(dev.max_texture_size) : UINT32_MAX;
    // One side over the limit is enough: with a limit of 4096, an image of 8192 × 16 becomes the
    // placeholder.
    const bool fits = img.width <= limit && img.height <= limit;
    if (!well_formed(img) || !fits) return upload_texture(dev, placeholder_image());
    const std::vector<codec::Image> below = mip_chain(img);
    auto tex = std::make_shared<gpu::Texture>(
        gpu::create_texture(dev, "texture", img.width, img.height, uint32_t(below.size() + 1)));
    gpu::write_texture(*tex, 0, img.width, img.height, img.px);
    for (size_t i = 0; i < below.size(); ++i) {
        // Level 0 is the image itself, so below[0] goes to level 1, and a chain of two reduced
        // images needs three levels in all.
        gpu::write_texture(*tex, uint32_t(i + 1), below[i].width, below[i].height, below[i].px);
    }
    return tex;
}

std::shared_ptr<const gpu::Texture> Resources::view(const material::TexRef* tex) {
    // The conditional yields a temporary string, which the reference keeps alive to the end of the
    // function. An empty slot gets the one key that keep_names puts in every set, so the white
    // texture outlives each eviction.
    const std::string& key = tex ? tex->name : std::string(kWhite);
    if (auto it = textures.find(key); it != textures.end()) return it->second;
    std::shared_ptr<const gpu::Texture> t;
    if (!tex) {
        t = upload_texture(device, codec::Image::filled(1, 1, {255, 255, 255, 255}));
    } else if (tex->image) {
        t = upload_texture(device, *tex->image);
    } else {
        // A named texture without an image is cached under its own name too, so its placeholder is
        // uploaded once and not per mesh.
        t = upload_texture(device, placeholder_image());
    }
    textures.emplace(key, t);
    return t;
}

std::pair<gpu::Buffer, gpu::BindGroup> Resources::bind(const MeshUniform& u,
                                                       const std::array<const material::TexRef*, 6>& slots) {
    gpu::Buffer buf = gpu::create_buffer(device, "mesh uniform", gpu::kUniform | gpu::kCopyDst,
                                         std::as_bytes(std::span(&u, 1)));
    gpu::BindGroup g;
    g.uniform = buf.id();
    g.uniform_size = sizeof(MeshUniform);
    g.sampler = sampler.id();
    for (size_t i = 0; i < slots.size(); ++i) g.textures[i] = view(slots[i]);
    return {std::move(buf), std::move(g)};
}

GpuMesh Resources::upload(const SceneMesh& m) {
    GpuMesh g;
    g.vertices = gpu::create_buffer(device, "vertices", gpu::kVertex, bytes_of(m.mesh.vertices));
    g.indices = gpu::create_buffer(device, "indices", gpu::kIndex, bytes_of(m.mesh.indices));
    // The mesh keeps its own copy of the uniform, because prepare changes the car's model matrix
    // in it and writes the whole block again.
    g.uniform = mesh_uniform(m);
    auto [buf, group] = bind(g.uniform, texture_slots(m.mat));
    g.uniform_buffer = std::move(buf);
    g.bind_group = std::move(group);
    g.index_count = uint32_t(m.mesh.indices.size());
    g.centre = centre(m.mesh);
    g.lod = m.lod;
    g.blended = m.opacity < 1;
    return g;
}

void Resources::evict(const std::unordered_set<std::string>& keep) {
    std::erase_if(textures, [&](const auto& kv) { return !keep.contains(kv.first); });
}

Held Resources::held() const {
    Held h;
    h.meshes_gen = meshes_gen;
    // A layer not held leaves its field empty; a 0 would read as a held generation.
    if (terrain) h.terrain = terrain->gen;
    if (trees) h.trees = trees->gen;
    if (car) h.car = car->gen;
    return h;
}

}  // namespace render
