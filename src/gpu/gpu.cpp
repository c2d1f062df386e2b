// OpenGL calls behind the thin GPU layer.
#include "gpu/gpu.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <string_view>
#include <type_traits>
#include <vector>

// Creates GPU resources, records draws into them and resolves a multisampled picture, on whatever
// OpenGL context is current on the calling thread. `current_device` comes first: the limits and
// flags it gathers decide labelling, anisotropy and sample counts in the functions that take a
// `Device`. The create functions return ids wrapped in `Object`, whose destructor deletes them, so
// these wrappers must die while their context is still current. A `RenderPass` binds one vertex
// layout, remembers the textures, sampler and buffers last set to skip repeated binds, and unbinds
// on destruction. `RenderTarget` is sized, bound, drawn into and then resolved into a plain
// texture.
static_assert(std::is_same_v<gpu::Handle, GLuint>);

namespace gpu {

namespace {

// The length -1 means that the text ends at its NUL. GL accepts a label once the object exists,
// and a generated name becomes an object at its first bind, so callers label after binding or
// configuring it.
void label(const Device& dev, GLenum kind, GLuint id, const char* text) {
    if (dev.labels && text) glObjectLabel(kind, id, -1, text);
}

}  // namespace

// Returns none without a context or below OpenGL 3.3. Epoxy gives the version as ten times the
// major number plus the minor, so 3.3 reads as 33 and 4.6 as 46.
std::optional<Device> current_device() {
    // note: with no current context glGetString gives null and epoxy reports
    // version 0; nothing else is called then.
    if (!glGetString(GL_VERSION)) return std::nullopt;
    Device dev;
    dev.version = epoxy_gl_version();
    if (dev.version < 33) return std::nullopt;
    // Object labels are core from 4.3; before that they need the debug extension.
    dev.labels = dev.version >= 43 || epoxy_has_gl_extension("GL_KHR_debug");
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const std::string_view r = renderer ? renderer : "";
    dev.software = r.find("llvmpipe") != r.npos || r.find("softpipe") != r.npos || r.find("swrast") != r.npos;
    // note: Mesa's CPU rasterisers filter anisotropically thousands of times
    // slower than trilinear (a 1600 × 900 frame of a circuit seen low over
    // the ground: 0.5 s trilinear, over 15 minutes at 8×), so they get none.
    const bool anisotropic = dev.version >= 46 ||
                             epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                             epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
    // When this is skipped, `max_anisotropy` keeps its initial value, and `create_sampler` sets no
    // anisotropy unless the value is above zero.
    if (anisotropic && !dev.software) glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &dev.max_anisotropy);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &dev.max_texture_size);
    GLint colour = 0, depth = 0;
    glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &colour);
    glGetIntegerv(GL_MAX_DEPTH_TEXTURE_SAMPLES, &depth);
    GLint rb = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &rb);
    // The renderbuffer limit caps the larger of the two texture limits: with 8 for renderbuffers,
    // 4 for colour and 2 for depth, the result is min(8, max(4, 2)) = 4. `RenderTarget::resize`
    // clamps requests to it.
    dev.max_samples = std::min(rb, std::max(colour, depth));
    return dev;
}

// The old id moves into `gone`, which deletes it on leaving the block, and the source's id becomes
// 0 so that its destructor deletes nothing. Without the self check, moving an object onto itself
// would delete its id and leave it empty.
Object& Object::operator=(Object&& o) noexcept {
    if (this != &o) {
        Object gone(kind_, id_);
        kind_ = o.kind_;
        id_ = o.id_;
        o.id_ = 0;
    }
    return *this;
}

// An id of 0 marks an empty or moved-from object. The kind must match the call that generated the
// id, since each GL object type has its own names and the same number can exist in several of
// them.
Object::~Object() {
    if (!id_) return;
    switch (kind_) {
        case Kind::Buffer:
            glDeleteBuffers(1, &id_);
            break;
        case Kind::Texture:
            glDeleteTextures(1, &id_);
            break;
        case Kind::Sampler:
            glDeleteSamplers(1, &id_);
            break;
        case Kind::Program:
            glDeleteProgram(id_);
            break;
        case Kind::VertexArray:
            glDeleteVertexArrays(1, &id_);
            break;
        case Kind::Framebuffer:
            glDeleteFramebuffers(1, &id_);
            break;
        case Kind::Renderbuffer:
            glDeleteRenderbuffers(1, &id_);
            break;
        case Kind::None:
            break;
    }
}

// GL copies the contents during the call, so the caller may free them afterwards. The size is
// fixed here, and `write_buffer` checks against it. `kCopyDst` marks a buffer for later writes and
// selects the dynamic usage hint.
Buffer create_buffer(const Device& dev, const char* text, uint32_t usage,
                     std::span<const std::byte> contents) {
    GLuint id = 0;
    glGenBuffers(1, &id);
    Buffer b{Object(Object::Kind::Buffer, id), contents.size(), usage};
    // note: a buffer is bound to the copy-write target to fill it, so that no
    // vertex array or uniform binding of the caller changes.
    glBindBuffer(GL_COPY_WRITE_BUFFER, id);
    glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(contents.size()),
                 contents.empty() ? nullptr : contents.data(),
                 (usage & kCopyDst) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    label(dev, GL_BUFFER, id, text);
    return b;
}

void write_buffer(const Buffer& buf, size_t offset, std::span<const std::byte> bytes) {
    // The offset is compared first so that the unsigned subtraction cannot wrap. For a size of 100
    // and an offset of 90, at most 10 bytes fit. The check is an assert, so it is gone when NDEBUG
    // is defined.
    assert((buf.usage & kCopyDst) && offset <= buf.size && bytes.size() <= buf.size - offset);
    glBindBuffer(GL_COPY_WRITE_BUFFER, buf.id());
    glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(offset), GLsizeiptr(bytes.size()), bytes.data());
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

// Sets the level range but allocates no pixels; `write_texture` does that level by level. The 2D
// binding of the active texture unit is 0 afterwards.
Texture create_texture(const Device& dev, const char* text, uint32_t width, uint32_t height,
                       uint32_t levels) {
    assert(levels >= 1);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // Three levels give a maximum level of 2. With GL's default of 1000, a mipmapping sampler
    // would expect the chain down to 1 × 1 and treat a shorter one as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
    glBindTexture(GL_TEXTURE_2D, 0);
    label(dev, GL_TEXTURE, id, text);
    return {Object(Object::Kind::Texture, id), width, height, levels};
}

// Allocates and fills one level. `width` and `height` are those of this level, not of the texture:
// level 1 of a 256 × 128 texture takes 128 × 64 pixels, 32768 bytes. A mipmapped texture is
// complete once all its levels are written with matching sizes.
void write_texture(const Texture& tex, uint32_t level, uint32_t width, uint32_t height,
                   std::span<const uint8_t> rgba) {
    assert(level < tex.levels && rgba.size() == size_t(width) * height * 4);
    glBindTexture(GL_TEXTURE_2D, tex.id());
    // Unpack settings belong to the context, so values left by other code would skew how the rows
    // are read. A bound unpack buffer would even turn the pixel pointer into an offset into that
    // buffer, hence the bind to 0.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glTexImage2D(GL_TEXTURE_2D, GLint(level), GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

// While bound to a unit, a sampler object overrides the filter and wrap settings of the texture
// there. The requested anisotropy is capped at the device limit: 16 becomes 8 where the limit is
// 8.
Sampler create_sampler(const Device& dev, const char* text, float anisotropy) {
    GLuint id = 0;
    glGenSamplers(1, &id);
    glSamplerParameteri(id, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glSamplerParameteri(id, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glSamplerParameteri(id, GL_TEXTURE_WRAP_R, GL_REPEAT);
    glSamplerParameteri(id, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(id, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glSamplerParameterf(id, GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(id, GL_TEXTURE_MAX_LOD, 32.0f);
    glSamplerParameteri(id, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    if (dev.max_anisotropy > 0) {
        glSamplerParameterf(id, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(anisotropy, dev.max_anisotropy));
    }
    label(dev, GL_SAMPLER, id, text);
    return {Object(Object::Kind::Sampler, id)};
}

namespace {

// The reported length includes the closing NUL and is 0 when there is no log. At least one zeroed
// byte is allocated, so an empty log comes back as an empty string.
std::string shader_log(GLuint id, bool program) {
    GLint n = 0;
    if (program) {
        glGetProgramiv(id, GL_INFO_LOG_LENGTH, &n);
    } else {
        glGetShaderiv(id, GL_INFO_LOG_LENGTH, &n);
    }
    std::vector<char> buf(size_t(std::max(n, 1)));
    if (program) {
        glGetProgramInfoLog(id, GLsizei(buf.size()), nullptr, buf.data());
    } else {
        glGetShaderInfoLog(id, GLsizei(buf.size()), nullptr, buf.data());
    }
    return std::string(buf.data());
}

// On success the caller owns the shader id and must delete it. On failure the log is copied out
// before the shader is deleted, because it goes away with the shader.
Result<GLuint> compile(GLenum stage, const char* src, const char* what) {
    const GLuint id = glCreateShader(stage);
    glShaderSource(id, 1, &src, nullptr);
    glCompileShader(id);
    GLint ok = 0;
    glGetShaderiv(id, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        std::string log = shader_log(id, false);
        glDeleteShader(id);
        return err(std::string(what) + " stage: " + log);
    }
    return id;
}

}  // namespace

Result<ShaderModule> create_shader_module(const Device& dev, const char* text, const char* vertex_src,
                                          const char* fragment_src) {
    Result<GLuint> vs = compile(GL_VERTEX_SHADER, vertex_src, "vertex");
    if (!vs) return err(std::string(text) + ": " + vs.error());
    Result<GLuint> fs = compile(GL_FRAGMENT_SHADER, fragment_src, "fragment");
    if (!fs) {
        glDeleteShader(*vs);
        return err(std::string(text) + ": " + fs.error());
    }
    const GLuint prog = glCreateProgram();
    // The wrapper takes the program before linking, so the early return on a link error deletes it
    // too.
    ShaderModule m{Object(Object::Kind::Program, prog)};
    glAttachShader(prog, *vs);
    glAttachShader(prog, *fs);
    glLinkProgram(prog);
    // A shader deleted while attached lives on until it is detached or its program goes. Detaching
    // first frees both now; the linked program no longer needs them.
    glDetachShader(prog, *vs);
    glDetachShader(prog, *fs);
    glDeleteShader(*vs);
    glDeleteShader(*fs);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) return err(std::string(text) + ": link: " + shader_log(prog, true));
    label(dev, GL_PROGRAM, prog, text);
    return m;
}

// The vertex array records here which attributes are enabled. Their pointers have to wait for
// `RenderPass::set_vertex_buffer`, since each captures the buffer bound at that moment.
VertexLayout create_vertex_layout(const Device& dev, const char* text, uint32_t stride,
                                  std::span<const VertexLayout::Attr> attrs) {
    assert(attrs.size() <= 4);
    GLuint id = 0;
    glGenVertexArrays(1, &id);
    VertexLayout l{Object(Object::Kind::VertexArray, id), stride, {}, uint32_t(attrs.size())};
    std::copy(attrs.begin(), attrs.end(), l.attrs.begin());
    glBindVertexArray(id);
    for (const auto& a : attrs) glEnableVertexAttribArray(a.location);
    glBindVertexArray(0);
    label(dev, GL_VERTEX_ARRAY, id, text);
    return l;
}

// The vertex array stays bound for the whole pass, because the attribute pointers and the index
// buffer binding set later are stored in it.
RenderPass::RenderPass(const VertexLayout& layout) : layout_(layout) {
    glBindVertexArray(layout.vao.id());
}

RenderPass::~RenderPass() {
    for (GLuint u = 0; u < units_.size(); ++u) {
        // A sampler is bound to all units at once, so if one was set, each unit needs clearing,
        // even those without a texture.
        if (!units_[u] && !sampler_) continue;
        glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindSampler(u, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(0);
    glUseProgram(0);
}

// Sets the whole state on each call without comparing it to the previous one, so settings left by
// other GL code do not carry over. The depth, blend and mask state outlives the pass, and a later
// clear obeys the depth mask.
void RenderPass::set_pipeline(const Pipeline& p) {
    glUseProgram(p.program);
    if (p.depth_test) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    glDepthMask(p.depth_write ? GL_TRUE : GL_FALSE);
    if (p.blend) {
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        // Alpha uses a source factor of one so that it accumulates as coverage. Drawing alpha 0.5
        // over an opaque pixel gives 0.5 + 1 × 0.5 = 1; the colour's factor would give 0.25 + 0.5
        // = 0.75.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Empty entries in the group leave the earlier binding in place. `set` is the uniform binding
// point, and the uniform range is bound anew on each call, while textures and sampler are skipped
// when unchanged. Code that binds others during the pass would make these remembered ids stale.
void RenderPass::set_bind_group(uint32_t set, const BindGroup& g) {
    if (g.uniform) glBindBufferRange(GL_UNIFORM_BUFFER, set, g.uniform, 0, GLsizeiptr(g.uniform_size));
    for (GLuint u = 0; u < units_.size(); ++u) {
        const GLuint id = g.textures[u] ? g.textures[u]->id() : 0;
        if (!id || id == units_[u]) continue;
        glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, id);
        units_[u] = id;
    }
    if (g.sampler && g.sampler != sampler_) {
        for (GLuint u = 0; u < units_.size(); ++u) glBindSampler(u, g.sampler);
        sampler_ = g.sampler;
    }
}

void RenderPass::set_vertex_buffer(const Buffer& b) {
    if (b.id() == vertex_) return;
    vertex_ = b.id();
    // This bind must precede the pointer calls, which record the current array buffer along with
    // the offset. Changing the array buffer alone would not redirect the attributes.
    glBindBuffer(GL_ARRAY_BUFFER, vertex_);
    for (uint32_t i = 0; i < layout_.count; ++i) {
        const auto& a = layout_.attrs[i];
        glVertexAttribPointer(a.location, GLint(a.floats), GL_FLOAT, GL_FALSE, GLsizei(layout_.stride),
                              reinterpret_cast<const void*>(uintptr_t(a.offset)));
    }
}

void RenderPass::set_index_buffer(const Buffer& b) {
    if (b.id() == index_) return;
    index_ = b.id();
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_);
}

// Needs the pipeline, vertex buffer and index buffer set first. The null pointer is a byte offset
// of 0 into the bound index buffer, which holds 32-bit indices; `count` counts indices, so 6 draws
// two triangles.
void RenderPass::draw_indexed(uint32_t count) {
    if (count) glDrawElements(GL_TRIANGLES, GLsizei(count), GL_UNSIGNED_INT, nullptr);
}

// Rebuilds all five objects when the size or sample count changes, which discards the old picture.
// A zero width or height becomes 1, since an attachment without area makes a framebuffer
// incomplete.
void RenderTarget::resize(const Device& dev, uint32_t width, uint32_t height, int samples) {
    width = std::max(1u, width);
    height = std::max(1u, height);
    samples = std::max(0, std::min(samples, dev.max_samples));
    // Compared after clamping, so asking repeatedly for 8 samples where the limit is 4 does not
    // rebuild each time.
    if (fbo_.id() && width == w_ && height == h_ && samples == samples_) return;
    w_ = width;
    h_ = height;
    samples_ = samples;
    GLint prev_draw = 0, prev_read = 0, prev_rb = 0, prev_tex = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prev_draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev_read);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &prev_rb);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev_tex);
    auto make = [](Object::Kind k, void (*gen)(GLsizei, GLuint*)) {
        GLuint id = 0;
        gen(1, &id);
        return Object(k, id);
    };
    fbo_ = make(Object::Kind::Framebuffer, [](GLsizei n, GLuint* p) { glGenFramebuffers(n, p); });
    colour_ = make(Object::Kind::Renderbuffer, [](GLsizei n, GLuint* p) { glGenRenderbuffers(n, p); });
    depth_ = make(Object::Kind::Renderbuffer, [](GLsizei n, GLuint* p) { glGenRenderbuffers(n, p); });
    resolved_fbo_ = make(Object::Kind::Framebuffer, [](GLsizei n, GLuint* p) { glGenFramebuffers(n, p); });
    tex_ = make(Object::Kind::Texture, [](GLsizei n, GLuint* p) { glGenTextures(n, p); });

    glBindRenderbuffer(GL_RENDERBUFFER, colour_.id());
    // Colour and depth must have the same sample count, or the framebuffer is incomplete. A count
    // of 0 gives ordinary single-sampled storage.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, GLsizei(w_), GLsizei(h_));
    glBindRenderbuffer(GL_RENDERBUFFER, depth_.id());
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, GLsizei(w_),
                                     GLsizei(h_));
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_.id());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_.id());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_.id());
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        std::fprintf(stderr, "viewport: multisampled target %ux%u incomplete\n", w_, h_);
    }

    glBindTexture(GL_TEXTURE_2D, tex_.id());
    // Null data allocates the texture with undefined contents until the first `resolve`.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w_), GLsizei(h_), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, resolved_fbo_.id());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex_.id(), 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        std::fprintf(stderr, "viewport: resolve target %ux%u incomplete\n", w_, h_);
    }
    label(dev, GL_FRAMEBUFFER, fbo_.id(), "viewport");
    label(dev, GL_TEXTURE, tex_.id(), "viewport resolved");

    glBindTexture(GL_TEXTURE_2D, GLuint(prev_tex));
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(prev_rb));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(prev_draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prev_read));
}

// Call after `resize`. It sets the viewport to the whole target but clears nothing.
void RenderTarget::bind() const {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_.id());
    glViewport(0, 0, GLsizei(w_), GLsizei(h_));
}

// The blit merges the samples of each pixel into one. A multisampled source requires equal
// rectangles and matching colour formats, which holds as both sides are RGBA8 of the same size. An
// enabled scissor test would clip the copy. The read and draw framebuffers stay bound to this
// target's two, so the caller must bind its own before drawing elsewhere.
void RenderTarget::resolve() const {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_.id());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved_fbo_.id());
    glBlitFramebuffer(0, 0, GLint(w_), GLint(h_), 0, 0, GLint(w_), GLint(h_), GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
}

}  // namespace gpu
