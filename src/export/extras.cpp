// Map parameters and the camera and map INI texts.
#include "export/extras.hpp"

#include "numtext.hpp"

#include <algorithm>
#include <string_view>

namespace export_::extras {

namespace {

// Appends `text` and the INI line end.
void line(std::string& out, std::string_view text) {
    out += text;
    out += "\r\n";
}

// Appends `key`, "{}" of `v` and the line end.
void number_line(std::string& out, std::string_view key, float v) {
    out += key;
    numtext::append_plain(out, v);
    out += "\r\n";
}

// The camera file's vector text: "{} ,{} ,{}".
void vector_line(std::string& out, std::string_view key, Vec3 v) {
    out += key;
    numtext::append_plain(out, v.x);
    out += " ,";
    numtext::append_plain(out, v.y);
    out += " ,";
    numtext::append_plain(out, v.z);
    out += "\r\n";
}

// Index of the sample whose station is nearest `target`; the first of equals.
size_t nearest_station(const std::vector<road::Sample>& lap, float target) {
    // `lap` must hold at least one sample, since the first is read unchecked as the starting best;
    // `cameras_ini` swaps an empty lap for a single sample before it calls.
    size_t best = 0;
    float best_d = std::fabs(lap[0].s - target);
    for (size_t i = 1; i < lap.size(); ++i) {
        const float d = std::fabs(lap[i].s - target);
        if (num::nearer(d, best_d)) best = i, best_d = d;
    }
    return best;
}

// Written unchanged at the end of every camera's section; the entries carry no line end because
// `line` adds it.
constexpr std::string_view kCameraTail[] = {
    "SHADOW_SPLIT0=50",  "SHADOW_SPLIT1=100", "SHADOW_SPLIT2=350",
    "NEAR_PLANE=1",      "FAR_PLANE=35000",   "MIN_EXPOSURE=0.2",
    "MAX_EXPOSURE=0.45", "DOF_FACTOR=1",      "DOF_RANGE=250",
    "DOF_FOCUS=20",      "DOF_MANUAL=0",      "SPLINE=",
    "SPLINE_ROTATION=0", "FOV_GAMMA=0.5",     "SPLINE_ANIMATION_LENGTH=10",
    "IS_FIXED=0",
};

}  // namespace

MapParams map_params(const std::vector<road::Sample>& lap) {
    // An empty lap keeps these zeros and yields a map of margins alone around the origin.
    float min_x = 0, max_x = 0, min_z = 0, max_z = 0;
    if (!lap.empty()) {
        // Starting from the first sample rather than from zero keeps the origin out of the box
        // when the lap lies far from it.
        min_x = max_x = lap[0].pos.x;
        min_z = max_z = lap[0].pos.z;
        for (const road::Sample& s : lap) {
            min_x = std::min(min_x, s.pos.x), max_x = std::max(max_x, s.pos.x);
            min_z = std::min(min_z, s.pos.z), max_z = std::max(max_z, s.pos.z);
        }
    }
    const float span_x = max_x - min_x, span_z = max_z - min_z;
    const float margins = 2.0f * kMapMargin;
    MapParams p;
    // The longer side, margins included, sets one scale for both axes; the floor of 1 keeps a
    // small map from being enlarged. A side twice `kMapMaxSize` gives scale 2, and so a size of
    // exactly `kMapMaxSize`.
    p.scale = std::max(std::max(span_x + margins, span_z + margins) / kMapMaxSize, 1.0f);
    // Added to a position, the offset brings the smallest x to `kMapMargin`; it is in unscaled
    // units, unlike the width and height.
    p.x_offset = kMapMargin - min_x;
    p.z_offset = kMapMargin - min_z;
    p.width = (span_x + margins) / p.scale;
    p.height = (span_z + margins) / p.scale;
    return p;
}

std::string cameras_ini(const std::vector<road::Sample>& lap_in, const terrain::Heightfield& terrain) {
    // Stands in for an empty lap, so that the lookups below have a sample to index; it must
    // outlive `lap`, which may refer to it.
    const std::vector<road::Sample> origin(1);
    const std::vector<road::Sample>& lap = lap_in.empty() ? origin : lap_in;
    const float length = lap_in.empty() ? 0.0f : lap.back().s;
    // About one camera per 250 units of lap: 1000 gives 4, 10000 would give 40 and is cut to 20,
    // and an empty lap still gets 3.
    const int count = num::clamp(num::nint<int>(length / 250.0f), 3, 20);

    std::string out;
    out.reserve(size_t(count) * 600 + 64);
    line(out, "[HEADER]");
    line(out, "VERSION=3");
    out += "CAMERA_COUNT=" + std::to_string(count) + "\r\n";
    line(out, "SET_NAME=TV 1");
    for (int i = 0; i < count; ++i) {
        // The middle of the camera's equal share of the lap: with 4 cameras on 1000 units, 125,
        // 375, 625 and 875.
        const float station = (float(i) + 0.5f) * length / float(count);
        const road::Sample& at = lap[nearest_station(lap, station)];
        // Cameras alternate between the two sides of the road, the even ones along `side`.
        const float sign = i % 2 == 0 ? 1.0f : -1.0f;
        const float offset = at.width * 0.5f + 20.0f;
        Vec3 cam;
        cam.x = at.pos.x + at.side.x * sign * offset;
        cam.z = at.pos.z + at.side.z * sign * offset;
        // note: off the terrain there is no ground under the camera (the
        // clamped border height may lie far from the road's): it stands over
        // the road's height there.
        cam.y = (terrain.contains(cam.x, cam.z) ? terrain.height_at(cam.x, cam.z) : at.pos.y) + 6.0f;
        const Vec3 forward = num::normalize_or_zero(at.pos - cam);
        // World up less its part along `forward` (their dot product is `forward.y`), which leaves
        // `up` perpendicular to the view.
        const Vec3 up = num::normalize_or_zero(Vec3{0, 1, 0} - forward * forward.y);

        line(out, "");
        const std::string n = std::to_string(i);
        line(out, "[CAMERA_" + n + "]");
        line(out, "NAME=cam" + n);
        vector_line(out, "POSITION=", cam);
        vector_line(out, "FORWARD=", forward);
        vector_line(out, "UP=", up);
        line(out, "MIN_FOV=1");
        line(out, "MAX_FOV=6");
        // Shares of the lap from 0 to 1, each camera taking over where the one before stops:
        // camera 1 of 4 runs from 0.25 to 0.5.
        number_line(out, "IN_POINT=", float(i) / float(count));
        number_line(out, "OUT_POINT=", float(i + 1) / float(count));
        for (std::string_view l : kCameraTail) line(out, l);
    }
    return out;
}

std::string map_ini(const MapParams& p) {
    std::string out;
    line(out, "[PARAMETERS]");
    number_line(out, "WIDTH=", p.width);
    number_line(out, "HEIGHT=", p.height);
    // The margin and the maximum size come from the constants `map_params` used, so `p` must be
    // its result for the values to agree.
    number_line(out, "MARGIN=", kMapMargin);
    number_line(out, "SCALE_FACTOR=", p.scale);
    number_line(out, "MAX_SIZE=", kMapMaxSize);
    number_line(out, "X_OFFSET=", p.x_offset);
    number_line(out, "Z_OFFSET=", p.z_offset);
    line(out, "DRAWING_SIZE=10");
    return out;
}

}  // namespace export_::extras
