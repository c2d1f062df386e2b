// The built-in file browser: an ImGui window run in frames of its own while
// a dialog call waits for it.
#include "app/dialogs.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace app::dialog {
namespace {

// Only ASCII letters change, whatever the locale, so the bytes of a UTF-8 name pass through
// untouched.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// With no filters, or an index past their end, every file is offered. Otherwise only the last
// extension counts, without regard to case: "Song.TAR.GZ" is compared as "gz".
bool offered(const Browser& b, const std::filesystem::path& file) {
    if (b.filters.empty() || b.filter >= b.filters.size()) return true;
    const std::string ext = lower(file.extension().string());
    // A file without an extension matches no filter, and the `substr(1)` below needs at least the
    // dot.
    if (ext.empty()) return false;
    const std::string_view bare = std::string_view(ext).substr(1);  // without its dot
    for (const std::string& e : b.filters[b.filter].extensions)
        if (bare == lower(e)) return true;
    return false;
}

const char* accept_label(Kind k) {
    switch (k) {
        case Kind::Open:
            return "Open";
        case Kind::Save:
            return "Save";
        case Kind::Folder:
            return "Choose";
    }
    return "OK";
}

// An unset or empty HOME gives the root, so the result is never an empty path.
std::filesystem::path home_folder() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::filesystem::path(home) : std::filesystem::path("/");
}

}  // namespace

void Browser::enter(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(dir, ec);
    // Normalising can leave a trailing slash: "." in "/home/u" becomes "/home/u/./" or "/home/u/."
    // and then "/home/u/". The slash is cut below, since `parent_path` of such a path would only
    // drop the slash and "Up" would seem to do nothing.
    folder = (ec ? dir : abs).lexically_normal();
    entries.clear();
    list_error.clear();
    message.clear();
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();  // "a/b/"
    const std::filesystem::path asked = folder;
    // Climbs until a folder exists: "/a/b/c" with only "/a" present ends at "/a". The root has no
    // relative path, which ends the loop even if it cannot be read.
    while (!std::filesystem::is_directory(folder, ec) && folder.has_relative_path())
        folder = folder.parent_path();
    if (folder != asked) message = "There is no folder " + asked.string() + ".";
    // The selected name is a child of the folder just left; kept, it would be joined to the new
    // one by `accept`. A file name stays, so a save can be moved to another folder without
    // retyping.
    if (kind == Kind::Folder) name.clear();
    std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                           ec);
    if (ec) {
        list_error = ec.message();
        return;
    }
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string n = it->path().filename().string();
        if (n.empty() || n[0] == '.') continue;
        std::error_code kind_ec;
        // Links are followed, so a link to a folder lists as a folder. An entry whose type cannot
        // be read counts as a file and still has to pass the filter.
        const bool is_dir = it->is_directory(kind_ec);
        if (is_dir) {
            entries.push_back({n, true});
        } else if (kind != Kind::Folder && offered(*this, it->path())) {
            entries.push_back({n, false});
        }
    }
    // Names compare byte by byte, so "Zoo" comes before "apple".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder) return a.folder;
        return a.name < b.name;
    });
}

void Browser::accept() {
    // A selected subfolder is the answer; with none selected it is the folder shown itself.
    if (kind == Kind::Folder) {
        result = name.empty() ? folder : folder / name;
        done = true;
        return;
    }
    if (name.empty()) return;
    // note: an absolute name replaces the folder.
    const std::filesystem::path chosen = (folder / name).lexically_normal();
    std::error_code ec;
    if (std::filesystem::is_directory(chosen, ec)) {
        enter(chosen);
        name.clear();
        return;
    }
    // Cleared only after the folder case, because `enter` sets its own message, which must
    // survive.
    message.clear();
    // Checking the parent catches a path into a folder that is not there: "sub/a.txt" typed in
    // "/home/u" needs "/home/u/sub".
    const std::filesystem::path parent = chosen.parent_path();
    if (!std::filesystem::is_directory(parent, ec)) {
        message = "There is no folder " + parent.string() + ".";
        return;
    }
    if (kind == Kind::Open) {
        if (!std::filesystem::exists(chosen, ec)) {
            message = "There is no file " + chosen.string() + ".";
            return;
        }
        result = chosen;
        done = true;
        return;
    }
    if (std::filesystem::exists(chosen, ec)) {
        // `done` stays false, so the next frame asks the question instead of closing.
        replace = chosen;
        return;
    }
    result = chosen;
    done = true;
}

void Browser::confirm() {
    if (!replace) return;
    result = std::move(replace);
    // A moved-from optional still holds a value, so without the reset the question would remain
    // pending.
    replace.reset();
    done = true;
}

void Browser::cancel() {
    result.reset();
    done = true;
}

bool Browser::frame() {
    if (done) return false;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    // ImGui takes the window's identity from the part after "###", so it stays the same whatever
    // the title says.
    const std::string window =
        (title.empty() ? std::string(kind == Kind::Save ? "Save file" : "Open file") : title) +
        "###file browser";
    ImGui::Begin(window.c_str(), nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoResize);
    if (ImGui::Button("Up")) enter(folder.parent_path());
    ImGui::SameLine();
    if (ImGui::Button("Home")) enter(home_folder());
    ImGui::SameLine();
    ImGui::TextUnformatted(folder.string().c_str());

    // Room kept below the list: one row for the buttons, and a second for the name and filter
    // unless a folder is being picked. The negative child height below means "all but this much".
    const float footer = ImGui::GetFrameHeightWithSpacing() * (kind == Kind::Folder ? 1.0f : 2.0f) + 8.0f;
    ImGui::BeginChild("entries", {0, -footer}, true);
    if (!message.empty()) ImGui::TextColored(ImColor(230, 80, 70), "%s", message.c_str());
    if (!list_error.empty()) ImGui::TextDisabled("%s", list_error.c_str());
    // Entering a folder clears `entries`, which the loop is walking, so the move waits until the
    // list is drawn.
    std::optional<std::filesystem::path> go;
    bool open_file = false;
    for (const Entry& e : entries) {
        const std::string label = e.folder ? e.name + "/" : e.name;
        const bool pickable = !e.folder || kind == Kind::Folder;
        const bool selected = pickable && e.name == name;
        if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
            if (e.folder) {
                if (ImGui::IsMouseDoubleClicked(0))
                    go = folder / e.name;
                else if (kind == Kind::Folder)
                    name = e.name;
            } else {
                name = e.name;
                // The first click fills in the name and a double click also accepts it, through
                // the same `accept` as the button.
                open_file = ImGui::IsMouseDoubleClicked(0);
            }
        }
    }
    ImGui::EndChild();
    if (go) enter(*go);

    if (kind != Kind::Folder) {
        ImGui::SetNextItemWidth(-FLT_MIN);
        // Typing updates `name`, but the call returns true only on Enter.
        if (ImGui::InputTextWithHint("##name", "File name", &name, ImGuiInputTextFlags_EnterReturnsTrue))
            open_file = true;
        if (!filters.empty()) {
            ImGui::SetNextItemWidth(200);
            // The clamp keeps the label lookup in range; the check for an empty list above keeps
            // `size() - 1` from wrapping.
            if (ImGui::BeginCombo("##filter", filters[std::min(filter, filters.size() - 1)].name.c_str())) {
                for (size_t i = 0; i < filters.size(); ++i)
                    if (ImGui::Selectable(filters[i].name.c_str(), i == filter) && i != filter) {
                        filter = i;
                        // Lists the same folder again, as the entries were chosen by the old
                        // filter.
                        enter(folder);
                    }
                ImGui::EndCombo();
            }
            ImGui::SameLine();
        }
    }
    // While the question is open, Enter, double clicks and Escape have no effect here. "Replace"
    // answers with the path stored in `replace`, not with the current `name`, and "Back" returns
    // to the normal buttons.
    if (replace) {
        ImGui::Text("%s already exists. Replace it?", replace->filename().string().c_str());
        ImGui::SameLine();
        if (ImGui::Button("Replace")) confirm();
        ImGui::SameLine();
        if (ImGui::Button("Back")) replace.reset();
    } else {
        if (ImGui::Button(accept_label(kind)) || open_file) accept();
        ImGui::SameLine();
        // Runs after `accept`, so if both happen in one frame the cancel wins and drops the
        // result.
        if (ImGui::Button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
            cancel();
    }
    ImGui::End();
    return !done;
}

Browser browser(Kind kind, std::string_view title, std::string_view default_name,
                const std::vector<FileFilter>& filters, const std::filesystem::path& start) {
    Browser b;
    b.kind = kind;
    b.title = std::string(title);
    b.filters = filters;
    std::filesystem::path name(default_name);
    std::filesystem::path dir = start;
    // "/a/b/c.zip" starts in "/a/b" with "c.zip" filled in, which is how `save_as` can reopen the
    // dialog on a full path.
    if (name.has_parent_path()) {
        dir = name.parent_path();
        name = name.filename();
    }
    b.name = name.string();
    // Comes last because listing reads `kind` and `filters`.
    b.enter(dir.empty() ? std::filesystem::path(".") : dir);
    return b;
}

BuiltIn::BuiltIn(FramePump pump) : pump_(std::move(pump)) {
    std::error_code ec;
    last_ = std::filesystem::current_path(ec);
    // The working directory can be unavailable, for instance when it was deleted.
    if (ec) last_ = home_folder();
}

std::optional<std::filesystem::path> BuiltIn::run(Browser b) {
    // `b` is captured by reference and read after the call, so the pump must run all frames before
    // it returns and must not keep the callback.
    pump_([&b] { return b.frame(); });
    // A cancelled dialog leaves the starting folder for the next call as it was.
    if (b.result) last_ = b.kind == Kind::Folder ? *b.result : b.result->parent_path();
    return b.result;
}

std::optional<std::filesystem::path> BuiltIn::open_file(const std::vector<FileFilter>& filters) {
    return run(browser(Kind::Open, "", "", filters, last_));
}

std::optional<std::filesystem::path> BuiltIn::save_file(std::string_view title, std::string_view default_name,
                                                        const std::vector<FileFilter>& filters) {
    return run(browser(Kind::Save, title, default_name, filters, last_));
}

std::optional<std::filesystem::path> BuiltIn::pick_folder(std::string_view title) {
    return run(browser(Kind::Folder, title, "", {}, last_));
}

std::shared_ptr<Dialogs> system_dialogs(FramePump pump) {
    // PATH is searched once, here; when zenity is found the pump is dropped unused.
    if (on_path("zenity")) return std::make_shared<Zenity>();
    return std::make_shared<BuiltIn>(std::move(pump));
}

}  // namespace app::dialog
