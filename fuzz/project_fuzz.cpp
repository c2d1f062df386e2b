// Feeds arbitrary project files to the editor itself, headless (an ImGui
// context without any backend, as the application tests run it): the file
// is opened through the editor's own open command, so reading, the scene
// rebuild with its caches, the checks and the panels all see it; the terrain
// job shapes the ground; the test drive starts (its drive world and car) and
// drives two frames; and the export command writes into a temporary folder.
// Every file the export writes must read back with the independent readers
// of the tests; a file that exports but does not read back is a finding. The
// mutator writes hostile numbers into fields and repeats list elements, so
// the text keeps reading as a document.
#include "../tests/app_harness.hpp"
#include "../tests/reference_tracks.hpp"
#include "../tests/track_reader.hpp"

#include "assets.hpp"
#include "doc.hpp"
#include "image_codec.hpp"
#include "material_kn5.hpp"
#include "terrain.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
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

// The first number of an .ini text that is not finite as the game reads it
// (a float): a value piece (after "=", between commas and blanks) that reads
// whole as a number. Names and file names in values are no numbers, even
// when they begin with "inf" or "nan". Empty when there is none.
std::string non_finite_number(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        const size_t eq = line.find('=');
        if (eq == line.npos || line.starts_with(";")) continue;
        std::string_view value = line.substr(eq + 1);
        while (!value.empty()) {
            const size_t cut = std::min(value.find_first_of(", \t\r"), value.size());
            const std::string piece(value.substr(0, cut));
            value.remove_prefix(std::min(cut + 1, value.size()));
            if (piece.empty()) continue;
            char* stop = nullptr;
            const float v = std::strtof(piece.c_str(), &stop);
            if (stop == piece.c_str() + piece.size() && !std::isfinite(v)) return std::string(line);
        }
    }
    return {};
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
            if (const std::string line = non_finite_number(text); !line.empty())
                finding(name + ": a number that is not finite: " + line);
        } else if (ext == ".png") {
            const auto img = codec::decode(bytes, codec::kMaxPixels);
            if (!img || img->width == 0 || img->height == 0) finding(name + ": does not decode");
        } else if (ext == ".json") {
            if (!nlohmann::json::accept(bytes.begin(), bytes.end())) finding(name + ": not JSON");
        }
    }
    if (kn5 == 0 || ai == 0) finding("an export without a KN5 model or an AI line");
}

// The editor's flat start: 2000 m square, here with fewer nodes.
terrain::Heightfield small_flat() {
    return terrain::Heightfield::flat({-1000, -1000}, 65, 65, 2000.0f / 64);
}

// This process's folder for an input's files.
fs::path scratch() {
    return fs::temp_directory_path() / ("vorbell-project-fuzz-" + std::to_string(::getpid()));
}

// One project file through a fresh editor, as a user opens, looks at,
// drives and exports it.
void run(const fs::path& file) {
    harness::Harness h;
    app::App& a = *h.app;
    a.open_path(file);
    if (!a.path) return;  // refused: the editor says why and keeps its document
    // note: no network here: every terrain source, a real place too, loads
    // as the small flat square, as the load job's reload installs it.
    a.set_terrain(small_flat());
    a.loaded = a.doc.terrain;

    // The panels draw the document; the terrain job shapes the ground.
    h.frame();
    h.jobs->run_all();
    h.frame();

    // The test drive: the drive world and the car, then two frames of it.
    a.start_drive();
    h.jobs->run_all();
    h.frame();
    h.frame();
    a.test_drive.reset();
    a.audio.reset();

    // The export command into a fresh folder, read back and removed.
    const fs::path out = scratch() / "export";
    std::error_code ec;
    fs::create_directories(out, ec);
    h.dialogs->answers = {out};
    a.export_(false);
    h.jobs->run_all();
    a.update_export();
    // note: a refusal (a check error, a failed export) leaves its message.
    if (a.export_rx || a.export_error) return;
    read_back(out);
}

void run_text(std::string_view text) {
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    fs::create_directories(scratch(), ec);
    const fs::path file = scratch() / "input.vorbell";
    std::ofstream(file, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    run(file);
    fs::remove_all(scratch(), ec);
}

}  // namespace

// note: the reference tracks and every built-in texture first, so that the
// process-wide caches (textures, their DDS encodings, tree impostors) are
// filled before any input is timed; a texture's first encoding costs seconds
// in this build.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // note: no sound: an audio driver that does not exist makes the test
    // drive start without it, as on a machine without sound.
    ::setenv("SDL_AUDIODRIVER", "vorbell-fuzz-none", 1);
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
        if (std::string_view(t.file) != "grand_prix.vorbell") {
            const auto text = doc::serialize(t.build());
            if (text) run_text(*text);
        }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run_text(std::string_view(reinterpret_cast<const char*>(data), size));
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
