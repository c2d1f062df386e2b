#pragma once
// The viewport renderer on the GPU: the objects made once at start-up, the
// scene's meshes and textures uploaded by generation, and one frame's
// preparation and drawing into a 4× multisampled target that the GUI shows
// as an image. Target `vorbell_render`; every call needs the window's GL
// context current on the calling (UI) thread, destruction included.
//
// Use from the application:
//   start-up       res = render::init();   // null: no GPU, gradient only
//   every frame    render::paint(res.get(), ImGui::GetWindowDrawList(), rect,
//                                cam.view_proj(camera::aspect(w, h)), cam.eye(),
//                                scene, drive, show_grid);
//   shut-down      res.reset() before the context goes.
// paint() prepares (uniform writes, uploads), draws the gradient and the
// scene into the target, resolves it and adds it to the draw list. The
// pieces are public for callers with a framebuffer of their own:
// ViewportCallback::prepare, then ViewportCallback::paint into the bound
// framebuffer and viewport (depth cleared to 1 beforehand).
#include "gpu/gpu.hpp"
#include "render/camera.hpp"
#include "render/frame.hpp"
#include "render/marks.hpp"
#include "render/scene.hpp"
#include "render/uniforms.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct ImDrawList;

namespace render {

// One uploaded scene mesh.
struct GpuMesh {
    MeshUniform uniform;         // kept so the car's model matrix can be rewritten
    gpu::Buffer vertices;        // "vertices": the 44-byte vertex records
    gpu::Buffer indices;         // "indices": u32
    gpu::Buffer uniform_buffer;  // "mesh uniform": 128 bytes
    gpu::BindGroup bind_group;   // set 1: uniform, sampler, six textures
    uint32_t index_count = 0;
    Vec3 centre{};  // bounding-box middle (the car's: its pose's translation)
    Lod lod;
    bool blended = false;  // opacity below 1
};

// An uploaded layer and the generation it was made from.
struct GpuLayer {
    uint64_t gen = 0;
    std::vector<GpuMesh> meshes;
};

// The GPU copy of the tyre-mark ring.
struct MarksGpu {
    gpu::Buffer vertices;        // "tyre marks": cap × 176 bytes, written by ranges
    gpu::Buffer indices;         // "tyre mark indices": six per quad slot
    gpu::Buffer uniform_buffer;  // "mesh uniform"
    gpu::BindGroup bind_group;   // white textures in every slot
    MarksState state;            // capacity, quads uploaded, clears seen, index count
};

// Everything the viewport keeps on the GPU for the life of the window.
struct Resources {
    gpu::Device device;
    gpu::ShaderModule shader;  // the viewport shader, both pipelines
    gpu::VertexLayout vertex_layout;
    gpu::Pipeline scene;           // "scene": opaque, depth writes on
    gpu::Pipeline blended;         // "blended": alpha blending, depth tested, not written
    gpu::Buffer globals;           // "globals": 128 bytes, one Globals block
    gpu::BindGroup globals_group;  // set 0
    gpu::Sampler sampler;          // "repeat"

    std::vector<GpuMesh> meshes;  // the static list
    uint64_t meshes_gen = 0;      // its generation; 0 before the first scene
    std::optional<GpuLayer> terrain, trees;
    std::optional<GpuLayer> car;  // gen = the drive frame's generation
    // Texture name -> GPU texture; "__white" fills empty slots. A name is
    // uploaded once while it stays cached.
    std::unordered_map<std::string, std::shared_ptr<const gpu::Texture>> textures;
    std::optional<MarksGpu> marks;  // the tyre marks' GPU copy while a drive frame is present

    gpu::ShaderModule gradient;              // the background
    gpu::RenderTarget target;                // the viewport's multisampled image
    std::vector<BlendedDraw> blended_draws;  // reused by every paint

    // Uploads a drawable mesh (see drawable()) with its uniform, texture slots and centre.
    GpuMesh upload(const SceneMesh& m);
    // A "mesh uniform" buffer holding `u` and its binding set over the six
    // slots (null slots get the white texture).
    std::pair<gpu::Buffer, gpu::BindGroup> bind(const MeshUniform& u,
                                                const std::array<const material::TexRef*, 6>& slots);
    // The cached texture of `tex` (white for null), uploaded on first use.
    std::shared_ptr<const gpu::Texture> view(const material::TexRef* tex);
    // Drops every cached texture whose name is not in `keep`.
    void evict(const std::unordered_set<std::string>& keep);
    // The generations held now.
    Held held() const;
    // New tyre-mark buffers for a ring of `cap` quads (replacing any held):
    // the vertex buffer, the filled index buffer, the uniform and binding set.
    void marks_gpu(uint64_t cap);
};

// Creates the shader, binding layouts, globals buffer and binding set, the
// "repeat" sampler and the "scene" and "blended" pipelines. Null without a
// current OpenGL 3.3 context, or when the shader does not build (its log is
// printed to standard error): the viewport then shows only its gradient.
std::unique_ptr<Resources> init();

// An 8-bit RGBA texture (no sRGB encoding) with every level of its mip
// chain. A malformed image, or one larger than the device takes, becomes a
// 1 × 1 magenta texture.
std::shared_ptr<const gpu::Texture> upload_texture(const gpu::Device& dev, const codec::Image& img);

// Copies the quads of `ring` written since the last frame into `res`'s
// tyre-mark buffers (made on first use and when the capacity changes).
void stream_marks(Resources& res, SharedQuadRing& ring);

// One frame of the viewport.
struct ViewportCallback {
    std::optional<DriveFrame> drive;
    Mat4 view_proj;
    std::shared_ptr<const Scene> scene;
    Vec3 eye{};
    bool grid = false;

    // Writes the frame's globals and uploads, keeps or drops the held lists
    // by generation, poses the car and prunes the texture cache. Nothing
    // without resources or a scene.
    void prepare(Resources* res) const;
    void finish_prepare() const {}
    // Draws into the bound framebuffer and viewport: opaque meshes in walk
    // order (terrain, trees, car, static), then the blended ones far to near.
    void paint(Resources* res) const;
};

// Sizes the target to width × height pixels (4 samples), draws the gradient,
// prepares and paints `frame` and resolves; returns the resolved texture.
// Restores the framebuffer, viewport and the GL state it changes.
gpu::Handle draw_to_target(Resources& res, const ViewportCallback& frame, uint32_t width, uint32_t height);

// The viewport over `rect` (GUI points): without resources, a vertical sky
// gradient mesh in the draw list; with them, the frame drawn at the display's
// framebuffer scale and added as an image (v flipped). Call once per frame.
void paint(Resources* res, ImDrawList* draw_list, const camera::Rect& rect, const Mat4& view_proj, Vec3 eye,
           std::shared_ptr<const Scene> scene, std::optional<DriveFrame> drive, bool grid);

// The shader texts.
extern const char* const kShaderVertex;
extern const char* const kShaderFragment;
extern const char* const kGradientVertex;
extern const char* const kGradientFragment;

}  // namespace render
