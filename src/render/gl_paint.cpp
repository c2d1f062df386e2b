// The viewport in the GUI: the frame drawn into the multisampled target and
// shown as an image, or the bare gradient without a GPU.
#include "render/renderer.hpp"

#include <epoxy/gl.h>
#include <imgui.h>

namespace render {

namespace {

// Draws the viewport into an offscreen multisampled target and adds the resolved texture to the
// ImGui draw list; without resources it writes a gradient quad instead. draw_to_target runs the
// whole frame under a StateGuard, because uploads, target and passes all change GL state. The
// order inside is fixed: uploads, target and clear, background, scene, resolve. What leaves it is
// a texture handle, sampled later when the GUI renders its list, so the target has to live until
// then.
constexpr int kSamples = 4;

// The GL state a frame changes, put back when it ends so that the GUI's own
// renderer finds what it left.
class StateGuard {
public:
    StateGuard() {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb_);
        glGetIntegerv(GL_VIEWPORT, viewport_);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao_);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer_);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture_);
        // The query answers for the active unit, so the unit and its texture are saved as a pair.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask_);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blend_[0]);
        glGetIntegerv(GL_BLEND_DST_RGB, &blend_[1]);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_[2]);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_[3]);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &blend_[4]);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blend_[5]);
        for (size_t i = 0; i < kCaps.size(); ++i) enabled_[i] = glIsEnabled(kCaps[i]);
    }
    ~StateGuard() {
        for (size_t i = 0; i < kCaps.size(); ++i) {
            if (enabled_[i]) {
                glEnable(kCaps[i]);
            } else {
                glDisable(kCaps[i]);
            }
        }
        glBlendEquationSeparate(GLenum(blend_[4]), GLenum(blend_[5]));
        glBlendFuncSeparate(GLenum(blend_[0]), GLenum(blend_[1]), GLenum(blend_[2]), GLenum(blend_[3]));
        glDepthMask(depth_mask_);
        // The unit is made active before its texture is bound, because glBindTexture acts on the
        // active unit; the other order would put the texture on whichever unit the frame used
        // last.
        glActiveTexture(GLenum(active_texture_));
        glBindTexture(GL_TEXTURE_2D, GLuint(texture_));
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(array_buffer_));
        glBindVertexArray(GLuint(vao_));
        glUseProgram(GLuint(program_));
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
        // Draw and read framebuffers can be two different objects, so each is put back on its own
        // target.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fb_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb_));
    }
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;

private:
    static constexpr std::array<GLenum, 5> kCaps = {GL_DEPTH_TEST, GL_BLEND, GL_SCISSOR_TEST, GL_CULL_FACE,
                                                    GL_STENCIL_TEST};
    GLint draw_fb_ = 0, read_fb_ = 0, viewport_[4]{}, program_ = 0, vao_ = 0, array_buffer_ = 0;
    GLint active_texture_ = GL_TEXTURE0, texture_ = 0;
    GLboolean depth_mask_ = GL_TRUE;
    GLint blend_[6]{};
    std::array<GLboolean, kCaps.size()> enabled_{};
};

// The sky gradient in the draw list: four corners, top (107, 153, 216),
// bottom (188, 209, 229), triangles (0, 1, 2) and (1, 3, 2).
void gradient_mesh(ImDrawList* dl, const camera::Rect& rect) {
    const ImU32 top = IM_COL32(107, 153, 216, 255), bottom = IM_COL32(188, 209, 229, 255);
    // The draw list's triangles are textured, so a plain colour samples the font atlas's white
    // pixel, which leaves the vertex colour unchanged.
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    dl->PrimReserve(6, 4);
    // Read after the reservation, which may start a new vertex offset, and before the writes, each
    // of which advances the counter. With a base of 100 the indices become 100, 101, 102, 101,
    // 103, 102.
    const ImDrawIdx base = ImDrawIdx(dl->_VtxCurrentIdx);
    dl->PrimWriteVtx({rect.min.x, rect.min.y}, uv, top);
    dl->PrimWriteVtx({rect.max.x, rect.min.y}, uv, top);
    dl->PrimWriteVtx({rect.min.x, rect.max.y}, uv, bottom);
    dl->PrimWriteVtx({rect.max.x, rect.max.y}, uv, bottom);
    for (ImDrawIdx i : {0, 1, 2, 1, 3, 2}) dl->PrimWriteIdx(ImDrawIdx(base + i));
}

}  // namespace

gpu::Handle draw_to_target(Resources& res, const ViewportCallback& frame, uint32_t width, uint32_t height) {
    // Comes first so that it saves the GUI's values and not the frame's; its destructor runs after
    // the resolve, once the return value is made.
    StateGuard guard;
    frame.prepare(&res);
    frame.finish_prepare();
    res.target.resize(res.device, width, height, kSamples);
    res.target.bind();
    // A scissor rectangle left by the GUI would cut both the clear and the draws.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    // glClear obeys the depth mask: with writes off, the old depth values would stay.
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearDepth(1.0);
    // Colour needs no clear, since the gradient covers the whole target.
    glClear(GL_DEPTH_BUFFER_BIT);
    {
        // The background first, under everything.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glUseProgram(res.gradient.id());
        // The core profile wants a vertex array bound for any draw, though the gradient takes its
        // corners from gl_VertexID alone.
        glBindVertexArray(res.vertex_layout.vao.id());
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
        glUseProgram(0);
    }
    frame.paint(&res);
    res.target.resolve();
    return res.target.texture();
}

void paint(Resources* res, ImDrawList* draw_list, const camera::Rect& rect, const Mat4& view_proj, Vec3 eye,
           std::shared_ptr<const Scene> scene, std::optional<DriveFrame> drive, bool grid) {
    if (!res) {
        gradient_mesh(draw_list, rect);
        return;
    }
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    // The rectangle is in GUI units and the target in pixels: a width of 400 at a scale of 2 gives
    // 800.
    const uint32_t w = num::nint<uint32_t>(rect.width() * scale.x);
    const uint32_t h = num::nint<uint32_t>(rect.height() * scale.y);
    // A collapsed view skips prepare as well; the held generations stay as they are, so pending
    // uploads happen on the next frame that has an area.
    if (w == 0 || h == 0) return;
    const ViewportCallback frame{std::move(drive), view_proj, std::move(scene), eye, grid};
    const gpu::Handle tex = draw_to_target(*res, frame, w, h);
    // note: GL images start at the bottom row, so v runs from 1 at the top.
    draw_list->AddImage(reinterpret_cast<ImTextureID>(uintptr_t(tex)), {rect.min.x, rect.min.y},
                        {rect.max.x, rect.max.y}, {0, 1}, {1, 0});
}

}  // namespace render
