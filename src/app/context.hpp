#pragma once
// What the application gets from its surroundings: the renderer's GPU state,
// file dialogs, where background work runs, the clock, repaint requests and
// GUI textures. The program fills it from the window; tests fill it with fakes.
#include "geo/fetch.hpp"
#include "image_codec.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace render {
struct Resources;
}

namespace app {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// One filter of a file dialog: a name and the extensions it offers (no dot).
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
    bool operator==(const FileFilter&) const = default;
};

// Modal, synchronous file dialogs: each call returns when the user has chosen
// (a path) or cancelled (none).
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual std::optional<std::filesystem::path> open_file(const std::vector<FileFilter>& filters) = 0;
    virtual std::optional<std::filesystem::path> save_file(std::string_view title,
                                                           std::string_view default_name,
                                                           const std::vector<FileFilter>& filters) = 0;
    virtual std::optional<std::filesystem::path> pick_folder(std::string_view title) = 0;
};

// Dialogs that are always cancelled: a program without any dialog yet.
class NoDialogs final : public Dialogs {
public:
    std::optional<std::filesystem::path> open_file(const std::vector<FileFilter>&) override { return {}; }
    std::optional<std::filesystem::path> save_file(std::string_view, std::string_view,
                                                   const std::vector<FileFilter>&) override {
        return {};
    }
    std::optional<std::filesystem::path> pick_folder(std::string_view) override { return {}; }
};

// Where background work runs. A job gets copies and shared immutable values,
// never the application; it reports through its channel (channel.hpp).
class Jobs {
public:
    virtual ~Jobs() = default;
    // Starts `work`. A runner that cannot start it destroys it unrun, which
    // closes the job's channel without a message.
    virtual void run(std::function<void()> work) = 0;
};

// A texture the GUI can draw (ImGui::Image); released with its last holder.
struct GuiTexture {
    void* id = nullptr;  // ImTextureID
    uint32_t width = 0, height = 0;
};
using GuiTexturePtr = std::shared_ptr<const GuiTexture>;

struct Context {
    // The renderer's GPU objects; null without a GPU (headless): the viewport
    // then shows only its background and overlays.
    render::Resources* gpu = nullptr;
    std::shared_ptr<Dialogs> dialogs = std::make_shared<NoDialogs>();
    std::shared_ptr<Jobs> jobs;  // required
    std::function<Instant()> clock = [] { return Clock::now(); };
    // Asks for a frame `after` from now (zero: as soon as possible). Safe to
    // call from any thread.
    std::function<void(std::chrono::milliseconds after)> repaint = [](std::chrono::milliseconds) {};
    // A GUI texture from RGBA pixels (thumbnails). UI thread only.
    std::function<GuiTexturePtr(const codec::Image&)> upload = [](const codec::Image& img) {
        return std::make_shared<const GuiTexture>(GuiTexture{nullptr, img.width, img.height});
    };
    // Where the load job fetches elevation and road tiles, and their cache.
    geo::Sources sources{};
};

}  // namespace app
