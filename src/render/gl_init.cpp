// Start-up: the GPU objects that do not depend on the scene.
#include "render/renderer.hpp"

#include <epoxy/gl.h>

#include <cstdio>

namespace render {

namespace {

// Builds the GPU objects every frame shares: two shader programs, the vertex layout, the globals
// buffer, the sampler and the two mesh pipelines, all handed over in one Resources. Without a
// device, or when a program fails to build, the result is null, which the viewport's paint answers
// with a bare gradient. The binding points set here have to agree with the bind group sets used
// while drawing.
constexpr GLuint kGlobalsBinding = 0;  // set 0
constexpr GLuint kMeshBinding = 1;     // set 1

// The "globals" and "mesh" binding layouts: uniform blocks on their set's
// binding point, t0..t5 on texture units 0..5.
void apply_layouts(GLuint prog) {
    const GLuint g = glGetUniformBlockIndex(prog, "Globals");
    const GLuint m = glGetUniformBlockIndex(prog, "MeshUniform");
    if (g != GL_INVALID_INDEX) glUniformBlockBinding(prog, g, kGlobalsBinding);
    if (m != GL_INVALID_INDEX) glUniformBlockBinding(prog, m, kMeshBinding);
    // glUniform1i writes to the program in use, so it is bound first. The values stay with the
    // program, which is why once at start-up is enough.
    glUseProgram(prog);
    const char* kNames[] = {"t0", "t1", "t2", "t3", "t4", "t5"};
    for (GLint unit = 0; unit < 6; ++unit) {
        const GLint loc = glGetUniformLocation(prog, kNames[unit]);
        // A location of -1 means that the linked program has no active sampler of that name.
        if (loc >= 0) glUniform1i(loc, unit);
    }
    glUseProgram(0);
}

}  // namespace

std::unique_ptr<Resources> init() {
    const std::optional<gpu::Device> dev = gpu::current_device();
    if (!dev) return nullptr;
    auto res = std::make_unique<Resources>();
    res->device = *dev;

    Result<gpu::ShaderModule> shader =
        gpu::create_shader_module(*dev, "shader", kShaderVertex, kShaderFragment);
    Result<gpu::ShaderModule> gradient =
        gpu::create_shader_module(*dev, "gradient", kGradientVertex, kGradientFragment);
    for (const auto* r : {&shader, &gradient}) {
        if (!r->ok()) {
            std::fprintf(stderr, "viewport shader: %s\n", r->error().c_str());
            return nullptr;
        }
    }
    res->shader = std::move(*shader);
    res->gradient = std::move(*gradient);
    apply_layouts(res->shader.id());

    // The bytes of mesh::Vertex: pos, normal, uv, tangent.
    const gpu::VertexLayout::Attr attrs[] = {{0, 3, 0}, {1, 3, 12}, {2, 2, 24}, {3, 3, 32}};
    // Three floats of pos fill bytes 0 to 11, so normal starts at 12, uv at 24 and tangent at 32.
    // The attribute numbers are the layout locations of the vertex shader.
    res->vertex_layout = gpu::create_vertex_layout(*dev, "vertex", sizeof(mesh::Vertex), attrs);

    const Globals zero{};
    // The zeros only give the buffer its size; prepare writes the real values.
    res->globals = gpu::create_buffer(*dev, "globals", gpu::kUniform | gpu::kCopyDst,
                                      std::as_bytes(std::span(&zero, 1)));
    res->globals_group.uniform = res->globals.id();
    res->globals_group.uniform_size = sizeof(Globals);
    res->sampler = gpu::create_sampler(*dev, "repeat", 8);

    res->scene = {"scene", res->shader.id(), true, true, false};
    // Both pipelines share one program, so the layouts applied above hold for either.
    res->blended = {"blended", res->shader.id(), true, false, true};
    return res;
}

}  // namespace render
