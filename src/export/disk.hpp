#pragma once
// The export's file-system access: error texts that keep the context line and
// add the system's reason, and writes that never follow a symbolic link.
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

// Makes the folder `root / rel` and every missing folder between them, one
// component at a time; a symbolic link in the way is replaced by a folder
// (the link removed, never followed). `root` must exist. Fails with
// "creating {folder}: {system error}".
Status make_folders(const std::filesystem::path& root, const std::filesystem::path& rel);

// Writes `bytes` as a new file at `path`, replacing a file or link there
// rather than writing through it. Fails with "writing {path}: {system error}".
Status write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// The bytes of the regular file at `path`, read without following a link at
// its last component; none when there is nothing there or the entry is not
// a regular file (a link, a folder). Fails with "reading {path}: {system error}".
Result<std::optional<std::vector<uint8_t>>> read_regular(const std::filesystem::path& path);

}  // namespace export_::disk
