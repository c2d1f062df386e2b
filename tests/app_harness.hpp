#pragma once
// A headless App for tests and benchmarks: an ImGui context without any
// backend, a fake clock, fake dialogs, a step-by-step job runner, recorded
// repaint requests and scripted frames of keyboard and pointer input.
// note: header-only, since the build gathers tests and benchmarks by name.
#include "app/app.hpp"
#include "app/events.hpp"
#include "app/runner.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cfloat>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace harness {

using namespace std::chrono_literals;

// An empty folder `name` for files a test writes, under one of this test
// process's own in the temporary folder ("vorbell_{suite}_{pid}").
inline std::filesystem::path scratch_dir(const std::string& suite, const std::string& name) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("vorbell_" + suite + "_" + std::to_string(getpid())) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

struct FakeClock {
    app::Instant now = app::Instant{} + std::chrono::hours(1);
    void advance(std::chrono::milliseconds d) { now += d; }
};

// Dialogs that answer from a queue (none when it is empty) and record calls.
class FakeDialogs final : public app::Dialogs {
public:
    struct Call {
        std::string kind;  // "open", "save" or "folder"
        std::string title;
        std::string default_name;
        std::vector<app::FileFilter> filters;
    };
    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<Call> calls;

    std::optional<std::filesystem::path> open_file(const std::vector<app::FileFilter>& filters) override {
        calls.push_back({"open", "", "", filters});
        return next();
    }
    std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view default_name,
                                                   const std::vector<app::FileFilter>& filters) override {
        calls.push_back({"save", std::string(title), std::string(default_name), filters});
        return next();
    }
    std::optional<std::filesystem::path> pick_folder(std::string_view title) override {
        calls.push_back({"folder", std::string(title), "", {}});
        return next();
    }

private:
    std::optional<std::filesystem::path> next() {
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

// What the user does during one frame. Keys listed are held for that frame
// only (a key held in consecutive frames is pressed once).
struct FrameInput {
    std::vector<int> keys;
    bool ctrl = false, shift = false, alt = false;
    std::optional<app::Pt> mouse;  // none: the pointer is outside the window
    std::array<bool, 3> buttons{};
    float wheel = 0;              // wheel steps
    std::vector<unsigned> chars;  // typed characters
};

// The keyboard map the SDL backend sets up: ImGui's named keys on scancodes.
inline void map_keys(ImGuiIO& io) {
    using namespace app::key;
    io.KeyMap[ImGuiKey_Tab] = Tab;
    io.KeyMap[ImGuiKey_LeftArrow] = Left;
    io.KeyMap[ImGuiKey_RightArrow] = Right;
    io.KeyMap[ImGuiKey_UpArrow] = Up;
    io.KeyMap[ImGuiKey_DownArrow] = Down;
    io.KeyMap[ImGuiKey_PageUp] = PageUp;
    io.KeyMap[ImGuiKey_PageDown] = PageDown;
    io.KeyMap[ImGuiKey_Home] = Home;
    io.KeyMap[ImGuiKey_End] = End;
    io.KeyMap[ImGuiKey_Insert] = Insert;
    io.KeyMap[ImGuiKey_Delete] = Delete;
    io.KeyMap[ImGuiKey_Backspace] = Backspace;
    io.KeyMap[ImGuiKey_Space] = Space;
    io.KeyMap[ImGuiKey_Enter] = Return;
    io.KeyMap[ImGuiKey_Escape] = Escape;
    io.KeyMap[ImGuiKey_KeyPadEnter] = KeypadEnter;
    io.KeyMap[ImGuiKey_A] = A;
    io.KeyMap[ImGuiKey_C] = C;
    io.KeyMap[ImGuiKey_V] = V;
    io.KeyMap[ImGuiKey_X] = X;
    io.KeyMap[ImGuiKey_Y] = Y;
    io.KeyMap[ImGuiKey_Z] = Z;
}

// Window events queued as the program's loop queues them (app/events.hpp):
// keys and buttons change only by events, and a frame takes the waiting
// events up to the second change of a key or button.
struct Queued {
    app::events::Event event;
    std::string text;  // typed characters (an Other event)
    float wheel = 0;   // wheel steps (a Wheel event)
};

inline Queued key_event(int k, bool down, app::events::Mods mods = {}) {
    return {{app::events::Event::Kind::Key, k, down, mods, {}}, {}};
}
inline Queued button_event(int b, bool down) {
    return {{app::events::Event::Kind::Button, b, down, {}, {}}, {}};
}
// A button's press or release with the pointer at `at`.
inline Queued button_event(int b, bool down, app::Pt at) {
    return {{app::events::Event::Kind::Button, b, down, {}, at}, {}};
}
// The pointer moved to `at` (none: out of the window).
inline Queued motion_to(std::optional<app::Pt> at) {
    return {{app::events::Event::Kind::Motion, 0, false, {}, at.value_or(app::events::kOutside)}, {}};
}
// The wheel turned by `steps` with the pointer at `at`.
inline Queued wheel_event(float steps, app::Pt at) {
    return {{app::events::Event::Kind::Wheel, 0, false, {}, at}, {}, steps};
}
inline Queued typed(std::string text) {
    return {{}, std::move(text)};
}
// An event that changes no key or button, such as a pointer motion.
inline Queued motion() {
    return {};
}

// The events of pressing `keys` in order and releasing them in reverse, in
// one go; the modifier keys among them are held for the others.
inline std::vector<Queued> chord(const std::vector<int>& keys) {
    using namespace app::key;
    app::events::Mods m;
    auto set = [&](int k, bool down) {
        if (k == LeftCtrl) m.ctrl = down;
        if (k == LeftShift) m.shift = down;
        if (k == LeftAlt) m.alt = down;
        if (k == LeftSuper) m.super = down;
    };
    std::vector<Queued> out;
    for (int k : keys) {
        set(k, true);
        out.push_back(key_event(k, true, m));
    }
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        set(*it, false);
        out.push_back(key_event(*it, false, m));
    }
    return out;
}

struct EventQueue {
    std::deque<Queued> waiting;
    app::events::Buttons buttons;  // of the harness's own context
    app::events::Pointer pointer;  // shared by every context, as the pointer is
    // What the platform reports now: the state after every queued event.
    app::events::Mods mods;
    std::array<bool, app::events::kButtons> down{};

    void push(const std::vector<Queued>& events) {
        for (const Queued& q : events) {
            waiting.push_back(q);
            if (q.event.kind == app::events::Event::Kind::Key) mods = q.event.mods;
            if (q.event.kind == app::events::Event::Kind::Button) down[size_t(q.event.code)] = q.event.down;
        }
    }
    // Hands the next batch to the current context, as the program's loop
    // does, and sets its pointer and mouse buttons for the frame.
    void feed(app::events::Buttons& to) {
        ImGuiIO& io = ImGui::GetIO();
        app::events::Batch batch(pointer.at);
        while (!waiting.empty() && batch.take(waiting.front().event)) {
            const Queued q = waiting.front();
            waiting.pop_front();
            if (q.event.kind == app::events::Event::Kind::Key) app::events::key(io, q.event);
            to.on(q.event);
            pointer.on(q.event);
            if (!q.text.empty()) io.AddInputCharactersUTF8(q.text.c_str());
            if (q.event.kind == app::events::Event::Kind::Wheel) io.MouseWheel += q.wheel;
        }
        pointer.frame(io);
        app::events::Platform platform(down);
        for (const Queued& q : waiting) platform.waiting(q.event);
        to.frame(io, platform.down);
    }
};

// A new ImGui context without backends, made current: the program's key
// map, 60 frames a second, the font atlas built.
inline ImGuiContext* headless_context(ImVec2 display) {
    ImGuiContext* gui = ImGui::CreateContext();
    ImGui::SetCurrentContext(gui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    // As the program's OpenGL3 renderer: draw lists may pass 2^16 vertices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    map_keys(io);
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    return gui;
}

struct Harness {
    ImGuiContext* gui = nullptr;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    std::shared_ptr<app::StepJobs> jobs = std::make_shared<app::StepJobs>();
    // Read them while no worker runs (the map's tile workers ask too).
    std::shared_ptr<std::vector<std::chrono::milliseconds>> repaints =
        std::make_shared<std::vector<std::chrono::milliseconds>>();
    std::shared_ptr<std::mutex> repaints_mutex = std::make_shared<std::mutex>();
    std::unique_ptr<app::App> app;
    EventQueue events;  // for play()

    explicit Harness(const std::vector<std::string>& args = {}, ImVec2 display = {1600, 1000}) {
        gui = headless_context(display);
        app = std::make_unique<app::App>(context(), args);
    }
    ~Harness() {
        app.reset();
        ImGui::DestroyContext(gui);
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    app::Context context() {
        app::Context c;
        c.dialogs = dialogs;
        c.jobs = jobs;
        c.clock = [clock = clock] { return clock->now; };
        c.repaint = [r = repaints, m = repaints_mutex](std::chrono::milliseconds after) {
            std::lock_guard lock(*m);
            r->push_back(after);
        };
        return c;
    }

    // One frame: the input goes in, App::ui runs, then `extra` (more widgets
    // of the test, drawn after the editor's), then the frame is rendered.
    void frame(const FrameInput& in = {}, const std::function<void()>& extra = {}) {
        ImGui::SetCurrentContext(gui);
        ImGuiIO& io = ImGui::GetIO();
        for (bool& k : io.KeysDown) k = false;
        for (int k : in.keys) io.KeysDown[k] = true;
        io.KeyCtrl = in.ctrl;
        io.KeyShift = in.shift;
        io.KeyAlt = in.alt;
        io.KeySuper = false;
        io.MousePos = in.mouse ? ImVec2{in.mouse->x, in.mouse->y} : ImVec2{-FLT_MAX, -FLT_MAX};
        for (size_t b = 0; b < 3; ++b) io.MouseDown[b] = in.buttons[b];
        io.MouseWheel = in.wheel;
        for (unsigned c : in.chars) io.AddInputCharacter(c);
        ImGui::NewFrame();
        app->ui();
        if (extra) extra();
        ImGui::Render();
    }

    // Queues a motion to `mouse` (none: outside the window), then `events`,
    // and runs frames until none waits; `extra` as in frame(). Keys, buttons
    // and the pointer keep what the events made of them. Returns the frames
    // run.
    int play(const std::vector<Queued>& queued, std::optional<app::Pt> mouse = {},
             const std::function<void()>& extra = {}) {
        events.push({motion_to(mouse)});
        return play_placed(queued, extra);
    }
    // As play(), but only the events move the pointer.
    int play_placed(const std::vector<Queued>& queued, const std::function<void()>& extra = {}) {
        events.push(queued);
        int n = 0;
        while (!events.waiting.empty()) {
            ImGui::SetCurrentContext(gui);
            ImGuiIO& io = ImGui::GetIO();
            io.MouseWheel = 0;
            events.feed(events.buttons);
            ImGui::NewFrame();
            app->ui();
            if (extra) extra();
            ImGui::Render();
            ++n;
        }
        return n;
    }

    // Whether a panel window was drawn in the last frame.
    bool drawn(const char* window) const {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        return w && w->Active;
    }
};

// A text field in a window of its own, focused on the first frame it shows.
struct TextField {
    std::string text;
    bool focus = true;
    void draw() {
        ImGui::SetNextWindowPos({600, 400});
        ImGui::Begin("test field", nullptr, ImGuiWindowFlags_NoSavedSettings);
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        char buf[64] = {};
        text.copy(buf, sizeof buf - 1);
        if (ImGui::InputText("##field", buf, sizeof buf)) text = buf;
        ImGui::End();
    }
};

}  // namespace harness
