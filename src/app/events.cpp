// Batching window events into frames and handing input between GUI contexts.
#include "app/events.hpp"

#include <imgui.h>

namespace app::events {

bool Batch::take(const Event& e) {
    const bool first = !any_;
    // note: a position the batch does not know counts as elsewhere; an event
    // without one leaves the pointer where it was.
    const bool elsewhere = e.at && (!at_ || *e.at != *at_);
    if (!first && button_changed_ && elsewhere) return false;
    any_ = true;
    if (e.kind == Event::Kind::Key && e.code >= 0 && e.code < key::kCount) {
        const size_t k = size_t(e.code);
        // note: a key not seen in this batch may be a repeat of one held from
        // before; counting it as a change costs at most a frame.
        const bool change = !key_seen_.test(k) || key_down_.test(k) != e.down;
        if (!first && key_seen_.test(k) && key_down_.test(k) != e.down) return false;
        if (!first && change && button_changed_) return false;
        if (!first && key_pressed_ && e.mods != mods_) return false;
        mods_ = e.mods;
        key_seen_.set(k);
        key_down_.set(k, e.down);
        if (change && e.down && !key::is_modifier(e.code)) key_pressed_ = true;
    } else if (e.kind == Event::Kind::Button && e.code >= 0 && e.code < kButtons) {
        const size_t b = size_t(e.code);
        if (!first && button_seen_[b] && button_down_[b] != e.down) return false;
        if (!first && !e.down && (key_pressed_ || moved_)) return false;
        button_seen_[b] = true;
        button_down_[b] = e.down;
        button_changed_ = true;
    } else if (e.kind == Event::Kind::Wheel) {
        if (!first && key_pressed_) return false;
        // note: notches at one place add up in a frame; the pointer is held
        // there as for a press.
        button_changed_ = true;
    }
    // note: the first position of all is no move: nothing was shown before.
    if (elsewhere && at_) moved_ = true;
    if (e.at) at_ = e.at;
    return true;
}

void Pointer::on(const Event& e) {
    if (e.kind != Event::Kind::Key && e.kind != Event::Kind::Other && e.at) at = e.at;
}

void Pointer::frame(ImGuiIO& io) const {
    if (at) io.MousePos = {at->x, at->y};
}

void Buttons::on(const Event& e) {
    if (e.kind != Event::Kind::Button || e.code < 0 || e.code >= kButtons) return;
    const size_t b = size_t(e.code);
    held[b] = e.down;
    if (e.down) pressed[b] = true;
}

void Buttons::frame(ImGuiIO& io, std::array<bool, kButtons> platform) {
    for (size_t b = 0; b < size_t(kButtons); ++b) {
        io.MouseDown[b] = pressed[b] || (held[b] && platform[b]);
        // note: a press whose release is still queued stays held until it
        // comes; otherwise what the platform let go of is up.
        held[b] = held[b] && (platform[b] || pressed[b]);
        pressed[b] = false;
    }
}

void Platform::waiting(const Event& e) {
    if (e.kind != Event::Kind::Button || e.code < 0 || e.code >= kButtons) return;
    const size_t b = size_t(e.code);
    if (decided_[b]) return;
    decided_[b] = true;
    down[b] = !e.down;
}

namespace {

void set_mods(ImGuiIO& io, Mods m) {
    io.KeyCtrl = m.ctrl;
    io.KeyShift = m.shift;
    io.KeyAlt = m.alt;
    io.KeySuper = m.super;
}

}  // namespace

void key(ImGuiIO& io, const Event& e) {
    if (e.kind != Event::Kind::Key) return;
    if (e.code >= 0 && e.code < key::kCount) io.KeysDown[e.code] = e.down;
    set_mods(io, e.mods);
}

void take_over(ImGuiIO& io, Buttons& buttons, Mods now) {
    io.ClearInputKeys();
    io.ClearInputCharacters();
    for (bool& b : io.MouseDown) b = false;
    buttons = Buttons{};
    set_mods(io, now);
}

}  // namespace app::events
