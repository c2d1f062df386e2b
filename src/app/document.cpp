// Document commands: open, save, replacing the document, the track name and
// tags commits, undo and redo.
#include "app/app.hpp"
#include "app/dialogs.hpp"

#include <algorithm>

namespace app {
namespace {

const std::vector<FileFilter> kProjectFilter = {{"vorbell", {"vorbell"}}};

// `parse_tags` reads this text back to the same list as long as no tag is blank, holds a comma or
// has outer whitespace.
std::string joined(const std::vector<std::string>& tags) {
    std::string out;
    for (size_t i = 0; i < tags.size(); ++i) {
        if (i) out += ", ";
        out += tags[i];
    }
    return out;
}

// Splits at commas, trims each piece and drops blank ones, keeping order and duplicates: " a, ,b
// c," gives "a" and "b c".
std::vector<std::string> parse_tags(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        // Without another comma the piece runs to the end, and `start` then becomes size + 1,
        // which ends the loop.
        const size_t comma = std::min(text.find(',', start), text.size());
        std::string_view piece = text.substr(start, comma - start);
        const size_t a = piece.find_first_not_of(kSpace);
        if (a != std::string_view::npos)
            out.emplace_back(piece.substr(a, piece.find_last_not_of(kSpace) - a + 1));
        start = comma + 1;
    }
    return out;
}

}  // namespace

void App::new_doc() {
    // Going through `edit` makes this an undo step. An undo brings the old document back but not
    // its path, so the next save asks for one.
    edit([](doc::Doc& d) { d = doc::Doc{}; });
    set_doc(doc);
    path.reset();
    status = "New document.";
}

void App::open() {
    if (const auto chosen = ctx.dialogs->open_file(kProjectFilter)) open_path(*chosen);
}

void App::open_path(const std::filesystem::path& p) {
    auto loaded_doc = doc::load(p);
    if (!loaded_doc) {
        status = "Could not open " + p.string() + ": " + loaded_doc.error();
        return;
    }
    // Reached only after a successful load; a failed one leaves document, history and path alone.
    // Clearing the history keeps undo from returning to the previous file's document.
    history = {};
    set_doc(std::move(*loaded_doc));
    status = "Opened " + p.string();
    path = p;
}

void App::save(bool save_as) {
    // Text still in the name and tags fields must reach the document before it is written. It
    // stays committed even if the dialog is cancelled.
    commit_name();
    std::filesystem::path target;
    if (save_as || !path) {
        auto chosen = dialog::save_as(*ctx.dialogs, "", "", kProjectFilter, "vorbell");
        if (!chosen) return;
        target = std::move(*chosen);
    } else {
        target = *path;
    }
    const Status saved = doc::save(target, doc);
    if (!saved) {
        status = "Could not save " + target.string() + ": " + saved.error();
        return;
    }
    status = "Saved " + target.string();
    // Set only on success, so after a failure the next save still aims at the old path.
    path = target;
}

void App::set_doc(doc::Doc d) {
    // The buffers are filled before `d` is moved from.
    name_buf = d.meta.name;
    tags_buf = joined(d.meta.tags);
    doc = std::move(d);
    selected_road = 0;
    selected_point.reset();
    selected_prop.reset();
    gizmo_drag = false;
    point_drag = false;
    export_error.reset();
    panel_snapshot.reset();
    drag_snapshot.reset();  // an undo during a brush drag is not undone by the release
    load_rx.reset();
    failed_load.reset();
    rebuild_scene();
}

void App::commit_name() {
    if (name_buf != doc.meta.name) {
        // The old state is pushed before the change. Changing both name and tags makes two undo
        // steps.
        history.push(doc);
        doc.meta.name = name_buf;
        export_error.reset();
        rebuild_scene();
    }
    commit_tags();
}

void App::commit_tags() {
    std::vector<std::string> tags = parse_tags(tags_buf);
    // Compares parsed tags, not text, so retyping "a, b" as "a,b" adds no undo step.
    if (tags == doc.meta.tags) return;
    history.push(doc);
    doc.meta.tags = std::move(tags);
    export_error.reset();
    rebuild_scene();
}

void App::undo() {
    auto back = history.undo(doc);
    if (!back) return;
    const size_t keep = selected_road;
    set_doc(std::move(*back));
    // `set_doc` selects road 0, so the old choice is put back, clamped: index 4 with three roads
    // left becomes 2. Without roads, `size() - 1` would wrap.
    selected_road = doc.roads.empty() ? 0 : std::min(keep, doc.roads.size() - 1);
}

void App::redo() {
    auto again = history.redo(doc);
    if (!again) return;
    // Saved before `set_doc` resets it, as in `undo`.
    const size_t keep = selected_road;
    set_doc(std::move(*again));
    selected_road = doc.roads.empty() ? 0 : std::min(keep, doc.roads.size() - 1);
}

}  // namespace app
