#pragma once
// Zip archives of a folder under one root folder: files only, raw DEFLATE
// when it is smaller, a fixed time stamp, so the same folder always packs to
// the same bytes.
// Based on: the PKWARE ZIP file format (APPNOTE), without ZIP64; DEFLATE and
// CRC-32 by zlib.
#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace export_::zip {

// Most entries an archive takes, so that the 16-bit counts always fit.
inline constexpr size_t kMaxFiles = 65534;

// The files below `folder`, depth first, each folder's entries in byte order
// of their names, a subfolder's files at its sorted place. Symbolic links
// are followed only when they lead to a file or folder inside `folder`; a
// link to a folder already walked (a cycle among them) is left out, as is
// any link that leads outside or nowhere. Fails with the system's error text.
Result<std::vector<std::filesystem::path>> files(const std::filesystem::path& folder);

// Packs the files of `folder` into the zip file `target`, each named
// "{root}/{path below folder}" with "/" separators. The archive is built in
// memory, written to a new file at the target's name with the extension
// "zip.tmp" (created exclusively: an existing file or link there is left
// alone and the next free name "{that}-1", "{that}-2", ... is taken instead;
// the temporary file is removed on any failure), and renamed over `target`. Errors: "too many files to zip ({})", "reading {}:
// {reason}", "the track is too large for a zip file (over 4 GB)", "writing
// {}: {reason}" with the temporary path, or the system's error text of the
// listing or the rename.
Status zip_dir(const std::filesystem::path& folder, std::string_view root,
               const std::filesystem::path& target);

}  // namespace export_::zip
