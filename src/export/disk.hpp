#pragma once
// The export's file-system access: error texts that keep the context line and
// add the system's reason, and writes that never follow a symbolic link and
// never leave a file or folder half made, whenever the process stops.
#include "result.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace export_::disk {

// "{context} {path}: {cause}", e.g. "writing /t/x.kn5: No space left on device".
Error failure(std::string_view context, const std::filesystem::path& path, std::string_view cause);
Error failure(std::string_view context, const std::filesystem::path& path, std::error_code ec);
// The same with the system's text of an errno value.
Error failure_errno(std::string_view context, const std::filesystem::path& path, int errno_value);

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
// Fails with "creating {folder}: {system error}" or "writing {path}:
// {system error}" (the final names); "writing {path}: File exists" when a
// folder is at `path`. A temporary entry is removed on failure.
Status write_file(const std::filesystem::path& root, const std::filesystem::path& rel,
                  std::span<const uint8_t> bytes);

// A folder of the export's own under a temporary name inside an existing
// folder, where the files of an export wait until every one is made, so
// that they need not all be held in memory; removed with whatever is still
// in it when the object goes.
class Staging {
public:
    // Makes the folder inside `folder`. Fails with "creating {folder}:
    // {system error}".
    static Result<std::unique_ptr<Staging>> make(const std::filesystem::path& folder);
    ~Staging();
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    // Writes `bytes` as a new file of the folder and returns its path; may
    // be called on several threads at once. Fails with "writing {shown}:
    // {system error}" (`shown` names the file the bytes are for).
    Result<std::filesystem::path> add(std::span<const uint8_t> bytes, const std::filesystem::path& shown);

private:
    explicit Staging(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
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

// Removes every temporary entry (a name beginning with `kTempPrefix`)
// directly inside `folder`, folders with their contents, links as links.
// Nothing happens when `folder` cannot be listed. Fails with "removing
// {path}: {system error}".
Status remove_leftovers(const std::filesystem::path& folder);

// The bytes of the regular file at `path`, read without following a link at
// its last component; none when there is nothing there or the entry is not
// a regular file (a link, a folder). Fails with "reading {path}: {system error}".
Result<std::optional<std::vector<uint8_t>>> read_regular(const std::filesystem::path& path);

}  // namespace export_::disk
