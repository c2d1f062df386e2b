#pragma once
// The file dialogs of the program: zenity when it is installed, else a file
// browser drawn with ImGui in frames of its own until it is closed, so each
// call stays modal and synchronous. And the save-as rule of a forced
// extension shared by the project file and the zip export.
#include "app/context.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::dialog {

// A save dialog whose answer gets the extension `ext` (no dot), replacing
// any the user typed. When that renames the file onto an existing one, the
// dialog opens again with the new name (a full path), so no file is
// overwritten that the dialog did not ask about. None when cancelled.
std::optional<std::filesystem::path> save_as(Dialogs& dialogs, std::string_view title,
                                             std::string_view default_name,
                                             const std::vector<FileFilter>& filters, std::string_view ext);

// ---------------------------------------------------------------- zenity

// The argument lists zenity is run with (argv[0] is "zenity"). An empty
// title or default name is left out; save dialogs confirm an overwrite.
std::vector<std::string> zenity_open_args(const std::vector<FileFilter>& filters);
std::vector<std::string> zenity_save_args(std::string_view title, std::string_view default_name,
                                          const std::vector<FileFilter>& filters);
std::vector<std::string> zenity_folder_args(std::string_view title);

// A finished program: its exit status (-1 when it did not exit normally)
// and what it wrote to standard output.
struct Ran {
    int status = -1;
    std::string out;
};
// Runs a program from its argument list; none when it could not start.
using Spawn = std::function<std::optional<Ran>(const std::vector<std::string>& argv)>;

// Runs argv[0] found on PATH with posix_spawnp, no shell; standard output
// is captured, standard error discarded; waits for the end.
std::optional<Ran> spawn(const std::vector<std::string>& argv);

// Whether an executable `name` lies in one of PATH's folders.
bool on_path(std::string_view name);

class Zenity final : public Dialogs {
public:
    explicit Zenity(Spawn spawn = dialog::spawn) : spawn_(std::move(spawn)) {}
    std::optional<std::filesystem::path> open_file(const std::vector<FileFilter>& filters) override;
    std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view default_name,
                                                   const std::vector<FileFilter>& filters) override;
    std::optional<std::filesystem::path> pick_folder(std::string_view title) override;

private:
    std::optional<std::filesystem::path> ask(const std::vector<std::string>& argv);
    Spawn spawn_;
};

// ---------------------------------------------------------------- built-in browser

enum class Kind { Open, Save, Folder };

struct Entry {
    std::string name;
    bool folder = false;
    bool operator==(const Entry&) const = default;
};

// The file browser's state; `frame` draws it in the current ImGui frame.
struct Browser {
    Kind kind = Kind::Open;
    std::string title;
    std::vector<FileFilter> filters;
    size_t filter = 0;                             // the filter in use
    std::filesystem::path folder;                  // the folder shown
    std::string name;                              // the chosen or typed file name
    std::vector<Entry> entries;                    // folders first, then matching files, by name
    std::string list_error;                        // why the folder could not be listed
    std::string message;                           // why the last choice or folder was refused
    std::optional<std::filesystem::path> replace;  // a save waiting for "Replace"
    std::optional<std::filesystem::path> result;
    bool done = false;

    // Shows `dir`: lists its folders and the files the filter offers
    // (hidden entries left out). A folder that does not exist gives way to
    // its nearest existing parent, and `message` says so.
    void enter(const std::filesystem::path& dir);
    // The Open, Save or Choose button: a save onto an existing file waits
    // for `confirm` first. A name that holds a "/" is a path, from the root
    // when absolute, else from the folder shown: a folder it names is shown;
    // a file in a folder that does not exist (or, to open, a file that does
    // not exist) is refused with a `message`.
    void accept();
    void confirm();  // "Replace"
    void cancel();
    // Draws the browser window; false once it is closed (chosen or cancelled).
    bool frame();
};

// A browser for a call, starting in `start` (or the default name's folder
// when it names one).
Browser browser(Kind kind, std::string_view title, std::string_view default_name,
                const std::vector<FileFilter>& filters, const std::filesystem::path& start);

// Runs frames of the program, calling `draw` in each, until it returns false.
using FramePump = std::function<void(const std::function<bool()>& draw)>;

class BuiltIn final : public Dialogs {
public:
    explicit BuiltIn(FramePump pump);
    std::optional<std::filesystem::path> open_file(const std::vector<FileFilter>& filters) override;
    std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view default_name,
                                                   const std::vector<FileFilter>& filters) override;
    std::optional<std::filesystem::path> pick_folder(std::string_view title) override;

private:
    std::optional<std::filesystem::path> run(Browser b);
    FramePump pump_;
    std::filesystem::path last_;  // the folder of the last answer
};

// zenity when it is on PATH, else the built-in browser run by `pump`.
std::shared_ptr<Dialogs> system_dialogs(FramePump pump);

}  // namespace app::dialog
