// The props section of the Scenery tab: the kind to place, glTF import and
// the selected prop's solid flag, image and deletion.
#include "app/app.hpp"
#include "app/file_name.hpp"

#include <imgui.h>

#include <algorithm>

namespace app {
namespace {

bool builtin(std::string_view key) {
    return std::any_of(props::CATALOGUE.begin(), props::CATALOGUE.end(),
                       [&](const props::Kind& k) { return k.key == key; });
}

// The model keys of the document's props that are not built in: once each,
// in byte order.
std::vector<std::string> imported_kinds(const doc::Doc& d) {
    std::vector<std::string> keys;
    for (const doc::Prop& p : d.props)
        if (!builtin(p.model)) keys.push_back(p.model);
    // Sorting comes first because std::unique only drops equal neighbours: keys b, a, b become a,
    // b, b and then a, b.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

}  // namespace

// Looks for a catalogue label first, then takes the file name out of the key, and falls back to
// the key itself when that yields nothing.
std::string file_label(std::string_view key) {
    for (const props::Kind& k : props::CATALOGUE)
        if (k.key == key) return std::string(k.label);
    return file_name(key).value_or(std::string(key));
}

void App::props_section() {
    if (ImGui::RadioButton(label(Tool::PlaceProps).data(), tool == Tool::PlaceProps)) tool = Tool::PlaceProps;
    const std::string shown = file_label(prop_kind);
    if (ImGui::BeginCombo("Model", shown.c_str())) {
        for (const props::Kind& k : props::CATALOGUE) {
            const std::string l(k.label);
            if (ImGui::Selectable(l.c_str(), prop_kind == k.key)) prop_kind = k.key;
        }
        // The list is gathered from the placed props, so a model just imported shows as the
        // combo's preview but gets no entry here until a prop uses it.
        for (const std::string& key : imported_kinds(doc)) {
            // Two imports from different folders can share a file name and so a label; the full
            // key as ID keeps their entries apart for ImGui.
            ImGui::PushID(key.c_str());
            if (ImGui::Selectable(file_label(key).c_str(), prop_kind == key)) prop_kind = key;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::Button("Import glTF\xE2\x80\xA6")) import_gltf();
}

void App::import_gltf() {
    const std::optional<std::filesystem::path> chosen = ctx.dialogs->open_file({{"glTF", {"gltf", "glb"}}});
    if (!chosen) return;
    const std::string key = utf8_lossy(chosen->string());
    // The model is loaded before anything is switched: on failure only the status changes, and the
    // kind and tool stay as they were.
    const Result<props::ModelPtr> model = library.get(key);
    if (!model) {
        status = model.error();
        return;
    }
    status = "Imported " + file_label(key);
    // note: what the model left out is said at once; the checks list it too.
    for (const std::string& note : (*model)->notes) status += "; " + note;
    status += ". Click the ground to place it.";
    prop_kind = key;
    tool = Tool::PlaceProps;
}

// Requires `selected_prop` to hold an index within `doc.props`; neither is checked here.
void App::selected_prop_panel() {
    const size_t i = *selected_prop;
    ImGui::Text("Prop: %s", file_label(doc.props[i].model).c_str());
    // The checkbox works on a copy, so the document changes only through `edit`.
    bool solid = doc.props[i].solid;
    if (ImGui::Checkbox("Solid (cars collide)", &solid) && solid != doc.props[i].solid)
        edit([i, solid](doc::Doc& d) { d.props[i].solid = solid; });
    if (props::takes_image(library, doc.props[i].model)) {
        const std::optional<std::string>& current = doc.props[i].image;
        // Stays null when the prop has no image or its id matches none in the document; the
        // preview then reads "Blank", but an unmatched id is kept until another entry is picked.
        const doc::PackedImage* shown = nullptr;
        if (current)
            for (const doc::PackedImage& img : doc.images)
                if (img.id == *current) {
                    shown = &img;
                    break;
                }
        std::optional<std::string> choice = current;
        if (ImGui::BeginCombo("Image", shown ? shown->name.c_str() : "Blank")) {
            if (ImGui::Selectable("Blank", !choice)) choice.reset();
            for (size_t k = 0; k < doc.images.size(); ++k) {
                // Images may share a name, so the index serves as the ID.
                ImGui::PushID(int(k));
                const doc::PackedImage& img = doc.images[k];
                if (ImGui::Selectable(img.name.c_str(), choice == img.id)) choice = img.id;
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        // Applied after the combo has closed, when the loop over `doc.images` is done, and only if
        // the choice differs, so frames without a new pick make no edit.
        if (choice != doc.props[i].image) edit([i, &choice](doc::Doc& d) { d.props[i].image = choice; });
    }
    // Kept last, as `i` may no longer name this prop after a deletion.
    if (ImGui::Button("Delete prop")) delete_prop();
}

}  // namespace app
