// The track folder export: every model and side file made and set aside in
// a staging folder as it is made, the folder check, the cleaning of an
// earlier export and the moves into place; the zip export through a spool.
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
#include <unordered_map>
#include <unordered_set>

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

// "a file", "a folder", ... as `disk::what_is_at` names an entry of the kind.
std::string_view named(Kind k) {
    switch (k) {
        case Kind::Folder:
            return "a folder";
        case Kind::File:
            return "a file";
        case Kind::Link:
            return "a link";
        default:
            return "something other than a file or folder";
    }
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
};

// The file bytes of a model: those of an equal model that a recent export
// wrote, else written now and kept.
SharedBytes model_bytes(const Model& m) {
    const std::string root = root_name(m.name);
    Result<SharedBytes> got = model_cache().get(
        kn5::digest(m.kn5, root), [&]() -> Result<SharedBytes> { return kn5::write_shared(m.kn5, root); });
    return std::move(*got);
}

// The packed form of the models of the most recent zip export, by the
// digest of their model and root name (as the model cache keeps their
// files), up to the budget of the model cache: those beyond it are packed
// again by the next export.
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
        if (auto it = kept_.find(key); it != kept_.end()) {
            held_ -= it->second.packed->stream.size();
            kept_.erase(it);
        }
        if (held_ + packed->stream.size() <= kModelBudget) {
            held_ += packed->stream.size();
            kept_[key] = {packed, true};
        }
        return packed;
    }
    // Drops what was not asked for since the previous call.
    void end_round() {
        std::lock_guard lock(mutex_);
        std::erase_if(kept_, [&](const auto& e) {
            if (!e.second.used) held_ -= e.second.packed->stream.size();
            return !e.second.used;
        });
        for (auto& e : kept_) e.second.used = false;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        kept_.clear();
        held_ = 0;
    }

private:
    struct Kept {
        std::shared_ptr<const zip::Packed> packed;
        bool used = false;
    };
    std::mutex mutex_;
    std::map<uint64_t, Kept> kept_;
    size_t held_ = 0;  // bytes of the kept streams
};

PackedFiles& packed_files() {
    static PackedFiles cache;
    return cache;
}

// The packed file of a model: that of an equal model that a recent zip
// export packed, else packed now, straight from the model, and kept; with
// its bytes when it is stored.
// note: each block of the file is written just before it is compressed, on
// the thread that compresses it, so the whole file is never held in memory.
std::pair<std::shared_ptr<const zip::Packed>, SharedBytes> packed_model(const Model& m) {
    const std::string root = root_name(m.name);
    auto packed = packed_files().get(kn5::digest(m.kn5, root), [&] {
        const kn5::Layout file(m.kn5, root);
        return zip::pack(file.size(),
                         [&](size_t from, size_t to, uint8_t* out) { file.write(from, to, out); });
    });
    if (!packed->deflated) return {std::move(packed), model_bytes(m)};
    return {std::move(packed), nullptr};
}

// One file of an export's list: its bytes while it is made, then where they
// wait (small files keep their bytes).
struct PlannedFile {
    std::string path;
    SharedBytes bytes;
    std::shared_ptr<const zip::Packed> packed;  // a zip's, once packed
    fs::path staged;                            // a folder export's, once kept
    std::optional<zip::Spooled> spooled;        // a zip's data, once kept
};

// Where the files of an export wait, as they are made, until every one is:
// a folder export's in its staging folder, a zip's packed data in its spool.
// So an export holds only the files being made, whatever their number.
struct Keep {
    disk::Staging* staging = nullptr;
    zip::Spool* spool = nullptr;
    fs::path dest;  // the track folder, which names a file in an error
};

// Moves the bytes of `f` to where they wait, packed first for a zip.
Status keep(const Keep& to, PlannedFile& f) {
    if (to.spool) {
        if (!f.packed) f.packed = std::make_shared<const zip::Packed>(zip::pack(*f.bytes));
        const zip::Packed& p = *f.packed;
        const std::span<const uint8_t> data =
            p.deflated ? std::span<const uint8_t>(p.stream)
                       : (f.bytes ? std::span<const uint8_t>(*f.bytes) : std::span<const uint8_t>());
        Result<zip::Spooled> at = to.spool->add(data);
        if (!at) return err(at.error());
        f.spooled = *at;
        // note: the stream may stay in the kept packed forms; this file needs its sums only.
        f.packed = std::make_shared<const zip::Packed>(zip::Packed{p.crc, p.size, p.deflated, {}});
    } else {
        Result<fs::path> at = to.staging->add(*f.bytes);
        if (!at) return err(at.error());
        f.staged = std::move(*at);
    }
    f.bytes.reset();
    return {};
}

// What an export settles before it makes any file: the as-built document,
// its ground conformed to the roads, each layout's lap and markers, the
// ids and the track folder.
struct Prepared {
    doc::Doc doc;
    terrain::Heightfield ground;
    std::vector<LayoutRun> runs;
    std::vector<std::string> ids;  // of the layouts
    std::string id;                // of the track
    bool several = false;          // two or more layouts
    fs::path dest;
};

// The refusal of an export whose track folder, `id` in `folder`, would go
// where an entry of the kind `k` is that no export made.
std::string in_the_way(Kind k, const std::string& id, const fs::path& folder) {
    const std::string name = "\"" + id + "\" already exists in " + folder.string();
    const std::string rename = " Rename the track or pick another folder.";
    switch (k) {
        case Kind::Folder:
            return "A folder named " + name + " and wasn't created by vorbell." + rename;
        case Kind::File:
            return "A file named " + name + ", where the track's folder goes." + rename;
        case Kind::Link:
            return "A link named " + name +
                   ", where the track's folder goes (an export never goes through a link)." + rename;
        default:
            return "Something named \"" + id + "\" (neither a file nor a folder) already exists in " +
                   folder.string() + ", where the track's folder goes." + rename;
    }
}

// The checks of an export into the folder `folder`, or, with none, into a
// folder where nothing is yet (a zip's), and what the files are made from.
// Touches nothing on disk.
Result<Prepared> prepare(const doc::Doc& edited, const terrain::Heightfield& base,
                         const std::optional<fs::path>& folder) {
    Prepared out;
    out.doc = edited.built();
    const doc::Doc& doc = out.doc;
    out.ground = terrain::with_sculpt(base, doc.sculpt.get());

    bool has_main = false;
    for (const doc::Road& r : doc.roads)
        has_main = has_main || (r.kind == doc::RoadKind::Main && r.points.size() >= 3);
    if (!has_main) return err("Draw a road first (at least 3 points).");
    if (const std::vector<checks::Issue> far = checks::long_roads(doc.roads); !far.empty())
        return err(far.front().message);

    const std::vector<std::vector<road::Sample>> samples = sample_roads(doc.roads);
    const size_t count = std::max<size_t>(doc.layouts.size(), 1);
    out.several = doc.layouts.size() >= 2;
    for (size_t i = 0; i < count; ++i) {
        doc::Layout layout = doc.layout(i);
        Result<lap::Lap> lap = lap::lap(doc, samples, layout);
        if (!lap) return err(layout_error(doc, layout, lap.error()));
        Result<std::vector<kn5::Dummy>> markers = markers_on(doc.roads, *lap, layout);
        if (!markers) return err(layout_error(doc, layout, markers.error()));
        out.runs.push_back({std::move(layout), std::move(*lap), std::move(*markers)});
    }
    if (const std::vector<checks::Issue> range = checks::out_of_range(edited); !range.empty())
        return err(range.front().message);

    {
        std::vector<std::vector<float>> edges;
        edges.reserve(doc.roads.size());
        for (size_t r = 0; r < doc.roads.size(); ++r)
            edges.push_back(section::outer_edges(doc.roads[r], samples[r]));
        out.ground.heights = terrain::conform(out.ground, doc.roads, samples, edges);
    }

    out.id = track_id(doc.meta.name);
    out.dest = folder ? *folder / out.id : fs::path(out.id);
    const Result<Kind> dest_kind = folder ? kind_of(out.dest) : Kind::None;
    if (!dest_kind) return err(dest_kind.error());
    if (*dest_kind != Kind::None) {
        const Result<Kind> marker = *dest_kind == Kind::Folder ? kind_of(out.dest / kMarkerFile) : Kind::None;
        if (!marker) return err(marker.error());
        if (*marker != Kind::File) return err(in_the_way(*dest_kind, out.id, *folder));
    }

    out.ids = layout_ids(doc.layouts);
    if (out.several && folder)
        for (size_t i = 0; i < count; ++i) {
            // note: a layout folder is cleaned whole by the next export, so it
            // must never be a folder or file the user keeps there.
            const fs::path at = out.dest / out.ids[i];
            const Result<Kind> kind = kind_of(at);
            if (!kind) return err(kind.error());
            const Result<bool> ours = *kind == Kind::None ? Result<bool>(true) : layout_folder(at);
            if (!ours) return err(ours.error());
            if (!*ours)
                return err(
                    layout_error(doc, out.runs[i].layout,
                                 std::string(named(*kind)) + " named \"" + out.ids[i] +
                                     "\" already exists in " + out.dest.string() +
                                     " and wasn't created by vorbell. Rename the layout or move it away."));
        }
    return out;
}

// The models an export holds in memory at once.
struct HeldModels {
    std::mutex mutex;
    size_t now = 0, most = 0;
};
HeldModels& held_models() {
    static HeldModels h;
    return h;
}
// One model counted as held while this lives.
struct Holding {
    Holding() {
        HeldModels& h = held_models();
        std::lock_guard lock(h.mutex);
        h.most = std::max(h.most, ++h.now);
    }
    ~Holding() {
        HeldModels& h = held_models();
        std::lock_guard lock(h.mutex);
        --h.now;
    }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
};

// What is kept of one layout once its model and side files are made.
struct LayoutMade {
    std::optional<Error> error;  // of its model, else of its side files
    csp::MatUse uses;
    PlannedFile model;
    std::vector<PlannedFile> sides;
};

// Every file of an export in list order, each kept as soon as it is made,
// but the extension configuration, which waits for its path.
struct Made {
    std::vector<PlannedFile> files;
    SharedBytes ext_config;
};

// The files of the export `p`, each kept by `to` as soon as it is made;
// `pack` packs them for a zip. The use sets and the first error are those
// of making the models one after another (ground model, then each layout
// in order).
Result<Made> make_files(const Prepared& p, const Keep& to, bool pack) {
    const doc::Doc& doc = p.doc;
    const size_t count = p.runs.size();
    const bool several = p.several;
    {
        HeldModels& h = held_models();
        std::lock_guard lock(h.mutex);
        h.most = h.now;
    }
    auto build = [&](Builder b, std::vector<Piece> pieces, bool with_ground, std::string name) {
        Model m;
        m.name = std::move(name);
        if (with_ground) {
            auto g = ground_pieces(doc, p.ground);
            if (!g) return m.error.emplace(err(g.error())), m;
            for (Piece& piece : *g) pieces.push_back(std::move(piece));
        }
        if (Status s = b.add(std::move(pieces)); !s) return m.error.emplace(err(s.error())), m;
        std::tie(m.kn5, m.colors) = std::move(b).finish(m.uses);
        if (auto bad = kn5::non_finite(m.kn5)) return m.error.emplace(err(m.name + ": " + *bad)), m;
        return m;
    };
    // The model's file, made (packed for a zip) and kept.
    auto file_of = [&](const Model& m) -> Result<PlannedFile> {
        PlannedFile f{m.name, {}, {}, {}, {}};
        if (pack)
            std::tie(f.packed, f.bytes) = packed_model(m);
        else
            f.bytes = model_bytes(m);
        if (Status s = keep(to, f); !s) return err(s.error());
        return f;
    };

    // Who waits for whom: job i < count makes layout i's model and keeps its
    // file; its side files then need the shared ground model (with two or
    // more layouts), which the first job to ask for it builds while later
    // askers wait; job `count` keeps the ground model's file. So at most one
    // layout model per thread is held at once, besides the ground model.
    std::optional<Holding> ground_held;
    Model ground;
    std::once_flag ground_once;
    auto shared_ground = [&]() -> const Model& {
        std::call_once(ground_once, [&] {
            ground_held.emplace();
            ground = build(Builder(), {}, true, p.id + ".kn5");
        });
        return ground;
    };
    // The side files of layout j, whose model is `m`, kept in `out`; none
    // when the ground model failed (whose error comes first).
    auto side_files = [&](size_t j, const Model& m, std::vector<PlannedFile>& out) -> Status {
        std::vector<extras::PreviewMesh> preview;
        add_preview(preview, m.kn5, m.colors);
        if (several) {
            const Model& g = shared_ground();
            if (g.error) return {};
            add_preview(preview, g.kn5, g.colors);
        }
        Result<std::vector<File>> files =
            layout_files(doc, p.runs[j].layout, p.runs[j].lap, p.ground, preview, several ? p.ids[j] : "",
                         several ? "ui/" + p.ids[j] : "ui", several);
        if (!files) return err(files.error());
        out.reserve(files->size());
        for (File& f : *files) out.push_back({std::move(f.path), shared_of(f.bytes), {}, {}, {}});
        // note: for a zip, a layout's side files are packed side by side.
        if (pack)
            workers::for_each_in_background(out.size(), workers::count(out.size()), [&](size_t i, size_t) {
                out[i].packed = std::make_shared<const zip::Packed>(zip::pack(*out[i].bytes));
            });
        for (PlannedFile& f : out)
            if (Status s = keep(to, f); !s) return s;
        return {};
    };
    std::optional<Error> ground_error;
    PlannedFile ground_file;
    std::vector<LayoutMade> made(count);
    const size_t jobs = count + (several ? 1 : 0);
    workers::for_each(jobs, workers::count(jobs), [&](size_t j, size_t) {
        if (j == count) {
            const Model& g = shared_ground();
            if (g.error) return void(ground_error = g.error);
            Result<PlannedFile> f = file_of(g);
            if (!f) return void(ground_error = err(f.error()));
            ground_file = std::move(*f);
            return;
        }
        LayoutMade& out = made[j];
        const Holding held;
        Model m = build(Builder(p.runs[j].markers), layout_pieces(doc, j, p.runs[j]), !several,
                        several ? p.id + "_" + p.ids[j] + ".kn5" : p.id + ".kn5");
        if (m.error) return void(out.error = m.error);
        // note: the model's file is made side by side with the side files.
        std::optional<Result<PlannedFile>> file;
        std::optional<Status> sides;
        workers::for_each(2, 2, [&](size_t k, size_t) {
            if (k == 0)
                file.emplace(file_of(m));
            else
                sides.emplace(side_files(j, m, out.sides));
        });
        if (!*file) return void(out.error = err(file->error()));
        out.model = std::move(**file);
        if (!*sides) return void(out.error = err(sides->error()));
        out.uses = std::move(m.uses);
    });

    Made out;
    csp::MatUse uses;
    auto merge = [&](csp::MatUse& u) {
        uses.road.merge(u.road);
        uses.kerb.merge(u.kerb);
        uses.grass.merge(u.grass);
        uses.paint.merge(u.paint);
        uses.lamp_glass.merge(u.lamp_glass);
    };
    if (several) {
        if (ground_error) return *ground_error;
        merge(ground.uses);
        out.files.push_back(std::move(ground_file));
    }
    for (size_t i = 0; i < count; ++i) {
        LayoutMade& m = made[i];
        if (m.error) return *m.error;
        merge(m.uses);
        const std::string name = m.model.path;
        out.files.push_back(std::move(m.model));
        if (several)
            out.files.push_back(
                {"models_" + p.ids[i] + ".ini", bytes_of(model_ini({p.id + ".kn5", name})), {}, {}, {}});
        else
            out.files.push_back({"models.ini", bytes_of(model_ini({name})), {}, {}, {}});
        for (PlannedFile& f : m.sides) out.files.push_back(std::move(f));
    }
    out.ext_config = bytes_of(csp::ext_config(uses, csp::placed_lights(doc.props)));
    // note: the models and encoded textures of this export stay for the
    // next; those of earlier exports that this one did not use go. A zip
    // export leaves the files of folder exports as they are, since it does
    // not ask for them.
    if (!pack) model_cache().end_round();
    material::end_encoding_round();
    return out;
}

// The chain of folders that making `folder` creates, the outermost last.
std::vector<fs::path> missing_folders(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::path at = folder; !at.empty() && !fs::exists(fs::symlink_status(at, ec));
         at = at.parent_path()) {
        out.push_back(at);
        if (at == at.parent_path()) break;
    }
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
    ids.reserve(layouts.size());
    std::unordered_set<std::string> taken;
    // note: the next number worth trying after each id: every lower one was
    // taken when it was last tried, and ids are never given back, so the
    // search goes on from there and each id is passed over at most once.
    std::unordered_map<std::string, uint64_t> next;
    for (size_t i = 0; i < layouts.size(); ++i) {
        std::string id = doc::trim(layouts[i].name).empty() ? "layout_" + std::to_string(i + 1)
                                                            : track_id(layouts[i].name);
        if (reserved(id)) id += "_layout";
        if (taken.contains(id)) {
            uint64_t& n = next.try_emplace(id, 2).first->second;
            std::string numbered;
            for (;; ++n)
                if (numbered = id + "_" + std::to_string(n); !taken.contains(numbered)) break;
            ++n;
            id = std::move(numbered);
        }
        taken.insert(id);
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
    // note: the game lists a layout by its "ui_track.json", so the "ui"
    // folder goes first, in one step: a cleaning that is stopped never
    // leaves a layout listed whose files are gone.
    std::stable_partition(doomed.begin(), doomed.end(),
                          [](const auto& d) { return d.first.filename() == "ui"; });
    for (const auto& [p, k] : doomed) {
        if (Status s = k == Kind::Folder ? disk::remove_folder(p) : disk::remove_file(p); !s) return s;
    }
    // note: the extension folder is kept, but not what a killed export left in it.
    const Result<Kind> extension = kind_of(folder / "extension");
    if (extension && *extension == Kind::Folder) return disk::remove_leftovers(folder / "extension");
    return {};
}

namespace {

// Writes the files of the prepared export `p` through a staging folder in
// `folder` (which exists), so that a failure while they are made leaves
// the track folder as it was; the staging folder goes in every case.
Status write_track(const Prepared& p, const fs::path& folder) {
    const fs::path here = folder.empty() ? fs::path(".") : folder;
    // note: a killed export may have left the track folder half made beside
    // it, or its staging folder.
    if (Status s = disk::remove_leftovers(here); !s) return s;
    Result<std::unique_ptr<disk::Staging>> staging = disk::Staging::make(here);
    if (!staging) return err(staging.error());
    Result<Made> made = make_files(p, {staging->get(), nullptr, p.dest}, false);
    if (!made) return err(made.error());
    const Result<std::string_view> ext = ext_config_path(p.dest);
    if (!ext) return err(ext.error());
    made->files.push_back({std::string(*ext), std::move(made->ext_config), {}, {}, {}});

    // note: the game lists a layout by its "ui_track.json", so those are
    // written last, once every file a layout needs is in place.
    std::stable_partition(made->files.begin(), made->files.end(), [](const PlannedFile& f) {
        return !(f.path.starts_with("ui/") && fs::path(f.path).filename() == "ui_track.json");
    });

    const Result<Kind> dest = kind_of(p.dest);
    if (!dest) return err(dest.error());
    if (*dest != Kind::None && *dest != Kind::Folder) return err(in_the_way(*dest, p.id, here));
    // note: a missing track folder appears with the marker already inside, and
    // an existing marker is replaced in one step, so that the folder is never
    // without it.
    if (Status s = disk::write_file(folder, p.dest.filename() / kMarkerFile, {}); !s) return s;
    if (Status s = clear_generated(p.dest); !s) return s;
    for (const PlannedFile& f : made->files)
        if (Status s = f.bytes ? disk::write_file(p.dest, f.path, *f.bytes)
                               : disk::move_file(p.dest, f.path, f.staged);
            !s)
            return s;
    return {};
}

}  // namespace

Result<fs::path> export_track(const doc::Doc& doc, const terrain::Heightfield& base, const fs::path& folder) {
    Result<Prepared> prepared = prepare(doc, base, folder);
    if (!prepared) return err(prepared.error());
    // note: folders made for the export that stay empty after a failure go again.
    const std::vector<fs::path> created = folder.empty() ? std::vector<fs::path>() : missing_folders(folder);
    auto fail = [&](const Status& s) {
        for (const fs::path& f : created)
            if (disk::changing("rmdir", f) == 0) ::rmdir(f.c_str());
        return err(s.error());
    };
    if (!folder.empty())
        if (Status s = disk::make_folders(folder); !s) return fail(s);
    if (Status s = write_track(*prepared, folder); !s) return fail(s);
    return prepared->dest;
}

void forget_cached() {
    material::forget_encoded();
    model_cache().clear();
    packed_files().clear();
}

Result<fs::path> export_zip(const doc::Doc& doc, const terrain::Heightfield& base, const fs::path& target) {
    // note: the archive is made from the export's files as packing the
    // folder that the export would write into a fresh temporary folder
    // gives it: the marker file beside them and the entries in the order of
    // that folder's listing (each folder's names in byte order, depth first).
    // Their packed data waits in a spool beside the target until all are made.
    Result<Prepared> prepared = prepare(doc, base, std::nullopt);
    if (!prepared) return err(prepared.error());
    // note: a folder at the target is named before any file is made.
    const Result<Kind> at_target = kind_of(target);
    if (at_target && *at_target == Kind::Folder)
        return disk::failure("writing", target, disk::reason(target, EISDIR));
    Result<std::unique_ptr<zip::Spool>> spool = zip::Spool::make(target);
    if (!spool) return err(spool.error());
    Result<Made> made = make_files(*prepared, {nullptr, spool->get(), prepared->dest}, true);
    if (!made) return err(made.error());
    std::vector<PlannedFile>& files = made->files;
    files.push_back({std::string(kExtConfig), std::move(made->ext_config), {}, {}, {}});
    files.push_back({std::string(kMarkerFile), shared_of({}), {}, {}, {}});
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
    for (PlannedFile& f : files)
        entries.push_back({root + f.path, std::move(f.packed), std::move(f.bytes), f.spooled});
    packed_files().end_round();
    if (Status s = zip::write(entries, target, spool->get()); !s) return err(s.error());
    return target;
}

size_t models_held_at_most() {
    HeldModels& h = held_models();
    std::lock_guard lock(h.mutex);
    return h.most;
}

}  // namespace export_::track
