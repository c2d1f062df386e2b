/*
 * Holds the constant light tables of two prop kinds and picks one by exact key; the returned spans
 * view these statics, so they need no freeing.
 */
#include "props.hpp"

namespace props {

const std::array<LightDef, 1> LAMP_LIGHTS = {{
    {{0, 8.7f, 2.2f}, {0, -1, 0}, {1.0f, 0.82f, 0.6f}, 20, 45, 140},
}};

const std::array<LightDef, 2> FLOODLIGHT_LIGHTS = {{
    {{-1.2f, 22.1f, 0.4f}, {0, -0.55f, 0.835f}, {1.0f, 0.96f, 0.88f}, 60, 120, 70},
    {{1.2f, 22.1f, 0.4f}, {0, -0.55f, 0.835f}, {1.0f, 0.96f, 0.88f}, 60, 120, 70},
}};

std::span<const LightDef> lights(std::string_view key) {
    if (key == "gen/lamp") return LAMP_LIGHTS;
    if (key == "gen/floodlight") return FLOODLIGHT_LIGHTS;
    return {};
}

}  // namespace props
