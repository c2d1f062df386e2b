#pragma once
// Data files built into the program: the generated texture files, carried in
// the executable so the program finds them from any folder.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace embedded {

struct File {
    std::string_view name;  // file name, such as "asphalt_dark.jpg"
    std::span<const uint8_t> bytes;
};

// Every built-in texture file, sorted by name.
std::vector<File> textures();

// The bytes of the texture file `name`, or none when the program carries no
// such file.
std::optional<std::span<const uint8_t>> texture(std::string_view name);

}  // namespace embedded
