#pragma once
// The export's file-system access: error texts that keep the context line and
// add the system's reason, and writes that never follow a symbolic link and
// never leave a file or folder half made, whenever the process stops.
#include "result.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace export_::disk {

// "{context} {path}: {cause}", e.g. "writing /t/x.kn5: No space left on device".
Error failure(std::string_view context, const std::filesystem::path& path, std::string_view cause);
Error failure(std::string_view context, const std::filesystem::path& path, std::error_code ec);
// The same with the system's text of an errno value.
Error failure_errno(std::string_view context, const std::filesystem::path& path, int errno_value);

// What is at `path`, a link not followed: "a file", "a folder", "a link",
// "something other than a file or folder", or none when nothing is there
// (or it cannot be looked at).
std::optional<std::string_view> what_is_at(const std::filesystem::path& path);

// The reason a change at `path` failed with `errno_value`, named for the
// user: when something is in the way (a file where a folder goes, a folder
// where a file goes) what it is and where, e.g. "/t/x is a file, not a
// folder" or "a folder of that name is in the way"; when a folder on the
// way is missing, which ("there is no folder /t"); else the system's text.
std::string reason(const std::filesystem::path& path, int errno_value);

// A seam for tests: called just before each change the export makes on
// disk (an entry made, written, linked, renamed or removed), on the thread
// that makes it, with what it does ("mkdir", "open", "open unnamed" (a file
// without a name in the folder `path`), "write", "link", "rename", "unlink",
// "rmdir", "remove" (with all it holds)) and the path it changes. It answers
// 0 to let the change go on, or an errno value that the change then fails
// with, as if the system had refused it. None is set unless a test sets one.
using ChangeHook = int (*)(std::string_view what, const std::filesystem::path& path);
void set_change_hook(ChangeHook hook);
// The hook's answer for a change about to be made: 0 when none is set.
int changing(std::string_view what, const std::filesystem::path& path);

// Names beginning with this are the export's temporary files and folders;
// one that a killed export left behind is removed by the next export.
inline constexpr std::string_view kTempPrefix = ".vorbell-tmp-";

// Writes `bytes` as the file `root / rel`, making every missing folder
// between them; `root` must exist. Nothing appears half made: the file is
// written under a temporary name beside it and renamed over the old entry
// (a file or link there is replaced, never written through), and a missing
// folder is made under a temporary name with the folders below it and the
// file inside before it is renamed into place. A symbolic link where a
// folder goes is replaced by a folder (the link removed, never followed).
// Fails with "creating {folder}: {reason}" or "writing {path}: {reason}"
// (the final names, the reason as `reason` gives it: "writing {path}: a
// folder of that name is in the way" when a folder is at `path`). A
// temporary entry is removed on failure.
Status write_file(const std::filesystem::path& root, const std::filesystem::path& rel,
                  std::span<const uint8_t> bytes);

// A folder of the export's own under a temporary name inside an existing
// folder, where the files of an export wait until every one is made, so
// that they need not all be held in memory; removed with whatever is still
// in it when the object goes.
class Staging {
public:
    // Makes the folder inside `folder`. Fails with "cannot write in {folder}
    // (the export's files wait there until all are made): {system error}".
    static Result<std::unique_ptr<Staging>> make(const std::filesystem::path& folder);
    ~Staging();
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    // Writes `bytes` as a new file of the folder and returns its path; may
    // be called on several threads at once. Fails as `make` does.
    Result<std::filesystem::path> add(std::span<const uint8_t> bytes);

private:
    Staging(std::filesystem::path path, std::filesystem::path in)
        : path_(std::move(path)), in_(std::move(in)) {}
    std::filesystem::path path_, in_;  // the folder, and the folder it is in
    std::atomic<uint64_t> next_{0};
};

// `write_file` of the bytes of the file `staged` (one of a `Staging`), which
// is moved into place rather than copied: the file appears whole as
// `write_file`'s does, and `staged` is gone on success. Fails as
// `write_file` does.
Status move_file(const std::filesystem::path& root, const std::filesystem::path& rel,
                 const std::filesystem::path& staged);

// Removes the folder `path` with everything in it, links removed and never
// followed: the folder is first renamed to a temporary name, so that an
// interrupted removal never leaves a part of it under its own name. Fails
// with "removing {path}: {system error}".
Status remove_folder(const std::filesystem::path& path);

// Removes the file or link `path` (a link as the link). Fails with
// "removing {path}: {system error}".
Status remove_file(const std::filesystem::path& path);

// Makes the folder `folder` and every missing folder above it. Fails with
// "creating {the folder that could not be made}: {reason}" (as `reason`
// names it: "creating /a/b: /a is a file, not a folder").
Status make_folders(const std::filesystem::path& folder);

// How many names `first_free` tries before it gives up: this many in use
// means something else is wrong there.
inline constexpr int kTempTries = 1000;

// The first of the paths `name(0)`, `name(1)`, ... on which `make(path)`
// succeeds (it makes the entry exclusively and returns 0 or the system's
// error); a name in use (EEXIST) is skipped for the next, never taken over.
// The path, or none with the error in `error`.
template <class Name, class Make>
std::optional<std::filesystem::path> first_free(const Name& name, const Make& make, int& error) {
    for (int n = 0; n < kTempTries; ++n) {
        std::filesystem::path p = name(n);
        error = make(p);
        if (error == 0) return p;
        if (error != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

// Removes every temporary entry (a name beginning with `kTempPrefix`)
// directly inside `folder`, folders with their contents, links as links.
// Nothing happens when `folder` cannot be listed. Fails with "removing
// {path} (left by an export that was stopped): {system error}".
Status remove_leftovers(const std::filesystem::path& folder);

// The bytes of the regular file at `path`, read without following a link at
// its last component; none when there is nothing there or the entry is not
// a regular file (a link, a folder). Fails with "reading {path}: {system error}".
Result<std::optional<std::vector<uint8_t>>> read_regular(const std::filesystem::path& path);

}  // namespace export_::disk
