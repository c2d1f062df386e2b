#pragma once
// The export's file-system access: error texts that keep the context line and
// add the system's reason, and writes that never follow a symbolic link and
// never leave a file or folder half made, whenever the process stops.
#include "result.hpp"

#include <cstdint>
#include <filesystem>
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
