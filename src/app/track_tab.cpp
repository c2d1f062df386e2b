// The Track tab: its sections in order, the test-drive row, the track's
// name and details, the tool choice and the closing hint.
#include "app/track_tab.hpp"
#include "app/app.hpp"
#include "app/heading.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <cfloat>

namespace app {
namespace {

const ImVec4 kRed{230 / 255.0f, 80 / 255.0f, 70 / 255.0f, 1.0f};

// Camera distance limits of the two kinds of "Show".
constexpr float kIssueLook_m = 80.0f;
constexpr float kCrossingLook_m = 120.0f;

}  // namespace

void App::side_panel() {
    // The facts are gathered once, before anything is drawn, so an edit made inside one section
    // changes the set of sections from the next frame on.
    TabFacts facts;
    facts.export_error = export_error.has_value();
    facts.ways = !ways.empty();
    facts.roads = doc.roads.size();
    facts.crossings = !crossings.empty();
    facts.selected_road = selected_road;
    facts.pick_roads = tool == Tool::PickRoads;

    for (const Section section : track_sections(facts)) {
        switch (section) {
            case Section::ExportError:
                ImGui::PushStyleColor(ImGuiCol_Text, kRed);
                ImGui::TextWrapped("%s", export_error ? export_error->c_str() : "");
                ImGui::PopStyleColor();
                ImGui::Separator();
                break;

            case Section::Checks: {
                std::optional<Vec3> look;
                // ImGui takes the ID from the part after "###", so the header keeps its open state
                // while the counts in the title change.
                const std::string title = checks_title(issues) + "###checks";
                // The condition applies on the first draw: the header starts open if there are
                // errors then, and later errors do not force it open.
                ImGui::SetNextItemOpen(has_error(issues), ImGuiCond_Once);
                if (ImGui::CollapsingHeader(title.c_str())) checks_panel(issues, look);
                // The panel fills look when a place is to be shown, and the camera moves after the
                // panel is drawn.
                if (look) look_at(camera, *look, kIssueLook_m);
                break;
            }

            case Section::TestDrive:
                ImGui::Separator();
                // The button is greyed out while drive_rx holds a value, so a second drive cannot
                // be started from here. EndDisabled has to follow in either case.
                ImGui::BeginDisabled(drive_rx.has_value());
                if (ImGui::Button("Test drive (V)")) start_drive();
                ImGui::EndDisabled();
                ImGui::SameLine();
                if (ImGui::SmallButton("Car…")) {
                    // note: a drive job already running keeps the car it
                    // started with; its result is dropped unless its path
                    // is still the chosen one.
                    if (auto picked = ctx.dialogs->open_file({{"glTF", {"glb", "gltf"}}})) {
                        // The message is built before the path is moved from below. A cancelled
                        // dialog skips this block and keeps the present car and path.
                        status = "Test drive car: " + picked->string() + " (loads when you drive)";
                        car.reset();
                        car_path = std::move(*picked);
                    }
                }
                widget::hover(
                    "Drive a glTF car with nodes named WheelFrontL, WheelFrontR, WheelRearL and WheelRearR");
                if (car_path) {
                    ImGui::SameLine();
                    // Clearing the path also hides this button from the next frame.
                    if (ImGui::SmallButton("Bundled car")) {
                        car_path.reset();
                        car.reset();
                    }
                }
                ImGui::Separator();
                break;

            case Section::TrackInfo:
                track_info();
                break;

            case Section::Layouts:
                layouts_panel();
                break;

            case Section::Tools:
                ImGui::Separator();
                widget::heading("Tool");
                // Four of the tools are offered here; while another one is active, none of these
                // buttons is lit.
                for (const Tool t : {Tool::Select, Tool::PlacePoints, Tool::SketchRoad, Tool::PickRoads}) {
                    // Picking needs loaded ways, so the button is left out without them.
                    if (t == Tool::PickRoads && ways.empty()) continue;
                    // ImGui needs a null-terminated string, which a string_view does not promise.
                    const std::string name(label(t));
                    if (ImGui::RadioButton(name.c_str(), tool == t)) tool = t;
                }
                break;

            case Section::RealWorldRoads:
                ImGui::Separator();
                widget::heading("Real-world roads");
                ImGui::Text("%zu roads picked", picked.size());
                real_roads_buttons();
                break;

            case Section::Roads:
                ImGui::Separator();
                widget::heading("Roads");
                roads_panel();
                break;

            case Section::Crossings: {
                ImGui::Separator();
                std::optional<Vec3> look;
                const std::string title = "Crossings (" + std::to_string(crossings.size()) + ")###crossings";
                // Starts open on the first draw; after that the user's choice holds.
                ImGui::SetNextItemOpen(true, ImGuiCond_Once);
                if (ImGui::CollapsingHeader(title.c_str())) {
                    // note: copies, since an edit rebuilds both lists.
                    const std::vector<bridge::Crossing> list = crossings;
                    const std::vector<doc::Road> roads = doc.roads;
                    crossings_panel(list, roads, look);
                }
                // The camera moves once the panel is done, here with the wider crossing limit.
                if (look) look_at(camera, *look, kCrossingLook_m);
                break;
            }

            case Section::SelectedRoad:
                selected_road_panel();
                break;

            case Section::Hint:
                ImGui::Separator();
                ImGui::TextWrapped("Click on the ground to place road points.");
                break;
        }
    }
}

void App::track_info() {
    widget::heading("Track");
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##name", &name_buf);
    // Typing changes just name_buf; commit_name runs when the field loses focus, even if the text
    // is the same.
    if (ImGui::IsItemDeactivated()) commit_name();

    // While the header is closed, none of the fields below are drawn and their edits are not
    // processed.
    if (!ImGui::CollapsingHeader("Details")) return;
    // A row of a label and a text field on a copy of one document text.
    const auto text_row = [&](const char* label, std::string doc::Meta::*field) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(label);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-FLT_MIN);
        // The copy is taken afresh from the document each frame, so a change made elsewhere, such
        // as an undo, shows up here.
        std::string value = doc.meta.*field;
        // The rows share the field ID "##text"; the label keeps them apart.
        ImGui::PushID(label);
        const bool changed = ImGui::InputText("##text", &value);
        ImGui::PopID();
        // Called every frame, changed or not, with the flag telling whether the text was edited.
        // The edit writes the whole value back into the chosen field.
        gesture(item_gesture(changed), [&](doc::Doc& d) { d.meta.*field = value; });
    };
    text_row("Author", &doc::Meta::author);
    text_row("Country", &doc::Meta::country);
    text_row("City", &doc::Meta::city);

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Tags");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint("##tags", "e.g. original, Italy", &tags_buf);
    // As with the name, the tags are typed into a buffer and committed when the field is left, not
    // on each key.
    if (ImGui::IsItemDeactivated()) commit_tags();

    text_row("Version", &doc::Meta::version);
    widget::hover("Goes up by one on every export");

    ImGui::TextUnformatted("Description");
    std::string description = doc.meta.description;
    // Three lines of text plus the padding above and below: a line height of 13 and a padding of 3
    // give 45.
    const float rows = ImGui::GetTextLineHeight() * 3 + ImGui::GetStyle().FramePadding.y * 2;
    bool changed = false;
    // Both branches use the ID "##description", so the field keeps its focus when the first typed
    // character switches to the other branch.
    if (description.empty()) {
        // note: a multi-line field has no hint text of its own in this
        // toolkit; the hint is drawn over the empty field.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        changed = ImGui::InputTextMultiline("##description", &description, {-FLT_MIN, rows});
        // The text is tested again because the field may have filled it in this very frame; an
        // active field hides the hint so it does not sit under the cursor.
        if (description.empty() && !ImGui::IsItemActive()) {
            const ImVec2 pad = ImGui::GetStyle().FramePadding;
            // A null font and size 0 mean the current font. The last argument wraps the hint at
            // the field's width less the padding on both sides.
            ImGui::GetWindowDrawList()->AddText(nullptr, 0.0f, {at.x + pad.x, at.y + pad.y},
                                                ImGui::GetColorU32(ImGuiCol_TextDisabled),
                                                "Shown in Content Manager; credits are added on export",
                                                nullptr, ImGui::GetItemRectSize().x - pad.x * 2);
        }
    } else {
        changed = ImGui::InputTextMultiline("##description", &description, {-FLT_MIN, rows});
    }
    // Shared by both branches, so the change from empty to filled text goes through the same path
    // as any other edit.
    gesture(item_gesture(changed), [&](doc::Doc& d) { d.meta.description = description; });
}

}  // namespace app
