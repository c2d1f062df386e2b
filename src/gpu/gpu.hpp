#pragma once
// A thin GPU layer over OpenGL 3.3 core in the WebGPU model: a device that
// creates labelled buffers, textures, samplers and shader modules; render
// pipelines as state bundles; binding sets as plain structs; a render pass
// that binds and draws. Every call needs the context current on this thread.
// The header names GL objects by their integer handles and includes no GL
// header, so the application can use it beside its own GUI back end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "result.hpp"

namespace gpu {

using Handle = unsigned int;  // GLuint

// What the current context offers.
struct Device {
    int version = 0;           // major * 10 + minor
    bool labels = false;       // objects carry debug labels
    bool software = false;     // a CPU rasteriser (Mesa's llvmpipe, softpipe)
    float max_anisotropy = 0;  // 0 without anisotropic filtering (and on CPU rasterisers)
    int max_texture_size = 0;  // texels per side
    int max_samples = 0;       // multisampling limit of colour and depth targets
};

// The device of the current context; none without a current OpenGL 3.3 (or
// newer) context.
std::optional<Device> current_device();

// Owns one GL object; deleted with it. Move-only.
class Object {
public:
    enum class Kind : uint8_t {
        None,
        Buffer,
        Texture,
        Sampler,
        Program,
        VertexArray,
        Framebuffer,
        Renderbuffer
    };
    Object() = default;
    Object(Kind kind, Handle id) : kind_(kind), id_(id) {}
    Object(Object&& o) noexcept : kind_(o.kind_), id_(o.id_) { o.id_ = 0; }
    Object& operator=(Object&& o) noexcept;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ~Object();
    Handle id() const { return id_; }

private:
    Kind kind_ = Kind::None;
    Handle id_ = 0;
};

enum Usage : uint32_t { kVertex = 1, kIndex = 2, kUniform = 4, kCopyDst = 8 };

struct Buffer {
    Object obj;
    size_t size = 0;
    uint32_t usage = 0;
    Handle id() const { return obj.id(); }
};

// A buffer created filled with `contents` (its size).
Buffer create_buffer(const Device& dev, const char* label, uint32_t usage,
                     std::span<const std::byte> contents);
// Writes bytes at `offset`; requires kCopyDst and the range inside the buffer.
void write_buffer(const Buffer& buf, size_t offset, std::span<const std::byte> bytes);

// A 2D texture of 8-bit RGBA (no sRGB encoding) with `levels` mip levels.
struct Texture {
    Object obj;
    uint32_t width = 0, height = 0, levels = 0;
    Handle id() const { return obj.id(); }
};
Texture create_texture(const Device& dev, const char* label, uint32_t width, uint32_t height,
                       uint32_t levels);
// Writes the whole of mip level `level`: width * height * 4 bytes, rows from the top.
void write_texture(const Texture& tex, uint32_t level, uint32_t width, uint32_t height,
                   std::span<const uint8_t> rgba);

// Repeat addressing, linear filters between texels and levels, level of
// detail 0..32, `anisotropy` where the device has it (capped to its limit).
struct Sampler {
    Object obj;
    Handle id() const { return obj.id(); }
};
Sampler create_sampler(const Device& dev, const char* label, float anisotropy);

// A linked vertex + fragment program (the GL form of one shader module and
// its two entry points). A compile or link error returns its log.
struct ShaderModule {
    Object obj;
    Handle id() const { return obj.id(); }
};
Result<ShaderModule> create_shader_module(const Device& dev, const char* label, const char* vertex_src,
                                          const char* fragment_src);

// The fixed-function state of one render pipeline. Triangle lists, no
// culling, depth compare "less".
struct Pipeline {
    std::string label;
    Handle program = 0;  // the shader module (not owned)
    bool depth_test = true;
    bool depth_write = true;
    bool blend = false;  // colour src·a + dst·(1 − a), alpha src + dst·(1 − a)
};

// The one vertex layout: stride and per-location float counts and offsets.
struct VertexLayout {
    Object vao;
    uint32_t stride = 0;
    struct Attr {
        uint32_t location, floats, offset;
    };
    std::array<Attr, 4> attrs{};
    uint32_t count = 0;
};
VertexLayout create_vertex_layout(const Device& dev, const char* label, uint32_t stride,
                                  std::span<const VertexLayout::Attr> attrs);

// A binding set: uniform buffer bound at the set's binding point (set 0 →
// 0, set 1 → 1), the sampler and up to six textures on units 0..5. The
// textures are shared: a set keeps what it binds alive.
struct BindGroup {
    Handle uniform = 0;
    size_t uniform_size = 0;
    Handle sampler = 0;
    std::array<std::shared_ptr<const Texture>, 6> textures{};
};

// Records draw calls straight into the current framebuffer and viewport.
class RenderPass {
public:
    explicit RenderPass(const VertexLayout& layout);
    ~RenderPass();
    RenderPass(const RenderPass&) = delete;
    RenderPass& operator=(const RenderPass&) = delete;

    void set_pipeline(const Pipeline& p);
    void set_bind_group(uint32_t set, const BindGroup& g);
    void set_vertex_buffer(const Buffer& b);
    void set_index_buffer(const Buffer& b);
    // 32-bit indices 0 .. count, one instance.
    void draw_indexed(uint32_t count);

private:
    const VertexLayout& layout_;
    Handle vertex_ = 0, index_ = 0;
    std::array<Handle, 6> units_{};
    Handle sampler_ = 0;
};

// A multisampled colour (RGBA8) + depth (24 bits) target and its resolved
// single-sample colour texture, sized on demand.
class RenderTarget {
public:
    // Makes the buffers width × height with `samples` (capped to the device)
    // unless they already are; sides at least 1.
    void resize(const Device& dev, uint32_t width, uint32_t height, int samples);
    // Binds the multisampled framebuffer for drawing and sets the viewport.
    void bind() const;
    // Resolves the samples into the texture.
    void resolve() const;
    Handle texture() const { return tex_.id(); }
    Handle framebuffer() const { return fbo_.id(); }
    Handle resolved_framebuffer() const { return resolved_fbo_.id(); }
    uint32_t width() const { return w_; }
    uint32_t height() const { return h_; }
    int samples() const { return samples_; }

private:
    Object fbo_, colour_, depth_, resolved_fbo_, tex_;
    uint32_t w_ = 0, h_ = 0;
    int samples_ = 0;
};

}  // namespace gpu
