#include "export/zip.hpp"

#include "export/bytes.hpp"
#include "export/disk.hpp"
#include "inflate_raw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;
using export_::bytes::read_u16;
using export_::bytes::read_u32;

std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}
void put(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A fresh folder with "in/" to pack and room for archives beside it.
struct ZipTest : ::testing::Test {
    fs::path dir, in;
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vorbell-zip-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        in = dir / "in";
        fs::create_directory(in);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<uint8_t> pack(const char* root = "root") {
        const Status s = export_::zip::zip_dir(in, root, dir / "out.zip");
        EXPECT_TRUE(s) << (s ? "" : s.error());
        return slurp(dir / "out.zip");
    }
};

struct Central {
    std::string name;
    uint16_t method;
    uint32_t crc, packed, size, offset;
};
// The central directory, checked against the end record and local headers.
std::vector<Central> entries(const std::vector<uint8_t>& z) {
    std::vector<Central> out;
    if (z.size() < 22) return out;
    const size_t end = z.size() - 22;
    EXPECT_EQ(read_u32(z, end), 0x06054B50u);
    const uint16_t n = read_u16(z, end + 10);
    EXPECT_EQ(read_u16(z, end + 8), n);
    size_t at = read_u32(z, end + 16);
    EXPECT_EQ(at + read_u32(z, end + 12), end);
    for (uint16_t i = 0; i < n; ++i) {
        EXPECT_EQ(read_u32(z, at), 0x02014B50u);
        EXPECT_EQ(read_u16(z, at + 8), 0x0800);
        EXPECT_EQ(read_u16(z, at + 14), 33);
        Central c;
        c.method = read_u16(z, at + 10);
        c.crc = read_u32(z, at + 16);
        c.packed = read_u32(z, at + 20);
        c.size = read_u32(z, at + 24);
        const uint16_t len = read_u16(z, at + 28);
        c.offset = read_u32(z, at + 42);
        c.name.assign(z.begin() + at + 46, z.begin() + at + 46 + len);
        EXPECT_EQ(read_u32(z, c.offset), 0x04034B50u);
        EXPECT_EQ(read_u16(z, c.offset + 8), c.method);
        EXPECT_EQ(read_u32(z, c.offset + 18), c.packed);
        at += 46 + len;
        out.push_back(c);
    }
    return out;
}

// Bytes like a model's: runs of vertices, floats that change slowly.
std::string model_like(size_t n) {
    std::string s(n, 0);
    std::mt19937 rng(11);
    for (size_t i = 0; i + 4 <= n; i += 4) {
        const float f = float(i % 44) * 0.25f + float(i / 4400) + float(rng() % 8) * 0.001f;
        std::memcpy(&s[i], &f, 4);
    }
    return s;
}

using testing_inflate::inflate_raw;

TEST(ZipPack, BlocksJoinIntoOneStreamOfTheSameBytes) {
    const size_t b = export_::zip::kBlock;
    struct Case {
        const char* name;
        size_t size;
    };
    const Case kCases[] = {{"a few bytes", 100},
                           {"one block less a byte", b - 1},
                           {"exactly one block", b},
                           {"one block and a byte", b + 1},
                           {"three blocks exactly", 3 * b},
                           {"five and a half blocks", 5 * b + b / 2}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string text = model_like(c.size);
        const std::span<const uint8_t> contents(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        const export_::zip::Packed p = export_::zip::pack(contents);
        ASSERT_TRUE(p.deflated);
        EXPECT_EQ(p.crc, uint32_t(crc32_z(0, contents.data(), contents.size())));
        EXPECT_EQ(inflate_raw(p.stream, c.size), std::vector<uint8_t>(contents.begin(), contents.end()));
        EXPECT_EQ(export_::zip::pack(contents), p) << "the same stream every time";
        const auto read = [&](size_t from, size_t to, uint8_t* out) {
            std::memcpy(out, contents.data() + from, to - from);
        };
        EXPECT_EQ(export_::zip::pack(c.size, read), p) << "read block by block, the same stream";
        if (c.size <= b) {
            // One block: the plain one-pass stream of libdeflate at level 6.
            libdeflate_compressor* z = libdeflate_alloc_compressor(6);
            ASSERT_NE(z, nullptr);
            std::vector<uint8_t> plain(libdeflate_deflate_compress_bound(z, c.size));
            plain.resize(libdeflate_deflate_compress(z, contents.data(), c.size, plain.data(), plain.size()));
            libdeflate_free_compressor(z);
            EXPECT_EQ(std::vector<uint8_t>(p.stream.begin(), p.stream.end()), plain);
        }
    }
    EXPECT_EQ(export_::zip::pack({}), export_::zip::Packed{}) << "empty: stored, CRC 0";
}

TEST_F(ZipTest, EmptyFolderIsTheEndRecordAlone) {
    const auto z = pack();
    ASSERT_EQ(z.size(), 22u);
    EXPECT_EQ(read_u32(z, 0), 0x06054B50u);
    for (size_t at = 4; at < 22; ++at) EXPECT_EQ(z[at], 0) << at;
}

TEST_F(ZipTest, EntriesInByteOrderDepthFirstStoredOrDeflated) {
    put(in / "b.txt", std::string(5000, 'b'));
    put(in / "A.txt", "A");
    put(in / "a" / "z.bin", "");
    put(in / "a" / ".x", "dot");
    std::string noise(4000, 0);
    std::mt19937 rng(7);
    for (char& c : noise) c = char(rng());
    put(in / "a" / "noise", noise);

    const auto z = pack("mytrack");
    const auto e = entries(z);
    ASSERT_EQ(e.size(), 5u);
    const char* names[] = {"mytrack/A.txt", "mytrack/a/.x", "mytrack/a/noise", "mytrack/a/z.bin",
                           "mytrack/b.txt"};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(e[i].name, names[i]);
    EXPECT_EQ(e[0].offset, 0u);
    EXPECT_EQ(e[2].method, 0);  // incompressible: stored
    EXPECT_EQ(e[2].packed, 4000u);
    EXPECT_EQ(e[3].method, 0);  // empty: stored, CRC 0
    EXPECT_EQ(e[3].crc, 0u);
    EXPECT_EQ(e[3].size, 0u);
    EXPECT_EQ(e[4].method, 8);
    EXPECT_LT(e[4].packed, 100u);
    EXPECT_EQ(e[4].size, 5000u);
    EXPECT_EQ(e[0].crc, 0xD3D99E8Bu);  // CRC-32 of "A"

    auto files = export_::zip::files(in);
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 5u);
    EXPECT_EQ((*files)[1], in / "a" / ".x");

    EXPECT_EQ(pack("mytrack"), z);  // byte-identical again
}

TEST_F(ZipTest, IndependentReadersAcceptTheArchive) {
    put(in / "models.ini", "[MODEL_0]\r\nFILE=t.kn5\r\n");
    // An incompressible file just before a compressible one: the second must
    // not inherit anything of the first's cut-short stream.
    std::string noise(200000, 0);
    std::mt19937 rng(3);
    for (char& c : noise) c = char(rng());
    put(in / "ai" / "a_noise.bin", noise);
    put(in / "ai" / "fast_lane.ai", std::string(20000, 'x') + "end");
    put(in / ".vorbell-export", "");
    put(in / "ü.txt", "unicode");
    // Files of several deflate blocks: a compressible one, and noise that is
    // stored, which makes the archive larger than what the writer hands to
    // the system at a time.
    put(in / "track.kn5", model_like(5 * export_::zip::kBlock / 2));
    noise.resize(5 * export_::zip::kBlock);
    for (char& c : noise) c = char(rng());
    put(in / "z_noise.bin", noise);
    const auto z = pack("t");
    const auto e = entries(z);
    ASSERT_EQ(e.size(), 7u);
    EXPECT_EQ(e[4].name, "t/track.kn5");
    EXPECT_EQ(e[4].method, 8);
    EXPECT_EQ(e[5].name, "t/z_noise.bin");
    EXPECT_EQ(e[5].method, 0);
    const std::string zip = (dir / "out.zip").string();

    if (std::system("command -v unzip >/dev/null") == 0) {
        EXPECT_EQ(std::system(("unzip -tqq '" + zip + "' >/dev/null").c_str()), 0);
    }
    if (std::system("command -v 7z >/dev/null") == 0) {
        EXPECT_EQ(std::system(("7z t '" + zip + "' >/dev/null").c_str()), 0);
    }
    if (std::system("/usr/bin/python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    // Python's zipfile extracts it; the contents must equal the folder's.
    const fs::path out = dir / "py";
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
        "assert z.testzip() is None; z.extractall(sys.argv[2])\" '" +
        zip + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (const char* rel : {"models.ini", "ai/a_noise.bin", "ai/fast_lane.ai", ".vorbell-export", "ü.txt",
                            "track.kn5", "z_noise.bin"})
        EXPECT_EQ(slurp(out / "t" / rel), slurp(in / rel)) << rel;
}

TEST_F(ZipTest, InvalidUtf8NamesGetReplacementCharacters) {
    put(in / std::string("a\xff\xe2\x82.txt"), "x");
    const auto e = entries(pack());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].name, "root/a\xEF\xBF\xBD\xEF\xBF\xBD.txt");
}

TEST_F(ZipTest, LinksStayInsideTheFolderAndCyclesEnd) {
    put(in / "a" / "f.txt", "f");
    put(dir / "secret", "outside");
    fs::create_directory_symlink("..", in / "a" / "up");   // cycle to the folder itself
    fs::create_directory_symlink(".", in / "a" / "self");  // cycle to its own folder
    fs::create_directory_symlink(dir, in / "out_dir");     // leads outside
    fs::create_symlink(dir / "secret", in / "leak");       // leads outside
    fs::create_symlink("a/f.txt", in / "same");            // a file inside
    fs::create_symlink("missing", in / "dangling");        // leads nowhere
    fs::create_directory_symlink("a", in / "b");           // folder inside, already walked
    fs::create_directory(in / "c");
    put(in / "c" / "g.txt", "g");
    fs::create_directory_symlink("../c", in / "a" / "to_c");  // folder inside, not walked yet

    auto files = export_::zip::files(in);
    ASSERT_TRUE(files) << files.error();
    std::vector<std::string> rel;
    for (const auto& p : *files) rel.push_back(p.lexically_relative(in).string());
    const std::vector<std::string> expect = {"a/f.txt", "a/to_c/g.txt", "c/g.txt", "same"};
    EXPECT_EQ(rel, expect);
}

TEST_F(ZipTest, TemporaryFileIsExclusiveNeverInTheWayAndNeverLeftBehind) {
    put(in / "f.txt", "f");
    // A file at the temporary name (a user's, or one a killed export left) is
    // neither overwritten nor removed, and does not stop the export: the next
    // free name is taken.
    put(dir / "out.zip.tmp", "mine");
    put(dir / "out.zip.tmp-1", "mine too");
    Status s = export_::zip::zip_dir(in, "r", dir / "out");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(slurp(dir / "out.zip.tmp"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    EXPECT_EQ(slurp(dir / "out.zip.tmp-1").size(), 8u);
    EXPECT_FALSE(fs::exists(dir / "out.zip.tmp-2"));
    EXPECT_EQ(entries(slurp(dir / "out")).size(), 1u);
    fs::remove(dir / "out");
    fs::remove(dir / "out.zip.tmp-1");

    // A link there is not written through.
    fs::remove(dir / "out.zip.tmp");
    put(dir / "victim", "v");
    fs::create_symlink(dir / "victim", dir / "out.zip.tmp");
    ASSERT_TRUE(export_::zip::zip_dir(in, "r", dir / "out"));
    EXPECT_EQ(slurp(dir / "victim"), (std::vector<uint8_t>{'v'}));
    EXPECT_TRUE(fs::is_symlink(dir / "out.zip.tmp"));
    fs::remove(dir / "out.zip.tmp");
    fs::remove(dir / "out");

    // A failed rename (the target is a folder with files) removes the temporary file.
    put(dir / "busy.zip" / "x", "x");
    s = export_::zip::zip_dir(in, "r", dir / "busy.zip");
    ASSERT_FALSE(s);
    EXPECT_FALSE(fs::exists(dir / "busy.zip.tmp"));

    // Without an extension the archive goes through out.zip.tmp and lands at out.
    ASSERT_TRUE(export_::zip::zip_dir(in, "r", dir / "out"));
    EXPECT_EQ(entries(slurp(dir / "out")).size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "out.zip.tmp"));
}

TEST_F(ZipTest, UnreadableEntriesFailBeforeAnythingIsWritten) {
    put(in / "a.txt", "a");
    ASSERT_EQ(::mkfifo((in / "pipe").c_str(), 0600), 0);
    const Status s = export_::zip::zip_dir(in, "r", dir / "out.zip");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "reading " + (in / "pipe").string() + ": not a regular file");
    EXPECT_FALSE(fs::exists(dir / "out.zip"));
    EXPECT_FALSE(fs::exists(dir / "out.zip.tmp"));

    auto missing = export_::zip::files(dir / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST_F(ZipTest, AtMost65534Files) {
    for (int i = 0; i < 65534; ++i) std::ofstream(in / std::to_string(i));
    ASSERT_TRUE(export_::zip::zip_dir(in, "r", dir / "ok.zip"));
    EXPECT_EQ(read_u16(slurp(dir / "ok.zip"), fs::file_size(dir / "ok.zip") - 22 + 10), 65534);
    std::ofstream(in / "one more");
    const Status s = export_::zip::zip_dir(in, "r", dir / "no.zip");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "too many files to zip (65535)");
    EXPECT_FALSE(fs::exists(dir / "no.zip"));
    EXPECT_FALSE(fs::exists(dir / "no.zip.tmp"));
}

// The changes a write makes, and one kind of change that the system
// refuses (with `refuse_with`), while a `Hooked` lives.
struct Changes {
    std::vector<std::string> seen;  // "{what} {file name}"
    std::string refuse;
    int refuse_with = 0;
};
Changes* changes = nullptr;
int note_change(std::string_view what, const fs::path& path) {
    if (!changes) return 0;
    if (what == changes->refuse) return changes->refuse_with;
    changes->seen.push_back(std::string(what) + " " + path.filename().string());
    return 0;
}
struct Hooked {
    explicit Hooked(Changes& c) {
        changes = &c;
        export_::disk::set_change_hook(note_change);
    }
    ~Hooked() {
        export_::disk::set_change_hook(nullptr);
        changes = nullptr;
    }
    Hooked(const Hooked&) = delete;
    Hooked& operator=(const Hooked&) = delete;
};

// Every name directly in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const fs::path& p : fs::directory_iterator(folder)) out.push_back(p.filename());
    std::sort(out.begin(), out.end());
    return out;
}

// The archive is written unnamed and linked into place, or, where the file
// system has no unnamed files or one cannot be linked, through a named
// temporary file; over a target or where none is. The bytes are the same
// every way, and nothing is left beside the target.
TEST_F(ZipTest, EveryWayOfWritingGivesTheSameBytes) {
    std::mt19937 random(5);
    std::string big(size_t(2) << 20, ' ');  // more than one write's worth
    for (char& ch : big) ch = char('a' + random() % 4);
    put(in / "big.bin", big);
    put(in / "a" / "f.txt", "f");
    const std::vector<uint8_t> expect = pack();
    fs::remove(dir / "out.zip");
    struct Case {
        const char* name;
        std::string refuse;
        int refuse_with;
        bool named;  // a named temporary file is made
    };
    const Case kCases[] = {
        {"unnamed", "", 0, false},
        {"no unnamed files", "open unnamed", EOPNOTSUPP, true},
        {"the unnamed file cannot be linked", "link", ENOENT, true},
    };
    for (const Case& c : kCases)
        for (const bool over : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (over ? ", over a target" : ", no target"));
            if (over) put(dir / "out.zip", "old");
            Changes seen{{}, c.refuse, c.refuse_with};
            Status s;
            {
                const Hooked hooked(seen);
                s = export_::zip::zip_dir(in, "root", dir / "out.zip");
            }
            ASSERT_TRUE(s) << s.error();
            EXPECT_EQ(slurp(dir / "out.zip"), expect);
            EXPECT_EQ(names_in(dir), (std::vector<std::string>{"in", "out.zip"}));
            const bool opened =
                std::find(seen.seen.begin(), seen.seen.end(), "open out.zip.tmp") != seen.seen.end();
            EXPECT_EQ(opened, c.named);
            if (!c.named) {
                const std::string linked = over ? "link out.zip.tmp" : "link out.zip";
                EXPECT_NE(std::find(seen.seen.begin(), seen.seen.end(), linked), seen.seen.end());
            }
            fs::remove(dir / "out.zip");
        }
}

// What writes to the same target left when they were stopped (a partial or
// whole archive, an empty file) is removed by the next write; a user's
// file at such a name, a link, a file linked elsewhere, a folder, another
// user's file and the temporary files of other targets stay as they are.
TEST_F(ZipTest, LeftoversOfStoppedWritesGoAndNothingElse) {
    put(in / "f.txt", "f");
    const std::vector<uint8_t> archive = pack();
    const std::string whole(archive.begin(), archive.end());
    fs::remove(dir / "out.zip");
    put(dir / "elsewhere.zip", whole);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool removed;
    };
    const Case kCases[] = {
        {"out.zip.tmp", [&](const fs::path& p) { put(p, whole); }, true},
        {"out.zip.tmp-1", [&](const fs::path& p) { put(p, whole.substr(0, 100)); }, true},
        {"out.zip.tmp-2", [&](const fs::path& p) { put(p, ""); }, true},
        {"out.zip.tmp-3", [&](const fs::path& p) { put(p, "PK"); }, true},
        {"out.zip.tmp-12", [&](const fs::path& p) { put(p, "PK\x05\x06"); }, true},
        {"out.zip.tmp-4", [&](const fs::path& p) { put(p, "mine"); }, false},
        {"out.zip.tmp-5", [&](const fs::path& p) { fs::create_symlink(dir / "elsewhere.zip", p); }, false},
        {"out.zip.tmp-6", [&](const fs::path& p) { fs::create_hard_link(dir / "elsewhere.zip", p); }, false},
        {"out.zip.tmp-7", [&](const fs::path& p) { put(p / "x.zip", whole); }, false},
        {"out.zip.tmp-8",
         [&](const fs::path& p) {
             put(p, whole);
             if (::chown(p.c_str(), 65534, 65534) != 0) fs::remove(p);  // only root gives a file away
         },
         false},
        {"out.zip.tmp-x", [&](const fs::path& p) { put(p, whole); }, false},
        {"out.zip.tmp-", [&](const fs::path& p) { put(p, whole); }, false},
        {"out.zip.tmpx", [&](const fs::path& p) { put(p, whole); }, false},
        {"other.zip.tmp", [&](const fs::path& p) { put(p, whole); }, false},
    };
    auto state = [&](const fs::path& p) {
        const fs::file_status st = fs::symlink_status(p);
        if (fs::is_symlink(st)) return "link " + fs::read_symlink(p).string();
        if (fs::is_directory(st)) return std::string("folder");
        const auto b = slurp(p);
        return "file " + std::string(b.begin(), b.end());
    };
    std::map<std::string, std::string> before;
    for (const Case& c : kCases) {
        c.make(dir / c.name);
        before[c.name] = state(dir / c.name);
    }
    const Status s = export_::zip::zip_dir(in, "root", dir / "out.zip");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(slurp(dir / "out.zip"), archive);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.removed) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / c.name)));
        } else if (fs::exists(fs::symlink_status(dir / c.name))) {
            EXPECT_EQ(state(dir / c.name), before[c.name]);
        } else {
            EXPECT_STREQ(c.name, "out.zip.tmp-8") << "kept";
        }
    }
    EXPECT_EQ(slurp(dir / "elsewhere.zip"), archive);
}

}  // namespace
