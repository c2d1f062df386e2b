/*
 * Copies a decoded RGBA image into a linearly filtered, edge-clamped GL texture and returns it as
 * a shared pointer whose deleter frees the GL name.
 */
#include "ui/gl_texture.hpp"

#include <epoxy/gl.h>

#include <cstdint>

namespace ui {

app::GuiTexturePtr upload_texture(const codec::Image& img) {
    // The size check keeps glTexImage2D from reading past the pixel buffer; a mismatch yields a
    // default GuiTexture, not a null pointer.
    if (img.width == 0 || img.height == 0 || img.px.size() != size_t(img.width) * img.height * 4)
        return std::make_shared<const app::GuiTexture>();
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(img.width), GLsizei(img.height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, img.px.data());
    // The GL name travels inside the pointer-sized id, and the deleter casts it back.
    auto* t = new app::GuiTexture{reinterpret_cast<void*>(intptr_t(tex)), img.width, img.height};
    return app::GuiTexturePtr(t, [](const app::GuiTexture* p) {
        const GLuint id = GLuint(reinterpret_cast<intptr_t>(p->id));
        glDeleteTextures(1, &id);
        delete p;
    });
}

}  // namespace ui
