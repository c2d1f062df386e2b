#include "ui/run.hpp"

#include "app/app.hpp"
#include "app/dialogs.hpp"
#include "app/events.hpp"
#include "app/runner.hpp"
#include "assets.hpp"
#include "render/renderer.hpp"
#include "ui/gl_texture.hpp"

#include <SDL.h>
#include <epoxy/gl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>

namespace ui {
namespace {

constexpr const char* kTitle = "vorbell";
constexpr int kWidth = 1600, kHeight = 1000;
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr float kFontSize = 15.0f;
// Frames drawn after input before the loop waits again: ImGui shows some
// changes (a clicked menu, a new hover) one frame after the event.
constexpr int kSettleFrames = 2;

// Repaint requests from the App and its workers: a wake-up event for "now",
// a deadline for "after a delay". Workers may ask after the window is gone;
// `alive` (under the lock) keeps them off a closed event queue.
struct Repaint {
    std::mutex mutex;
    bool alive = true;
    Uint32 wake = 0;
    std::atomic<int64_t> deadline_ns{std::numeric_limits<int64_t>::max()};

    void ask(std::chrono::milliseconds after) {
        if (after.count() <= 0) {
            std::lock_guard lock(mutex);
            if (!alive) return;
            SDL_Event e{};
            e.type = wake;
            SDL_PushEvent(&e);
            return;
        }
        const int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               (app::Clock::now() + after).time_since_epoch())
                               .count();
        int64_t cur = deadline_ns.load();
        while (at < cur && !deadline_ns.compare_exchange_weak(cur, at)) {
        }
    }
    // Milliseconds until the deadline (0 when due), or -1 for none.
    int wait_ms() const {
        const int64_t d = deadline_ns.load();
        if (d == std::numeric_limits<int64_t>::max()) return -1;
        const int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(app::Clock::now().time_since_epoch())
                .count();
        const int64_t ms = (d - now + 999999) / 1000000;
        return ms <= 0 ? 0 : int(std::min<int64_t>(ms, 1000000));
    }
};

// The window and its GL context, 4× MSAA first, then without.
struct Window {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
};

bool open_window(Window& w, int samples) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples > 0 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples);
    w.window = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth, kHeight,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!w.window) return false;
    w.gl = SDL_GL_CreateContext(w.window);
    if (!w.gl) {
        SDL_DestroyWindow(w.window);
        w.window = nullptr;
        return false;
    }
    return true;
}

void load_font(ImGuiIO& io, ImVector<ImWchar>& ranges) {
    ImFontGlyphRangesBuilder b;
    b.AddRanges(io.Fonts->GetGlyphRangesDefault());
    // General punctuation: "…", "–", "’" and friends.
    for (ImWchar c = 0x2000; c <= 0x206F; ++c) b.AddChar(c);
    b.AddChar(0x00B0);  // "°"
    b.BuildRanges(&ranges);
    if (SDL_RWops* f = SDL_RWFromFile(kFont, "rb")) {
        SDL_RWclose(f);
        if (io.Fonts->AddFontFromFileTTF(kFont, kFontSize, nullptr, ranges.Data)) return;
    }
    io.Fonts->AddFontDefault();
}

codec::Image read_pixels(int w, int h) {
    codec::Image img;
    img.width = uint32_t(w);
    img.height = uint32_t(h);
    img.px.resize(size_t(w) * size_t(h) * 4);
    std::vector<uint8_t> rows(img.px.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    // GL's rows run from the bottom.
    const size_t stride = size_t(w) * 4;
    for (int y = 0; y < h; ++y)
        std::copy_n(rows.data() + size_t(h - 1 - y) * stride, stride, img.px.data() + size_t(y) * stride);
    return img;
}

app::events::Mods mods_of(Uint16 m) {
    return {(m & KMOD_CTRL) != 0, (m & KMOD_SHIFT) != 0, (m & KMOD_ALT) != 0, (m & KMOD_GUI) != 0};
}

// The mouse buttons the platform holds down now.
std::array<bool, app::events::kButtons> platform_buttons() {
    const Uint32 b = SDL_GetMouseState(nullptr, nullptr);
    return {(b & SDL_BUTTON(SDL_BUTTON_LEFT)) != 0, (b & SDL_BUTTON(SDL_BUTTON_RIGHT)) != 0,
            (b & SDL_BUTTON(SDL_BUTTON_MIDDLE)) != 0};
}

// An SDL event as the batching sees it.
app::events::Event batch_view(const SDL_Event& e) {
    using app::events::Event;
    Event v;
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
        v.kind = Event::Kind::Key;
        v.code = int(e.key.keysym.scancode);
        v.down = e.type == SDL_KEYDOWN;
        // note: the event's own modifiers; the platform's current ones may
        // already include presses and releases still waiting in the queue.
        v.mods = mods_of(e.key.keysym.mod);
    } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
        const Uint8 b = e.button.button;
        const int i = b == SDL_BUTTON_LEFT ? 0 : b == SDL_BUTTON_RIGHT ? 1 : b == SDL_BUTTON_MIDDLE ? 2 : -1;
        if (i >= 0) {
            v.kind = Event::Kind::Button;
            v.code = i;
            v.down = e.type == SDL_MOUSEBUTTONDOWN;
            v.at = app::Pt{float(e.button.x), float(e.button.y)};
        }
    } else if (e.type == SDL_MOUSEMOTION) {
        v.kind = Event::Kind::Motion;
        v.at = app::Pt{float(e.motion.x), float(e.motion.y)};
    } else if (e.type == SDL_MOUSEWHEEL) {
        // note: where the pointer was when the wheel turned, as SDL keeps it
        // (mouseX and mouseY, from SDL 2.26 on).
        v.kind = Event::Kind::Wheel;
        v.at = app::Pt{float(e.wheel.mouseX), float(e.wheel.mouseY)};
    } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_LEAVE) {
        v.kind = Event::Kind::Motion;
        v.at = app::events::kOutside;
    }
    return v;
}

// The window events waiting for a frame, one queue for the editor's frames
// and the file browser's, so the events stay in order when the browser
// takes over in the middle of a batch.
struct Waiting {
    std::deque<SDL_Event> events;
    app::events::Pointer pointer;  // as the events handed over so far put it

    void poll() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) events.push_back(e);
    }
    // Waits for an event up to `ms` (-1: without end) unless one waits.
    void wait(int ms) {
        if (!events.empty()) return;
        SDL_Event e;
        if (ms < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, ms)) events.push_back(e);
    }
    // Hands this frame's share of the waiting events to the current ImGui
    // context (keys and buttons ours, the rest through the SDL backend) and
    // each to `seen`; the rest waits for the next frame.
    void feed(app::events::Buttons& buttons, const std::function<void(const SDL_Event&)>& seen) {
        app::events::Batch batch(pointer.at);
        while (!events.empty()) {
            const SDL_Event e = events.front();
            const app::events::Event v = batch_view(e);
            if (!batch.take(v)) break;
            events.pop_front();
            pointer.on(v);
            if (v.kind == app::events::Event::Kind::Key)
                app::events::key(ImGui::GetIO(), v);
            else if (v.kind == app::events::Event::Kind::Button)
                buttons.on(v);
            else
                ImGui_ImplSDL2_ProcessEvent(&e);
            seen(e);
        }
    }
};

// The backends' new frame, then the pointer and the buttons as the events
// handed over so far gave them (the backend reads the live pointer, which
// the waiting events have already moved).
void new_frame(app::events::Buttons& buttons, const Waiting& waiting) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    waiting.pointer.frame(ImGui::GetIO());
    app::events::Platform platform(platform_buttons());
    for (const SDL_Event& e : waiting.events) platform.waiting(batch_view(e));
    buttons.frame(ImGui::GetIO(), platform.down);
}

// Frames of the built-in file browser while a dialog call waits: a second
// ImGui context of its own on the same window, so the editor's frame that
// opened the dialog stays as it was and goes on once the browser closes.
// Each context takes the input over with every key and button up.
struct DialogFrames {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    ImGuiContext* gui = nullptr;
    ImVector<ImWchar> ranges;
    Waiting* waiting = nullptr;                      // the editor's queue
    app::events::Buttons* editor_buttons = nullptr;  // the editor's buttons
    app::events::Buttons buttons;

    void run(const std::function<bool()>& draw) {
        ImGuiContext* editor = ImGui::GetCurrentContext();
        if (!gui) {
            gui = ImGui::CreateContext();
            ImGui::SetCurrentContext(gui);
            ImGui::GetIO().IniFilename = nullptr;
            load_font(ImGui::GetIO(), ranges);
            ImGui_ImplSDL2_InitForOpenGL(window, gl);
            ImGui_ImplOpenGL3_Init("#version 330 core");
        }
        ImGui::SetCurrentContext(gui);
        app::events::take_over(ImGui::GetIO(), buttons, mods_of(Uint16(SDL_GetModState())));
        bool quit = false;
        for (bool open = true; open && !quit;) {
            waiting->wait(50);
            waiting->poll();
            waiting->feed(buttons, [&](const SDL_Event& e) {
                if (e.type == SDL_QUIT) quit = true;
                if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
            });
            new_frame(buttons, *waiting);
            ImGui::NewFrame();
            open = draw();
            ImGui::Render();
            int w = 0, h = 0;
            SDL_GL_GetDrawableSize(window, &w, &h);
            glViewport(0, 0, w, h);
            glClearColor(0.03137255f, 0.03137255f, 0.03137255f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            SDL_GL_SwapWindow(window);
        }
        ImGui::SetCurrentContext(editor);
        app::events::take_over(ImGui::GetIO(), *editor_buttons, mods_of(Uint16(SDL_GetModState())));
        if (quit) {
            // note: closing the window cancels the dialog, and the editor's
            // loop still sees the close.
            SDL_Event e{};
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
        }
    }

    void shut() {
        if (!gui) return;
        ImGuiContext* editor = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(gui);
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext(gui);
        gui = nullptr;
        ImGui::SetCurrentContext(editor);
    }
};

}  // namespace

Outcome run(const Options& options) {
    Outcome out;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "vorbell: could not start the window system: %s\n", SDL_GetError());
        out.status = 1;
        return out;
    }
    Window win;
    if (!open_window(win, 4) && !open_window(win, 0)) {
        std::fprintf(stderr, "vorbell: could not open an OpenGL 3.3 window: %s\n", SDL_GetError());
        SDL_Quit();
        out.status = 1;
        return out;
    }
    SDL_GL_MakeCurrent(win.window, win.gl);
    SDL_GL_SetSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is persisted
    ImVector<ImWchar> ranges;
    load_font(io, ranges);
    ImGui_ImplSDL2_InitForOpenGL(win.window, win.gl);
    ImGui_ImplOpenGL3_Init("#version 330 core");

    // The viewport's GPU objects; none (a gradient-only viewport) when the
    // shader does not build on this driver.
    std::unique_ptr<render::Resources> gpu = render::init();

    auto repaint = std::make_shared<Repaint>();
    repaint->wake = SDL_RegisterEvents(1);

    int frames = 0;
    Waiting waiting;
    app::events::Buttons buttons;
    auto dialog_frames = std::make_shared<DialogFrames>();
    dialog_frames->window = win.window;
    dialog_frames->gl = win.gl;
    dialog_frames->waiting = &waiting;
    dialog_frames->editor_buttons = &buttons;
    {
        app::Context ctx;
        ctx.gpu = gpu.get();
        ctx.jobs = std::make_shared<app::ThreadJobs>();
        ctx.dialogs = app::dialog::system_dialogs(
            [dialog_frames](const std::function<bool()>& draw) { dialog_frames->run(draw); });
        ctx.repaint = [repaint](std::chrono::milliseconds after) { repaint->ask(after); };
        ctx.upload = upload_texture;
        // note: the first scene shows most built-in textures; making them all
        // now, several at a time, costs a fraction of making them one by one
        // as the first rebuild asks for them.
        assets::prepare_all();
        app::App state(std::move(ctx), options.args);

        bool running = true;
        int settle = kSettleFrames;
        while (running) {
            // Wait for input or a repaint request, unless frames are owed or
            // events wait from the last batch (their frame comes at once).
            if (settle == 0 && options.frames == 0 && !options.until) {
                const int ms = repaint->wait_ms();
                if (ms != 0) waiting.wait(ms);
            }
            waiting.poll();
            waiting.feed(buttons, [&](const SDL_Event& ev) {
                if (ev.type == SDL_QUIT) running = false;
                if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE &&
                    ev.window.windowID == SDL_GetWindowID(win.window))
                    running = false;
                settle = kSettleFrames;
            });
            if (!running) break;
            if (repaint->wait_ms() == 0) repaint->deadline_ns = std::numeric_limits<int64_t>::max();

            new_frame(buttons, waiting);
            if (options.script) options.script(frames, state);
            ImGui::NewFrame();
            state.ui();
            const bool done = options.until && options.until(state);
            ImGui::Render();
            int w = 0, h = 0;
            SDL_GL_GetDrawableSize(win.window, &w, &h);
            glViewport(0, 0, w, h);
            glClearColor(0.03137255f, 0.03137255f, 0.03137255f, 0.7058824f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            ++frames;
            if (options.picture && options.picture(state)) out.pictures.push_back(read_pixels(w, h));
            const bool last = (options.frames > 0 && frames >= options.frames) || done;
            if (last) {
                out.frames = frames;
                out.title = SDL_GetWindowTitle(win.window);
                out.width = w;
                out.height = h;
                if (options.capture) out.pixels = read_pixels(w, h);
            }
            SDL_GL_SwapWindow(win.window);
            if (settle > 0) --settle;
            if (last) break;
        }
        if (options.inspect) options.inspect(state);
    }

    {
        std::lock_guard lock(repaint->mutex);
        repaint->alive = false;
    }
    gpu.reset();  // while the GL context is still current
    dialog_frames->shut();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(win.gl);
    SDL_DestroyWindow(win.window);
    SDL_Quit();
    return out;
}

}  // namespace ui
