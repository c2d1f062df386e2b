// The side files of one layout, in the order the export writes them.
#include "export/ai.hpp"
#include "export/track.hpp"
#include "racing.hpp"

#include <span>

namespace export_::track {

namespace {

// `folder` joined with the relative path `rel`; an empty folder is the root.
std::string joined(std::string_view folder, std::string_view rel) {
    std::string path(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    path += rel;
    return path;
}

std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// The samples of the first pit road with 2 or more control points, when the
// layout uses the pit lane and the road samples to 2 or more; else none.
std::vector<road::Sample> pit_samples(const doc::Doc& doc, const doc::Layout& layout) {
    const doc::Road* pit = nullptr;
    for (const doc::Road& r : doc.roads)
        if (r.kind == doc::RoadKind::Pit && r.points.size() >= 2) {
            pit = &r;
            break;
        }
    if (!pit || !layout.pit_lane) return {};
    std::vector<road::Sample> s = road::sample(*pit, 1.0f);
    if (s.size() < 2) return {};
    return s;
}

}  // namespace

Result<std::vector<File>> layout_files(const doc::Doc& doc, const doc::Layout& layout, const lap::Lap& lap,
                                       const terrain::Heightfield& terrain,
                                       const std::vector<extras::PreviewMesh>& preview,
                                       std::string_view layout_folder, std::string_view ui_folder,
                                       bool several) {
    const std::vector<road::Sample>& all = lap.samples;
    // The lap without the closing repeat, as the racing line and AI files take it.
    const std::span<const road::Sample> open(all.data(),
                                             lap.closed && all.size() >= 2 ? all.size() - 1 : all.size());
    std::vector<File> files;

    const racing::Line line = racing::line(open, lap.closed);
    Result<std::vector<uint8_t>> fast = ai::encode(ai::fast_lane(open, line, lap.closed), lap.closed);
    if (!fast) return err(fast.error());
    files.push_back({joined(layout_folder, "ai/fast_lane.ai"), std::move(*fast)});

    if (const std::vector<road::Sample> pit = pit_samples(doc, layout); !pit.empty()) {
        Result<std::vector<uint8_t>> bytes = ai::pit_lane(open, lap.closed, pit);
        if (!bytes) return err(bytes.error());
        files.push_back({joined(layout_folder, "ai/pit_lane.ai"), std::move(*bytes)});
    }

    const extras::MapParams params = extras::map_params(all);
    Result<std::vector<uint8_t>> map = png(extras::map_png(all, params));
    if (!map) return err(map.error());
    files.push_back({joined(layout_folder, "map.png"), std::move(*map)});
    files.push_back({joined(layout_folder, "data/map.ini"), bytes_of(extras::map_ini(params))});
    files.push_back({joined(layout_folder, "data/cameras.ini"), bytes_of(extras::cameras_ini(all, terrain))});

    files.push_back({joined(ui_folder, "ui_track.json"), bytes_of(ui_track_json(doc, layout, lap, several))});
    Result<std::vector<uint8_t>> outline = png(extras::outline_png(all));
    if (!outline) return err(outline.error());
    files.push_back({joined(ui_folder, "outline.png"), std::move(*outline)});
    Result<std::vector<uint8_t>> picture = png(extras::preview_png(preview, all));
    if (!picture) return err(picture.error());
    files.push_back({joined(ui_folder, "preview.png"), std::move(*picture)});
    return files;
}

}  // namespace export_::track
