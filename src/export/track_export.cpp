// The track folder export: every model and side file made in memory, the
// folder check, the cleaning of an earlier export and the writes; the zip
// export through a private temporary folder.
#include "export/track.hpp"

#include "byte_cache.hpp"
#include "checks.hpp"
#include "dressing.hpp"
#include "export/disk.hpp"
#include "export/zip.hpp"
#include "furniture.hpp"
#include "workers.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

namespace export_::track {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtConfig = "extension/ext_config.ini";
constexpr std::string_view kOwnExtConfig = "extension/ext_config_vorbell.ini";
constexpr std::string_view kWrittenBy = "; Written by vorbell.";

// Names the track folder uses itself, which a layout folder must not take.
constexpr std::array<std::string_view, 6> kReserved = {"ai", "ui", "data", "skins", "texture", "extension"};

bool reserved(std::string_view id) {
    for (std::string_view r : kReserved)
        if (id == r) return true;
    return false;
}

enum class Kind { None, Folder, File, Link, Other };

// The entry at `p` as it is, a link not followed; none when nothing is
// there (also when a folder on the way is a file). Fails with "reading {p}:
// {system error}" when the entry cannot be looked at.
// note: an entry that cannot be looked at is never taken for nothing, which
// would have the export write over what is there.
Result<Kind> kind_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Kind::None;
        return disk::failure_errno("reading", p, errno);
    }
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    if (S_ISREG(st.st_mode)) return Kind::File;
    if (S_ISLNK(st.st_mode)) return Kind::Link;
    return Kind::Other;
}

// A folder an earlier export made for one layout: a real folder whose real
// "ai" folder holds "fast_lane.ai". Fails as `kind_of` does.
Result<bool> layout_folder(const fs::path& p) {
    const std::pair<fs::path, Kind> expect[] = {
        {p, Kind::Folder}, {p / "ai", Kind::Folder}, {p / "ai" / "fast_lane.ai", Kind::File}};
    for (const auto& [at, kind] : expect) {
        const Result<Kind> k = kind_of(at);
        if (!k) return err(k.error());
        if (*k != kind) return false;
    }
    return true;
}

SharedBytes shared_of(const std::vector<uint8_t>& bytes) {
    return std::make_shared<const Bytes>(bytes.begin(), bytes.end());
}

SharedBytes bytes_of(std::string_view s) {
    return std::make_shared<const Bytes>(s.begin(), s.end());
}

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        size_t len = 1;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char b = p[i + k];
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
        }
        i += len;
    }
    return true;
}

// Where the extension configuration goes: over our own earlier file, else
// beside a file the user keeps (a link, a folder or a text not ours).
Result<std::string_view> ext_config_path(const fs::path& dest) {
    for (const fs::path& folder : {dest, dest / "extension"}) {
        const Result<Kind> k = kind_of(folder);
        if (!k) return err(k.error());
        if (*k != Kind::Folder) return kExtConfig;
    }
    const fs::path file = dest / kExtConfig;
    const Result<Kind> k = kind_of(file);
    if (!k) return err(k.error());
    if (*k == Kind::None) return kExtConfig;
    auto read = disk::read_regular(file);
    if (!read) return err(read.error());
    if (!*read) return kOwnExtConfig;
    const std::string_view text(reinterpret_cast<const char*>((*read)->data()), (*read)->size());
    // note: a text that is not UTF-8 is treated as the user's, never overwritten.
    return text.starts_with(kWrittenBy) && valid_utf8(text) ? kExtConfig : kOwnExtConfig;
}

std::string layout_error(const doc::Doc& doc, const doc::Layout& layout, const std::string& message) {
    return doc.layouts.size() >= 2 ? "Layout \"" + layout.name + "\": " + message : message;
}

struct LayoutRun {
    doc::Layout layout;
    lap::Lap lap;
    std::vector<kn5::Dummy> markers;
};

// The pieces of a layout's model before its ground: track parts, then paint.
std::vector<Piece> layout_pieces(const doc::Doc& doc, uint64_t index, const LayoutRun& run) {
    std::vector<Piece> out;
    for (section::Part& p : furniture::track_parts(doc, index, run.markers))
        out.push_back({std::move(p.surface), std::move(p.name), std::move(p.mesh), {0, 0}, std::move(p.mat)});
    doc::Paint paint;
    for (const doc::Road& r : doc.roads)
        if (r.kind == doc::RoadKind::Main && r.points.size() >= 3) {
            paint = r.profile.paint;
            break;
        }
    out.push_back({std::nullopt,
                   "paint",
                   dressing::markings(visible_markings(run.markers, paint)),
                   {0, 0},
                   material::Mat::asset("paint_white")});
    return out;
}

std::string root_name(std::string_view kn5_name) {
    std::string_view stem = kn5_name;
    if (stem.ends_with(".kn5")) stem.remove_suffix(4);
    return "FBX: " + std::string(stem) + ".fbx";
}

// The KN5 files of the most recent exports by the digest of their model and
// root name (`kn5::digest`). note: the budget holds the models of a dressed
// 5 km circuit (about 200 MB) with room to spare.
constexpr size_t kModelBudget = size_t(512) << 20;

ByteCache<uint64_t>& model_cache() {
    static ByteCache<uint64_t> cache(kModelBudget);
    return cache;
}

void add_preview(std::vector<extras::PreviewMesh>& out, const kn5::Kn5& model,
                 const std::vector<material::Rgba>& colors) {
    for (const kn5::MeshNode& node : model.meshes) out.push_back({&node.mesh, colors[node.material]});
}

// One KN5 model of an export, or the error that stopped it.
struct Model {
    std::optional<Error> error;
    kn5::Kn5 kn5;
    std::vector<material::Rgba> colors;
    csp::MatUse uses;
    std::string name;  // its file name
    SharedBytes bytes;
};

// The file bytes of a model: those of an equal model that a recent export
// wrote, else written now and kept.
void model_bytes(Model& m) {
    const std::string root = root_name(m.name);
    Result<SharedBytes> got = model_cache().get(
        kn5::digest(m.kn5, root), [&]() -> Result<SharedBytes> { return kn5::write_shared(m.kn5, root); });
    m.bytes = std::move(*got);
}

// The packed form of the models of the most recent zip export, by the
// digest of their model and root name (as the model cache keeps their files).
class PackedFiles {
public:
    template <class Make>
    std::shared_ptr<const zip::Packed> get(uint64_t key, Make&& make) {
        {
            std::lock_guard lock(mutex_);
            if (auto it = kept_.find(key); it != kept_.end()) {
                it->second.used = true;
                return it->second.packed;
            }
        }
        auto packed = std::make_shared<const zip::Packed>(make());
        std::lock_guard lock(mutex_);
        kept_[key] = {packed, true};
        return packed;
    }
    // Drops what was not asked for since the previous call.
    void end_round() {
        std::lock_guard lock(mutex_);
        std::erase_if(kept_, [](const auto& e) { return !e.second.used; });
        for (auto& e : kept_) e.second.used = false;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        kept_.clear();
    }

private:
    struct Kept {
        std::shared_ptr<const zip::Packed> packed;
        bool used = false;
    };
    std::mutex mutex_;
    std::map<uint64_t, Kept> kept_;
};

PackedFiles& packed_files() {
    static PackedFiles cache;
    return cache;
}

// The packed file of a model: that of an equal model that a recent zip
// export packed, else packed now, straight from the model, and kept. Its
// bytes are made only when it is stored.
// note: each block of the file is written just before it is compressed, on
// the thread that compresses it, so the whole file is never held in memory.
std::shared_ptr<const zip::Packed> packed_model(Model& m) {
    const std::string root = root_name(m.name);
    auto packed = packed_files().get(kn5::digest(m.kn5, root), [&] {
        const kn5::Layout file(m.kn5, root);
        return zip::pack(file.size(),
                         [&](size_t from, size_t to, uint8_t* out) { file.write(from, to, out); });
    });
    if (!packed->deflated) model_bytes(m);
    return packed;
}

// One file of an export's list, and its packed form once it is made.
struct PlannedFile {
    std::string path;
    SharedBytes bytes;
    std::shared_ptr<const zip::Packed> packed;
};

// The whole file list of an export, and where the track folder goes.
struct Plan {
    fs::path dest;
    std::vector<PlannedFile> files;
};

// The file list of an export into the folder `folder`, or, with none, into
// a folder where nothing is yet (a zip's); `pack` packs the models for a
// zip while the rest is made.
Result<Plan> plan(const doc::Doc& edited, const terrain::Heightfield& base,
                  const std::optional<fs::path>& folder, bool pack) {
    const doc::Doc doc = edited.built();
    terrain::Heightfield ground = terrain::with_sculpt(base, doc.sculpt.get());

    bool has_main = false;
    for (const doc::Road& r : doc.roads)
        has_main = has_main || (r.kind == doc::RoadKind::Main && r.points.size() >= 3);
    if (!has_main) return err("Draw a road first (at least 3 points).");
    if (const std::vector<checks::Issue> far = checks::long_roads(doc.roads); !far.empty())
        return err(far.front().message);

    const std::vector<std::vector<road::Sample>> samples = sample_roads(doc.roads);
    const size_t count = std::max<size_t>(doc.layouts.size(), 1);
    const bool several = doc.layouts.size() >= 2;
    std::vector<LayoutRun> runs;
    for (size_t i = 0; i < count; ++i) {
        doc::Layout layout = doc.layout(i);
        Result<lap::Lap> lap = lap::lap(doc, samples, layout);
        if (!lap) return err(layout_error(doc, layout, lap.error()));
        Result<std::vector<kn5::Dummy>> markers = markers_on(doc.roads, *lap, layout);
        if (!markers) return err(layout_error(doc, layout, markers.error()));
        runs.push_back({std::move(layout), std::move(*lap), std::move(*markers)});
    }
    if (const std::vector<checks::Issue> range = checks::out_of_range(edited); !range.empty())
        return err(range.front().message);

    {
        std::vector<std::vector<float>> edges;
        edges.reserve(doc.roads.size());
        for (size_t r = 0; r < doc.roads.size(); ++r)
            edges.push_back(section::outer_edges(doc.roads[r], samples[r]));
        ground.heights = terrain::conform(ground, doc.roads, samples, edges);
    }

    const std::string id = track_id(doc.meta.name);
    Plan out;
    out.dest = folder ? *folder / id : fs::path(id);
    const Result<Kind> dest_kind = folder ? kind_of(out.dest) : Kind::None;
    if (!dest_kind) return err(dest_kind.error());
    if (*dest_kind != Kind::None) {
        const Result<Kind> marker = *dest_kind == Kind::Folder ? kind_of(out.dest / kMarkerFile) : Kind::None;
        if (!marker) return err(marker.error());
        if (*marker != Kind::File)
            return err("A folder named \"" + id + "\" already exists in " + folder->string() +
                       " and wasn't created by vorbell. Rename the track or pick another folder.");
    }

    const std::vector<std::string> ids = layout_ids(doc.layouts);
    if (several && folder)
        for (size_t i = 0; i < count; ++i) {
            // note: a layout folder is cleaned whole by the next export, so it
            // must never be a folder or file the user keeps there.
            const fs::path at = out.dest / ids[i];
            const Result<Kind> kind = kind_of(at);
            if (!kind) return err(kind.error());
            const Result<bool> ours = *kind == Kind::None ? Result<bool>(true) : layout_folder(at);
            if (!ours) return err(ours.error());
            if (!*ours)
                return err(
                    layout_error(doc, runs[i].layout,
                                 "\"" + ids[i] + "\" already exists in " + out.dest.string() +
                                     " and wasn't created by vorbell. Rename the layout or move it away."));
        }

    // note: the models are independent, so they are built side by side; the
    // file list, the use sets and the first error are those of building
    // them one after another (ground model, then each layout in order).
    auto build = [&](Builder b, std::vector<Piece> pieces, bool with_ground, std::string name) {
        Model m;
        m.name = std::move(name);
        if (with_ground) {
            auto g = ground_pieces(doc, ground);
            if (!g) return m.error.emplace(err(g.error())), m;
            for (Piece& p : *g) pieces.push_back(std::move(p));
        }
        if (Status s = b.add(std::move(pieces)); !s) return m.error.emplace(err(s.error())), m;
        std::tie(m.kn5, m.colors) = std::move(b).finish(m.uses);
        if (auto bad = kn5::non_finite(m.kn5)) return m.error.emplace(err(m.name + ": " + *bad)), m;
        return m;
    };
    // Model k: the shared ground model first when there is one, then the
    // layouts'. Its file (packed for a zip) is made as soon as it is built,
    // but for a model that a layout's side files wait for, whose file is
    // made side by side with them.
    const size_t first_layout = several ? 1 : 0, model_count = first_layout + count;
    std::vector<Model> models(model_count);
    std::vector<std::shared_ptr<const zip::Packed>> packed(model_count);
    auto file_of = [&](size_t k) {
        if (pack)
            packed[k] = packed_model(models[k]);
        else
            model_bytes(models[k]);
    };
    const size_t made_later = several ? 1 : model_count;  // the shared ground model, or the only one
    workers::for_each(model_count, workers::count(model_count), [&](size_t k, size_t) {
        if (k < first_layout) {
            models[k] = build(Builder(), {}, true, id + ".kn5");
            return;
        }
        const size_t i = k - first_layout;
        models[k] = build(Builder(runs[i].markers), layout_pieces(doc, i, runs[i]), !several,
                          several ? id + "_" + ids[i] + ".kn5" : id + ".kn5");
        if (k >= made_later && !models[k].error) file_of(k);
    });
    const Model* shared = several ? &models[0] : nullptr;

    // The side files of each layout, and the files of the models they read.
    const bool sound =
        std::none_of(models.begin(), models.end(), [](const Model& m) { return m.error.has_value(); });
    // note: for a zip, a layout's side files are packed as soon as they are
    // made, beside the packing of the models.
    std::vector<std::optional<Result<std::vector<PlannedFile>>>> sides(count);
    const size_t jobs = (sound ? made_later : 0) + count;
    workers::for_each(jobs, workers::count(jobs), [&](size_t j, size_t) {
        if (j >= count) return file_of(j - count);
        const Model& m = models[first_layout + j];
        if (m.error) return void(sides[j].emplace(*m.error));
        std::vector<extras::PreviewMesh> preview;
        add_preview(preview, m.kn5, m.colors);
        if (shared) add_preview(preview, shared->kn5, shared->colors);
        Result<std::vector<File>> made =
            layout_files(doc, runs[j].layout, runs[j].lap, ground, preview, several ? ids[j] : "",
                         several ? "ui/" + ids[j] : "ui", several);
        if (!made) return void(sides[j].emplace(err(made.error())));
        std::vector<PlannedFile> files;
        files.reserve(made->size());
        for (File& f : *made) files.push_back({std::move(f.path), shared_of(f.bytes), {}});
        if (pack)
            workers::for_each_in_background(
                files.size(), workers::count(files.size()), [&](size_t i, size_t) {
                    files[i].packed = std::make_shared<const zip::Packed>(zip::pack(*files[i].bytes));
                });
        sides[j].emplace(std::move(files));
    });

    csp::MatUse uses;
    auto merge = [&](Model& m) {
        uses.road.merge(m.uses.road);
        uses.kerb.merge(m.uses.kerb);
        uses.grass.merge(m.uses.grass);
        uses.paint.merge(m.uses.paint);
        uses.lamp_glass.merge(m.uses.lamp_glass);
    };
    if (shared) {
        if (shared->error) return *shared->error;
        merge(models[0]);
        out.files.push_back({shared->name, std::move(models[0].bytes), std::move(packed[0])});
    }
    for (size_t i = 0; i < count; ++i) {
        Model& m = models[first_layout + i];
        if (m.error) return *m.error;
        merge(m);
        out.files.push_back({m.name, std::move(m.bytes), std::move(packed[first_layout + i])});
        if (several)
            out.files.push_back(
                {"models_" + ids[i] + ".ini", bytes_of(model_ini({id + ".kn5", m.name})), {}});
        else
            out.files.push_back({"models.ini", bytes_of(model_ini({m.name})), {}});
        if (!*sides[i]) return err(sides[i]->error());
        for (PlannedFile& f : **sides[i]) out.files.push_back(std::move(f));
    }

    const Result<std::string_view> ext = folder ? ext_config_path(out.dest) : kExtConfig;
    if (!ext) return err(ext.error());
    out.files.push_back(
        {std::string(*ext), bytes_of(csp::ext_config(uses, csp::placed_lights(doc.props))), {}});
    // note: the models and encoded textures of this export stay for the
    // next; those of earlier exports that this one did not use go. A zip
    // export leaves the files of folder exports as they are, since it does
    // not ask for them.
    if (!pack) model_cache().end_round();
    material::end_encoding_round();
    return out;
}

}  // namespace

std::string model_ini(const std::vector<std::string>& kn5_names) {
    std::string out;
    for (size_t i = 0; i < kn5_names.size(); ++i) {
        if (i > 0) out += "\r\n";
        out += "[MODEL_" + std::to_string(i) + "]\r\nFILE=" + kn5_names[i] +
               "\r\nPOSITION=0,0,0\r\nROTATION=0,0,0\r\n";
    }
    return out;
}

std::vector<std::string> layout_ids(const std::vector<doc::Layout>& layouts) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < layouts.size(); ++i) {
        std::string id = doc::trim(layouts[i].name).empty() ? "layout_" + std::to_string(i + 1)
                                                            : track_id(layouts[i].name);
        if (reserved(id)) id += "_layout";
        auto taken = [&](const std::string& s) { return std::find(ids.begin(), ids.end(), s) != ids.end(); };
        if (taken(id)) {
            std::string next;
            for (uint64_t n = 2;; ++n)
                if (next = id + "_" + std::to_string(n); !taken(next)) break;
            id = std::move(next);
        }
        ids.push_back(std::move(id));
    }
    return ids;
}

Status clear_generated(const fs::path& folder) {
    if (Status s = disk::remove_leftovers(folder); !s) return s;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    std::vector<std::pair<fs::path, Kind>> doomed;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        const std::string name = p.filename().string();
        const Result<Kind> kind = kind_of(p);
        if (!kind) continue;
        const Kind k = *kind;
        bool remove = false;
        if (k == Kind::Folder) {
            const Result<bool> layout = !reserved(name) ? layout_folder(p) : Result<bool>(false);
            remove = name == "ai" || name == "ui" || name == "data" || (layout && *layout);
        } else if (k == Kind::Link) {
            // note: a link is removed as the link; where it points stays untouched.
            remove = name == "ai" || name == "ui" || name == "data";
        }
        if (k == Kind::File || k == Kind::Link)
            remove = remove || name.ends_with(".kn5") ||
                     (name.starts_with("models") && name.ends_with(".ini")) || name == "map.png";
        if (remove) doomed.push_back({p, k});
    }
    for (const auto& [p, k] : doomed) {
        if (k == Kind::Folder) {
            if (Status s = disk::remove_folder(p); !s) return s;
            continue;
        }
        fs::remove(p, ec);
        if (ec) return disk::failure("removing", p, ec);
    }
    // note: the extension folder is kept, but not what a killed export left in it.
    const Result<Kind> extension = kind_of(folder / "extension");
    if (extension && *extension == Kind::Folder) return disk::remove_leftovers(folder / "extension");
    return {};
}

Result<fs::path> export_track(const doc::Doc& doc, const terrain::Heightfield& base, const fs::path& folder) {
    Result<Plan> made = plan(doc, base, folder, false);
    if (!made) return err(made.error());
    const Plan& p = *made;

    std::error_code ec;
    if (!folder.empty()) fs::create_directories(folder, ec);
    if (ec) return disk::failure("creating", p.dest, ec);
    // note: a killed export may have left the track folder half made beside it.
    if (Status s = disk::remove_leftovers(folder); !s) return err(s.error());
    const Result<Kind> dest = kind_of(p.dest);
    if (!dest) return err(dest.error());
    if (*dest != Kind::None && *dest != Kind::Folder) return disk::failure_errno("creating", p.dest, ENOTDIR);
    // note: a missing track folder appears with the marker already inside, and
    // an existing marker is replaced in one step, so that the folder is never
    // without it.
    if (Status s = disk::write_file(folder, p.dest.filename() / kMarkerFile, {}); !s) return err(s.error());
    if (Status s = clear_generated(p.dest); !s) return err(s.error());
    for (const PlannedFile& f : p.files)
        if (Status s = disk::write_file(p.dest, f.path, *f.bytes); !s) return err(s.error());
    return p.dest;
}

void forget_cached() {
    material::forget_encoded();
    model_cache().clear();
    packed_files().clear();
}

Result<fs::path> export_zip(const doc::Doc& doc, const terrain::Heightfield& base, const fs::path& target) {
    // note: the archive is made from the export's files in memory, as packing
    // the folder that the export would write into a fresh temporary folder
    // gives it: the marker file beside them and the entries in the order of
    // that folder's listing (each folder's names in byte order, depth first).
    Result<Plan> made = plan(doc, base, std::nullopt, true);
    if (!made) return err(made.error());
    std::vector<PlannedFile>& files = made->files;
    files.push_back({std::string(kMarkerFile), shared_of({}), {}});
    auto components = [](std::string_view path) {
        std::vector<std::string_view> out;
        for (size_t at = 0;;) {
            const size_t slash = path.find('/', at);
            out.push_back(path.substr(at, slash == std::string_view::npos ? slash : slash - at));
            if (slash == std::string_view::npos) return out;
            at = slash + 1;
        }
    };
    std::sort(files.begin(), files.end(), [&](const PlannedFile& a, const PlannedFile& b) {
        const auto ca = components(a.path), cb = components(b.path);
        return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
    });
    workers::for_each(files.size(), workers::count(files.size()), [&](size_t i, size_t) {
        if (!files[i].packed)
            files[i].packed = std::make_shared<const zip::Packed>(zip::pack(*files[i].bytes));
    });
    const std::string root = track_id(doc.meta.name) + "/";
    std::vector<zip::Entry> entries;
    entries.reserve(files.size());
    for (PlannedFile& f : files) entries.push_back({root + f.path, std::move(f.packed), std::move(f.bytes)});
    packed_files().end_round();
    if (Status s = zip::write(entries, target); !s) return err(s.error());
    return target;
}

}  // namespace export_::track
