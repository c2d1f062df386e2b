#pragma once
// GUI textures on the GL context of the window.
#include "app/context.hpp"

namespace ui {

// An RGBA8 texture of the image (never sRGB) that ImGui can draw; deleted
// with its last holder, which must be on the UI thread while the context lives.
app::GuiTexturePtr upload_texture(const codec::Image& img);

}  // namespace ui
