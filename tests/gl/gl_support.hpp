#pragma once
// A hidden SDL window with an OpenGL 3.3 core context for the viewport's
// pixel tests and benchmarks, frame read-back as a top-down RGBA image, PNG
// output and the few scene pieces the tests build.
// note: header-only, since tests and benchmarks are gathered by name.
#include "render/renderer.hpp"

#include <SDL.h>
#include <epoxy/gl.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace gltest {

// The window and its context, made current; empty when no display or no
// GL 3.3 core context is to be had.
struct Context {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;

    bool make() {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        window = SDL_CreateWindow("vorbell viewport", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 64,
                                  64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window) return false;
        gl = SDL_GL_CreateContext(window);
        if (!gl || SDL_GL_MakeCurrent(window, gl) != 0) return false;
        warm_up();
        return true;
    }
    // note: Mesa keeps two small blocks from the process's first draw call
    // for good; they come from code without frame pointers, so no leak
    // suppression can name them. One throwaway draw with leak checking off
    // takes that first call.
    static void warm_up() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler no_leak_check;
#endif
        const char* vs = "#version 330 core\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
        const char* fs = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
        const GLuint v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
        glShaderSource(v, 1, &vs, nullptr);
        glShaderSource(f, 1, &fs, nullptr);
        glCompileShader(v);
        glCompileShader(f);
        const GLuint p = glCreateProgram();
        glAttachShader(p, v);
        glAttachShader(p, f);
        glLinkProgram(p);
        GLuint vao = 0;
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glUseProgram(p);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glFinish();
        glUseProgram(0);
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &vao);
        glDeleteProgram(p);
        glDeleteShader(v);
        glDeleteShader(f);
    }
    void current(bool on) {
        SDL_GL_MakeCurrent(window, on ? gl : nullptr);
    }
    ~Context() {
        if (gl) SDL_GL_DeleteContext(gl);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
};

// The resolved viewport image, rows from the top.
inline codec::Image read_target(const render::Resources& res) {
    const uint32_t w = res.target.width(), h = res.target.height();
    codec::Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    std::vector<uint8_t> rows(img.px.size());
    GLint prev = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, res.target.resolved_framebuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prev));
    for (uint32_t y = 0; y < h; ++y) {
        std::copy_n(rows.begin() + ptrdiff_t(size_t(h - 1 - y) * w * 4), size_t(w) * 4,
                    img.px.begin() + ptrdiff_t(size_t(y) * w * 4));
    }
    return img;
}

// Writes `img` as `dir`/`name`.png for a developer to look at.
inline void write_png(const std::filesystem::path& dir, const std::string& name, const codec::Image& img) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::vector<uint8_t> png = codec::encode_png(img);
    std::ofstream(dir / (name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
};

inline Rgba pixel(const codec::Image& img, int x, int y) {
    const uint8_t* p = &img.px[(size_t(y) * img.width + size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// A texture of one colour under its own name.
inline material::TexRef solid(const std::string& name, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return {name, std::make_shared<const codec::Image>(codec::Image::filled(4, 4, {r, g, b, a})), false};
}

// A flat horizontal quad over [x0, x1] × [z0, z1] at height y, uv 0..1 along
// x and z, facing up (or down: winding and stored normal both turned).
inline mesh::Mesh ground_quad(float x0, float x1, float z0, float z1, float y = 0, bool down = false) {
    mesh::Mesh m;
    const Vec3 n{0, down ? -1.0f : 1.0f, 0};
    m.vertices = {{{x0, y, z1}, n, {0, 1}, {1, 0, 0}},
                  {{x1, y, z1}, n, {1, 1}, {1, 0, 0}},
                  {{x1, y, z0}, n, {1, 0}, {1, 0, 0}},
                  {{x0, y, z0}, n, {0, 0}, {1, 0, 0}}};
    // Counter-clockwise seen from above.
    m.indices = down ? std::vector<uint32_t>{0, 2, 1, 0, 3, 2} : std::vector<uint32_t>{0, 1, 2, 0, 2, 3};
    return m;
}

inline render::SceneMesh simple_mesh(mesh::Mesh m, material::TexRef tex, bool alpha_test = false) {
    return {std::move(m), {material::Mat::Simple{std::move(tex), {}, alpha_test}}, {}};
}

inline render::MeshList list_of(std::vector<render::SceneMesh> v) {
    return std::make_shared<const std::vector<render::SceneMesh>>(std::move(v));
}

}  // namespace gltest
