// Program state: the initial App and the command line.
#include "app/app.hpp"

#include "app/rebuild_cache.hpp"

#include <charconv>
#include <cmath>
#include <utility>

namespace app {
namespace {

std::string_view trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const size_t a = s.find_first_not_of(kSpace);
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(kSpace) - a + 1);
}

// A finite 32-bit float written as the whole of `s` (an optional sign,
// digits, a point, an exponent), or none.
std::optional<float> finite_float(std::string_view s) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    float v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // note: "nan", "inf" and values beyond the float range count as not
    // parsing: a camera placed at infinity draws nothing and never recovers.
    if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

terrain::Heightfield flat_terrain() {
    return terrain::Heightfield::flat({-1000.0f, -1000.0f}, 513, 513, 2000.0f / 512.0f);
}

std::optional<std::array<float, 5>> parse_look(std::string_view value) {
    std::array<float, 5> out{};
    size_t n = 0;
    size_t start = 0;
    while (true) {
        const size_t comma = value.find(',', start);
        const std::string_view piece =
            value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
        if (const auto v = finite_float(trim(piece))) {
            if (n == out.size()) return std::nullopt;
            out[n++] = *v;
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (n != out.size()) return std::nullopt;
    return out;
}

App::App(Context context, const std::vector<std::string>& args) : ctx(std::move(context)) {
    base = std::make_shared<const terrain::Heightfield>(flat_terrain());
    sculpted = std::make_shared<const terrain::Heightfield>(flat_terrain());
    scene = std::make_shared<const render::Scene>();
    name_buf = doc.meta.name;
    last_preview = ctx.clock();
    rebuild_cache = std::make_unique<RebuildCache>();
    rebuild_scene();
    apply_args(args);
}

App::~App() = default;

void App::apply_args(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--look") {
            if (i + 1 == args.size()) break;  // the last argument: ignored
            if (const auto look = parse_look(args[i + 1])) {
                const auto [x, z, distance, yaw, pitch] = *look;
                camera.target = {x, 0.0f, z};
                camera.distance = distance;
                camera.yaw = yaw;
                camera.pitch = pitch;
            }
            ++i;
            continue;
        }
        open_path(args[i]);
    }
}

}  // namespace app
