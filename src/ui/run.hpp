#pragma once
// The program's window: SDL2 with an OpenGL 3.3 core context, ImGui with its
// SDL2 and OpenGL3 backends, and the frame loop that drives the App.
#include "image_codec.hpp"

#include <functional>
#include <string>
#include <vector>

namespace app {
struct App;
}

namespace ui {

struct Options {
    std::vector<std::string> args;           // the command line after the program name
    int frames = 0;                          // stop after this many frames; 0 runs until the window closes
    bool capture = false;                    // read back the last frame's pixels
    std::function<void(app::App&)> inspect;  // called after the last frame, before shutdown
    // Called every frame after the platform's input is read, before the App's
    // frame (the frame number from 0): tests write synthetic input into ImGui here.
    std::function<void(int frame, app::App&)> script;
    // Called after each App frame; the frame after which it first holds is
    // the last, and `frames` only bounds the run. Frames follow each other
    // without waiting, so a test waits for background work by frames drawn.
    std::function<bool(app::App&)> until;
    // Called after each App frame; the frames after which it holds are read
    // back into Outcome::pictures, in order (tests that show a change).
    std::function<bool(app::App&)> picture;
};

struct Outcome {
    int status = 0;                      // 0, or 1 when the window could not be opened
    std::string title;                   // the window title
    int width = 0, height = 0;           // drawable size, pixels
    codec::Image pixels;                 // the last frame when captured (rows from the top)
    std::vector<codec::Image> pictures;  // the frames Options::picture chose
    int frames = 0;                      // frames drawn
};

// Opens "vorbell" (1600 × 1000, GL 3.3 core, 4× MSAA when the system offers
// it, 24-bit depth) and runs frames until the window is closed. A window or
// GL failure is reported on standard error with status 1.
Outcome run(const Options& options);

}  // namespace ui
