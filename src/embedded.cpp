/*
 * Scans the texture list linearly for an exact, case-sensitive name; first match wins.
 */
#include "embedded.hpp"

namespace embedded {

std::optional<std::span<const uint8_t>> texture(std::string_view name) {
    for (const File& f : textures())
        if (f.name == name) return f.bytes;
    return std::nullopt;
}

}  // namespace embedded
