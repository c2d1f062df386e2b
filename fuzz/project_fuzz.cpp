// Feeds arbitrary project files to everything that opening and exporting a
// document does: the as-built copy, gameplay markers, track parts, markings,
// props, checks, crossings, racing line, the terrain job (conforming, ground
// layers, terrain mesh, trees), the drive world and the export into a
// temporary folder. Every file the export writes must read back with the
// independent readers of the tests; a file that exports but does not read
// back is a finding. The mutator writes hostile numbers into fields and
// repeats list elements, so the text keeps reading as a document.
#include "../tests/reference_tracks.hpp"
#include "../tests/track_reader.hpp"

#include "assets.hpp"
#include "bridge.hpp"
#include "checks.hpp"
#include "doc.hpp"
#include "dressing.hpp"
#include "drive/world.hpp"
#include "export/track.hpp"
#include "furniture.hpp"
#include "ground.hpp"
#include "image_codec.hpp"
#include "lap.hpp"
#include "material_kn5.hpp"
#include "props.hpp"
#include "racing.hpp"
#include "section.hpp"
#include "terrain.hpp"
#include "trees.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "project_fuzz: %s\n", what.c_str());
    std::abort();
}

std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> out(size_t(std::max<std::streamoff>(f.tellg(), 0)));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
    return out;
}

// Reads back every file of an exported track folder with the readers a
// test would use.
void read_back(const fs::path& folder) {
    size_t kn5 = 0, ai = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const fs::path& p = entry.path();
        const std::string name = fs::relative(p, folder).string();
        const std::vector<uint8_t> bytes = slurp(p);
        const std::string ext = p.extension().string();
        if (ext == ".kn5") {
            ++kn5;
            const reader::Kn5File f = reader::read_kn5(bytes);
            if (!f.error.empty()) finding(name + ": " + f.error);
        } else if (ext == ".ai") {
            ++ai;
            if (const std::string e = reader::check_ai(bytes); !e.empty()) finding(name + ": " + e);
        } else if (ext == ".ini") {
            const std::string text(bytes.begin(), bytes.end());
            if (const std::string e = reader::check_ini(text); !e.empty()) finding(name + ": " + e);
            // note: the game reads these numbers with atof, which takes "nan" and "inf".
            std::string lower = text;
            for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            if (lower.find("nan") != std::string::npos || lower.find("inf") != std::string::npos)
                finding(name + ": a number that is not finite");
        } else if (ext == ".png") {
            const auto img = codec::decode(bytes, codec::kMaxPixels);
            if (!img || img->width == 0 || img->height == 0) finding(name + ": does not decode");
        } else if (ext == ".json") {
            if (!nlohmann::json::accept(bytes.begin(), bytes.end())) finding(name + ": not JSON");
        }
    }
    if (kn5 == 0 || ai == 0) finding("an export without a KN5 model or an AI line");
}

// What the scene rebuild and the terrain job make of the as-built document.
void open(const doc::Doc& built, props::Library& library, const terrain::Heightfield& base) {
    const size_t layouts = std::max<size_t>(built.layouts.size(), 1);
    const auto samples = export_::track::sample_roads(built.roads);
    for (size_t i = 0; i < layouts; ++i) {
        const doc::Layout layout = built.layout(i);
        const auto lap = lap::lap(built, samples, layout);
        std::vector<export_::kn5::Dummy> markers;
        if (lap)
            if (auto m = export_::track::markers_on(built.roads, *lap, layout)) markers = std::move(*m);
        const auto parts = furniture::track_parts(built, i, markers);
        for (const doc::Road& r : built.roads)
            if (r.kind == doc::RoadKind::Main) {
                (void)dressing::markings(export_::track::visible_markings(markers, r.profile.paint));
                break;
            }
        if (lap) {
            std::vector<road::Sample> points = lap->samples;
            if (lap->closed && !points.empty()) points.pop_back();
            const racing::Line line = racing::line(points, lap->closed);
            if (line.points.size() != line.speeds.size()) finding("racing line and speeds differ in length");
        }
    }
    (void)props::scenery_meshes(library, built.props, built.images);
    (void)checks::run(built, library);
    (void)bridge::crossings(built.roads);

    // The terrain job.
    const terrain::Heightfield sculpted = terrain::with_sculpt(base, built.sculpt.get());
    terrain::Heightfield conformed = sculpted;
    conformed.heights = terrain::conform(sculpted, built.roads);
    const grid::GroundPaint weights = ground::weights(conformed, built.paint.get());
    (void)conformed.mesh(conformed.heights);
    (void)ground::ground_mat(conformed, weights, built.ground);
    const auto forest = trees::forest(conformed, built.roads, built.trees, built.tree_density.get(),
                                      props::footprints(library, built.props));
    (void)trees::tile_meshes(forest);
    (void)drive::world::DriveWorld::build(built, 0, conformed);
}

// The export into a fresh folder of its own, read back and removed.
void export_and_read_back(const doc::Doc& d, const terrain::Heightfield& base) {
    static uint64_t runs = 0;
    const fs::path root = fs::temp_directory_path() / ("vorbell-project-fuzz-" + std::to_string(::getpid()) +
                                                       "-" + std::to_string(runs++));
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root, ec);
    if (ec) return;
    const auto folder = export_::track::export_track(d, base, root);
    if (folder) read_back(*folder);
    fs::remove_all(root, ec);
}

}  // namespace

namespace {

// The editor's flat start: 2000 m square, here with fewer nodes.
const terrain::Heightfield& base() {
    static const terrain::Heightfield hf = terrain::Heightfield::flat({-1000, -1000}, 65, 65, 2000.0f / 64);
    return hf;
}

props::Library& library() {
    static props::Library lib;
    return lib;
}

void run(const doc::Doc& d) {
    const doc::Doc built = d.built();
    open(built, library(), base());
    export_and_read_back(d, base());
}

}  // namespace

// note: the reference tracks and every built-in texture first, so that the
// process-wide caches (textures, their DDS encodings, tree impostors, prop
// models) are filled before any input is timed; a texture's first encoding
// costs seconds in this build.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::vector<material::Mat> mats;
    for (const assets::Asset& a : assets::ASSETS) mats.push_back(material::Mat::asset(a.key));
    std::vector<const material::Mat*> ptrs;
    for (const material::Mat& m : mats) ptrs.push_back(&m);
    material::TexturePool pool;
    pool.prepare(ptrs);
    for (size_t i = 0; i < mats.size(); ++i)
        (void)material::kn5_material(assets::ASSETS[i].key, mats[i], pool);
    // note: every reference track but the grand prix, which alone takes half
    // a minute here; the others cover what a mutated seed can ask for.
    for (const reference::Track& t : reference::kTracks)
        if (std::string_view(t.file) != "grand_prix.vorbell") run(t.build());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto d = doc::deserialize(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!d.ok()) return 0;
    // note: as opening a file does, damaged grids are refused.
    if ((d->sculpt && !d->sculpt->valid()) || (d->paint && !d->paint->valid()) ||
        (d->tree_density && !d->tree_density->valid()))
        return 0;
    run(*d);
    return 0;
}

// ---------------------------------------------------------------- mutator

namespace {

// Numbers that have broken readers and builders before: not numbers,
// infinities, the float range's ends, 2^64 - 1, negative counts and zero.
constexpr std::string_view kHostile[] = {
    "NaN",        "inf", "-inf",        "1e38", "-1e38", "3.4028235e38", "1e-45",   "18446744073709551615",
    "4294967295", "-1",  "-2147483648", "0",    "-0.0",  "1000000000.0", "65000.0", "1e30"};

bool number_char(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
}

// A hostile number in place of a random number of the text.
bool swap_number(std::string& s, std::mt19937& rng) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < s.size(); ++i)
        if ((s[i] >= '0' && s[i] <= '9') && (i == 0 || !number_char(s[i - 1]))) starts.push_back(i);
    if (starts.empty()) return false;
    size_t at = starts[rng() % starts.size()];
    if (at > 0 && s[at - 1] == '-') --at;
    size_t end = at + 1;
    while (end < s.size() && number_char(s[end])) ++end;
    s.replace(at, end - at, kHostile[rng() % std::size(kHostile)]);
    return true;
}

// Repeats one element of a list: a bracketed record followed by a comma.
bool repeat_element(std::string& s, std::mt19937& rng) {
    std::vector<size_t> opens;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '(' || s[i] == '"') opens.push_back(i);
    for (int tries = 0; tries < 8 && !opens.empty(); ++tries) {
        const size_t at = opens[rng() % opens.size()];
        size_t end = at + 1;
        if (s[at] == '"') {
            while (end < s.size() && s[end] != '"') end += s[end] == '\\' ? 2 : 1;
            ++end;
        } else {
            int depth = 1;
            for (; end < s.size() && depth > 0; ++end) {
                if (s[end] == '(') ++depth;
                if (s[end] == ')') --depth;
            }
        }
        if (end >= s.size() || s[end] != ',') continue;
        const std::string element = s.substr(at, end + 1 - at);
        s.insert(end + 1, element);
        return true;
    }
    return false;
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    std::mt19937 rng(seed);
    const unsigned pick = rng() % 8;
    if (pick < 5) {
        std::string s(reinterpret_cast<const char*>(data), size);
        const bool changed = pick < 3 ? swap_number(s, rng) : repeat_element(s, rng);
        if (changed && s.size() <= max_size) {
            std::memcpy(data, s.data(), s.size());
            return s.size();
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}
