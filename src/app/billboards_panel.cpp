// The billboards section of the Scenery tab: automatic billboards, adding
// pictures and the list of the document's pictures with their use.
#include "app/app.hpp"
#include "app/file_name.hpp"
#include "app/thumbnails.hpp"
#include "app/widgets.hpp"

#include "images.hpp"
#include "regular_file.hpp"

#include <imgui.h>

#include <algorithm>

namespace app {
namespace {

// Keeps the pictures stored in the document and the props that show them in step with what the
// user clicks. A picture chosen from disk is packed, stored once per id and given to the selected
// prop if that one can take an image. Each frame the panel then draws a row per picture from a
// copy of the list, while the use counts come from the live props. Props refer to a picture by its
// id, so swapping and removing rewrite those ids.
constexpr uint32_t kThumbW = 64, kThumbH = 32;

// The thumbnail of an image, made once per id.
const GuiTexturePtr& image_thumbnail(App& a, const doc::PackedImage& img) {
    // The prefix gives picture thumbnails their own group of keys in `a.thumbnails`; the id alone
    // decides whether a decode is needed, so later frames skip it.
    std::string key = "img_" + img.id;
    auto it = a.thumbnails.find(key);
    if (it == a.thumbnails.end()) {
        const material::ImagePtr pic = images::decoded(img);
        it = a.thumbnails.emplace(std::move(key), a.ctx.upload(thumb_resize(*pic, kThumbW, kThumbH))).first;
    }
    return it->second;
}

}  // namespace

void App::add_image() {
    const std::optional<std::filesystem::path> chosen =
        ctx.dialogs->open_file({{"Image", {"png", "jpg", "jpeg"}}});
    if (!chosen) return;
    const std::string name = file_name(chosen->string()).value_or("image");
    // Both failures, here and in packing, return before the history push, so a rejected file
    // leaves no undo step and no change to the document.
    const Result<std::vector<uint8_t>> bytes = regular_file::read_bytes(*chosen, images::kMaxFileBytes);
    if (!bytes) {
        status = "Could not add " + name + ": " + bytes.error();
        return;
    }
    Result<doc::PackedImage> packed = images::pack(name, *bytes);
    if (!packed) {
        status = "Could not add " + name + ": " + packed.error();
        return;
    }
    std::optional<size_t> target;
    // The selection is an index and may be past the end of the props, so the bound is tested
    // before the prop is read.
    if (selected_prop && *selected_prop < doc.props.size() &&
        props::takes_image(library, doc.props[*selected_prop].model))
        target = selected_prop;
    // The snapshot must come before the first change, so that one undo takes back both the stored
    // picture and the prop's use of it.
    history.push(doc);
    // Copied because `packed` may be moved into the list below, and the id is still needed for the
    // prop after that.
    const std::string id = packed->id;
    // note: the same picture again keeps the first record and its name.
    if (std::none_of(doc.images.begin(), doc.images.end(),
                     [&](const doc::PackedImage& i) { return i.id == id; }))
        doc.images.push_back(std::move(*packed));
    if (target) doc.props[*target].image = id;
    // The document was changed directly here, not through `edit`, so the export error is cleared
    // and the scene rebuilt by hand.
    export_error.reset();
    rebuild_scene();
    status = "Added " + name + ". Place a billboard or banner, or pick it for a selected one.";
}

void App::billboards_panel() {
    bool auto_on = doc.auto_billboards;
    const bool clicked =
        widget::checkbox_wrapped("Along the main straight and before braking zones", &auto_on);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Placed from the track, facing the cars coming, cycling through these images");
    if (clicked && auto_on != doc.auto_billboards)
        edit([auto_on](doc::Doc& d) { d.auto_billboards = auto_on; });
    const bool add = ImGui::Button("Add image\xE2\x80\xA6");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Any PNG or JPEG; it is stored in the track file");
    // Runs before the list is copied, so a new picture gets its row in this same frame.
    if (add) add_image();

    // note: a copy, so an image removed by a click is still drawn this frame.
    const std::vector<doc::PackedImage> list = doc.images;
    for (size_t k = 0; k < list.size(); ++k) {
        const doc::PackedImage& img = list[k];
        const size_t uses = size_t(std::count_if(doc.props.begin(), doc.props.end(),
                                                 [&](const doc::Prop& p) { return p.image == img.id; }));
        ImGui::PushID(int(k));
        const GuiTexturePtr& thumb = image_thumbnail(*this, img);
        // A texture without an id, as from an upload with no GPU, leaves an empty box of the same
        // size and the rows stay aligned.
        if (thumb && thumb->id)
            ImGui::Image(thumb->id, {float(kThumbW), float(kThumbH)});
        else
            ImGui::Dummy({float(kThumbW), float(kThumbH)});
        ImGui::SameLine();
        ImGui::BeginGroup();
        ImGui::TextUnformatted(img.name.c_str());
        widget::weak("on " + std::to_string(uses) + " billboard" + (uses == 1 ? "" : "s"));
        ImGui::EndGroup();

        std::optional<std::string> swap_to;
        ImGui::PushID("swap");
        ImGui::PushID(img.id.c_str());
        if (ImGui::BeginCombo("##swap", "Swap to\xE2\x80\xA6")) {
            for (size_t j = 0; j < list.size(); ++j) {
                if (list[j].id == img.id) continue;
                // The index keeps two pictures with the same name apart as buttons.
                ImGui::PushID(int(j));
                if (ImGui::Button(list[j].name.c_str())) {
                    swap_to = list[j].id;
                    // A plain button does not close the popup it sits in, so the combo is closed
                    // explicitly.
                    ImGui::CloseCurrentPopup();
                }
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::PopID();
        ImGui::PopID();
        // Applied once the combo is finished. With A on three props and B on one, swapping A to B
        // leaves A stored with no uses and B on four.
        if (swap_to)
            edit([&](doc::Doc& d) {
                for (doc::Prop& p : d.props)
                    if (p.image == img.id) p.image = *swap_to;
            });
        ImGui::SameLine();
        const bool remove = ImGui::SmallButton("Remove");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Billboards showing it go blank");
        if (remove)
            edit([&](doc::Doc& d) {
                // The record and the references to it go in one edit, so no prop is left with the
                // id of a removed picture. `img` belongs to the copied list and stays valid during
                // the erase.
                std::erase_if(d.images, [&](const doc::PackedImage& i) { return i.id == img.id; });
                for (doc::Prop& p : d.props)
                    if (p.image == img.id) p.image.reset();
            });
        ImGui::PopID();
    }
}

}  // namespace app
