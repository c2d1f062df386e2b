// The real-place picker: a map to find the place on, a typed "lat, lon", the
// area's size and "Use this area", which starts the load with roads.
#include "app/app.hpp"

#include <imgui.h>

#include <charconv>
#include <cmath>

namespace app {
namespace {

// Returns a view into the same text, so the caller's string must outlive it.
std::string_view trim(std::string_view s) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<double> number(std::string_view s) {
    s = trim(s);
    // `from_chars` takes a minus but no plus, so one leading plus is removed. "+-5" keeps its plus
    // and fails instead of reading as -5.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number must use up the whole text, so "45.6x" fails. `from_chars` also reads "inf" and
    // "nan", which the finite test turns away.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<doc::LatLon> parse_place(std::string_view text) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto lat = number(text.substr(0, comma));
    const auto lon = number(text.substr(comma + 1));
    // The latitude limit also keeps the cosine in `points_per_metre` well away from zero.
    if (!lat || !lon || std::fabs(*lat) > 85 || std::fabs(*lon) > 180) return std::nullopt;
    return doc::LatLon{*lat, *lon};
}

// The world is 256 * 2^zoom points wide along the equator's 40075016.686 m, and the Mercator map
// stretches by 1 / cos(lat). Zoom 14 gives about 0.105 points per metre at the equator and twice
// that at 60 degrees.
double points_per_metre(int zoom, double lat) {
    return 256.0 * std::ldexp(1.0, zoom) / 40075016.686 / std::cos(std::fabs(lat) * M_PI / 180.0);
}

void App::picker_window() {
    if (!picker.open) return;
    // The options are read from `ctx` only at this point; the source then stays for later frames.
    if (!picker.tiles) {
        ui::map::TileOptions o;
        o.url_template = ctx.tile_url;
        o.cache_dir = ctx.sources.cache_root / "osm-tiles";
        o.policy = ctx.sources.policy;
        o.clock = ctx.clock;
        picker.tiles = std::make_shared<ui::map::TileSource>(o, ctx.repaint, ctx.upload);
    }
    // ImGui clears this when the window's close button is pressed.
    bool open = true;
    std::optional<doc::LatLon> taken;
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, {0.5f, 0.5f});
    if (ImGui::Begin("Pick a real place", &open,
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Go to");
        ImGui::SameLine();
        char buf[128] = {};
        // `copy` adds no terminator; stopping one byte short leaves the buffer's last zero in
        // place.
        picker.text.copy(buf, sizeof buf - 1);
        ImGui::SetNextItemWidth(260);
        if (ImGui::InputText("##place", buf, sizeof buf)) picker.text = buf;
        // Enter counts only in the frame the field loses focus, so clicking elsewhere does not
        // start a search.
        const bool entered =
            ImGui::IsItemDeactivated() && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                                           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)));
        ImGui::SameLine();
        if (ImGui::Button("Go") || entered) {
            const auto place = parse_place(picker.text);
            // Unusable text leaves the map where it is, and the hint stays until a later try
            // succeeds.
            picker.bad_input = !place;
            if (place) {
                picker.center = *place;
                picker.memory.centre_on({place->lon, place->lat});
            }
        }
        if (picker.bad_input) {
            ImGui::SameLine();
            ImGui::TextColored(ImColor(230, 80, 70), "Type \"lat, lon\"");
        }

        // The map takes longitude first, while `doc::LatLon` holds latitude first.
        const ui::map::LonLat followed{picker.center.lon, picker.center.lat};
        const float size_m = picker.size_m;
        ui::map::show(*picker.tiles, picker.memory, followed, {700, 500},
                      [&](const ui::map::Projector& proj, int zoom, Painter& painter) {
                          // The detached centre wins over the followed one. The button below makes
                          // the same choice, so the square drawn and the area taken share their
                          // centre.
                          const ui::map::LonLat c = picker.memory.detached().value_or(followed);
                          const Pt at = proj(c.lon, c.lat);
                          // At zoom 14 and latitude 45.6156, a 1500 m side gives a half of about
                          // 112 points.
                          const float half = float(size_m * points_per_metre(zoom, c.lat) / 2);
                          const Pt corners[4] = {{at.x - half, at.y - half},
                                                 {at.x + half, at.y - half},
                                                 {at.x + half, at.y + half},
                                                 {at.x - half, at.y + half}};
                          painter.polyline(corners, 2.0f, {230, 120, 30, 255}, true);
                      });

        // Leaves room for the label, so slider and label together are as wide as the map.
        ImGui::SetNextItemWidth(700 - ImGui::CalcTextSize("Area size (m)").x -
                                ImGui::GetStyle().ItemInnerSpacing.x);
        ImGui::SliderFloat("Area size (m)", &picker.size_m, 500, 3000, "%.0f", ImGuiSliderFlags_AlwaysClamp);
        // A size that is not finite would carry over into the square and the load.
        if (!std::isfinite(picker.size_m)) picker.size_m = 1500;

        ImGui::AlignTextToFramePadding();
        ImGui::TextDisabled("Map © OpenStreetMap contributors. Roads: OpenFreeMap, © OpenMapTiles.");
        ImGui::SameLine();
        if (ImGui::Button("Use this area")) {
            const ui::map::LonLat c = picker.memory.detached().value_or(followed);
            taken = doc::LatLon{c.lat, c.lon};
        }
    }
    // ImGui needs `End` even when `Begin` returned false.
    ImGui::End();
    picker.open = open && !taken;
    // Starts only after the window is ended and marked closed, so the load does not run in the
    // middle of its layout.
    if (taken) start_load({doc::TerrainSrc::Real{*taken, picker.size_m}}, true);
}

}  // namespace app
