#pragma once
// Reading a file the user names (a project, a model, a picture): regular
// files only, opened without ever blocking and read up to a bound, so that a
// FIFO, a device or a huge file is refused at once instead of hanging the
// editor or exhausting its memory.
#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace regular_file {

// The whole contents of the regular file at `path` (a link is followed), at
// most `max_bytes` of them. The file is opened without blocking and its type
// and size are taken from the opened descriptor, so no FIFO, device, socket
// or folder is ever read and nothing is reserved beyond `max_bytes`. Fails
// with the system's message, "not a regular file" or "larger than {max_bytes}
// bytes" (also for a file that grows past the bound while it is read).
Result<std::string> read_text(const std::filesystem::path& path, uint64_t max_bytes);
Result<std::vector<uint8_t>> read_bytes(const std::filesystem::path& path, uint64_t max_bytes);

}  // namespace regular_file
