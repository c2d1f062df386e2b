#pragma once
// Display names from paths: the last component of a path and UTF-8 with
// its invalid sequences replaced.
#include <optional>
#include <string>
#include <string_view>

namespace app {

// `s` with each maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// The last component of `path` ('/' separated; trailing separators and "."
// components do not count), made valid UTF-8; none for an empty path, a
// root or a path ending in "..".
std::optional<std::string> file_name(std::string_view path);

}  // namespace app
