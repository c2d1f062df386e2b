// A layout's side files and its description "ui_track.json".
#include "export/track.hpp"

#include "numtext.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace export_::track {

namespace {

// The sizes are compared first, so std::equal never reads past the end of `b`. Bytes outside A to
// Z are compared as they stand, so accented letters must match exactly.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// "{:.4}° {}" of a latitude or longitude with its hemisphere letter.
std::string geotag(double v, char positive, char negative) {
    // The magnitude is formatted without its sign because the letter carries it: -33.8688 with 'N'
    // and 'S' gives "33.8688° S". Zero takes the positive letter.
    std::string s = numtext::fixed(std::fabs(v), 4);
    s += "\u00b0 ";
    s += v >= 0 ? positive : negative;
    return s;
}

// Each piece brings its own leading space, so the ones that depend on the document can drop out
// without leaving gaps.
std::string credits(const doc::Doc& doc) {
    std::string s = "Credits:";
    auto add = [&](std::string_view piece) {
        s += ' ';
        s += piece;
    };
    if (doc.terrain.real)
        add("Map data \u00a9 OpenStreetMap contributors (ODbL), \u00a9 OpenMapTiles via OpenFreeMap. "
            "Elevation: AWS Terrain Tiles (Mapzen/Tilezen).");
    add("Textures: ambientCG (CC0).");
    const bool zindle = std::any_of(doc.props.begin(), doc.props.end(),
                                    [](const doc::Prop& p) { return p.model.starts_with("zindle/"); });
    if (zindle) add("Models: Zindle Racing Kit (CC0).");
    const bool images = std::any_of(doc.props.begin(), doc.props.end(),
                                    [](const doc::Prop& p) { return p.image.has_value(); });
    if (images) add("Billboard images supplied by the track's author.");
    add("Made with vorbell.");
    return s;
}

// "clockwise" when the shoelace sum over consecutive samples is positive.
std::string run_of(const lap::Lap& lap) {
    if (!lap.closed) return "A2B";
    double sum = 0;
    const auto& l = lap.samples;
    // A closed lap ends by repeating its first sample, so no pair from the last back to the first
    // is needed. The square (x, z) = (0,0), (1,0), (1,1), (0,1), (0,0) sums to 2 and is
    // "clockwise"; a sum of 0, as from fewer than two samples, gives "anticlockwise".
    for (size_t i = 0; i + 1 < l.size(); ++i)
        sum += double(l[i].pos.x) * double(l[i + 1].pos.z) - double(l[i + 1].pos.x) * double(l[i].pos.z);
    return sum > 0 ? "clockwise" : "anticlockwise";
}

}  // namespace

std::string ui_track_json(const doc::Doc& doc, const doc::Layout& layout, const lap::Lap& lap, bool several) {
    const doc::Meta& meta = doc.meta;

    std::string description(doc::trim(meta.description));
    // The blank line is added only after real text, so a description of blanks alone leaves the
    // credits at the start.
    if (!description.empty()) description += "\n\n";
    description += credits(doc);

    nlohmann::json geotags = nlohmann::json::array();
    if (doc.terrain.real) {
        geotags.push_back(geotag(doc.terrain.real->center.lat, 'N', 'S'));
        geotags.push_back(geotag(doc.terrain.real->center.lon, 'E', 'W'));
    }

    // The lap's own tag goes in first, so an author's tag that repeats it is dropped. On a closed
    // lap "Circuit", "Drift" and " drift" leave "circuit" and "Drift": the first spelling stays.
    std::vector<std::string> tags = {lap.closed ? "circuit" : "A2B"};
    for (const std::string& tag : meta.tags) {
        const std::string_view t = doc::trim(tag);
        if (t.empty()) continue;
        if (std::none_of(tags.begin(), tags.end(),
                         [&](const std::string& e) { return same_ignoring_ascii_case(e, t); }))
            tags.emplace_back(t);
    }

    float widest = 0;
    for (const road::Sample& s : lap.samples)
        if (s.width > widest) widest = s.width;
    // Stations grow along the lap, so the last one is its length.
    const float length = lap.samples.empty() ? 0.0f : lap.samples.back().s;

    // note: the object keeps its keys sorted by bytes, as the file wants them.
    nlohmann::json j = nlohmann::json::object();
    j["author"] = meta.author;
    j["city"] = meta.city;
    j["country"] = meta.country;
    j["description"] = description;
    j["geotags"] = std::move(geotags);
    j["length"] = numtext::fixed(length, 0);
    j["name"] = several ? meta.name + " - " + layout.name : meta.name;
    // Written as text, like length and width; 0 pits become "1" and 40 become "32".
    j["pitboxes"] = std::to_string(num::clamp(layout.pits, 1u, 32u));
    j["run"] = run_of(lap);
    j["tags"] = tags;
    j["version"] = meta.version;
    j["width"] = numtext::fixed(widest, 0);
    // note: ill-formed UTF-8 in the document's texts becomes U+FFFD rather
    // than failing the export.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace export_::track
