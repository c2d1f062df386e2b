// Zip writer: folder listing, per-file DEFLATE or store, the in-memory
// archive and its write through an exclusive temporary file.
#include "export/zip.hpp"

#include "export/bytes.hpp"
#include "export/disk.hpp"
#include "workers.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace export_::zip {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- names

// `s` with every ill-formed UTF-8 sequence replaced by U+FFFD, one per
// maximal subpart (the Unicode recommendation).
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        }
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        size_t k = 1;
        if (len > 0) {
            for (; k < len && i + k < n; ++k) {
                const unsigned char b = p[i + k];
                if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
            }
        }
        if (len > 0 && k == len) {
            out.append(s.substr(i, len));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += len > 0 ? k : 1;
    }
    return out;
}

// ---------------------------------------------------------------- listing

struct Entry {
    fs::path full;
    std::string name;  // relative, "/"-joined, valid UTF-8
};

struct Walk {
    std::string root;              // the real path of the folder
    std::set<std::string> walked;  // real paths of the folders walked so far
    std::vector<Entry> out;
};

bool inside(const std::string& real, const std::string& root) {
    if (real == root) return true;
    if (root == "/") return !real.empty() && real[0] == '/';
    return real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/';
}

Status walk(const fs::path& dir, const std::string& prefix, Walk& w) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().native());
    if (ec) return err(ec.message());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        const fs::path p = dir / n;
        const std::string name = prefix + utf8_lossy(n);
        const fs::file_status ls = fs::symlink_status(p, ec);
        if (!ec && fs::is_symlink(ls)) {
            // note: a link is followed only into the folder itself, and only
            // to a folder not walked yet, so no link leaks outside files or
            // loops; links that resolve nowhere are left out too.
            const fs::path real = fs::canonical(p, ec);
            if (ec || !inside(real.native(), w.root)) continue;
            const fs::file_status ts = fs::status(real, ec);
            if (ec) continue;
            if (fs::is_directory(ts)) {
                if (!w.walked.insert(real.native()).second) continue;
                if (Status s = walk(p, name + "/", w); !s) return s;
            } else {
                w.out.push_back({p, name});
            }
        } else if (!ec && fs::is_directory(ls)) {
            const fs::path real = fs::canonical(p, ec);
            if (!ec) w.walked.insert(real.native());
            if (Status s = walk(p, name + "/", w); !s) return s;
        } else {
            w.out.push_back({p, name});
        }
    }
    return {};
}

Result<std::vector<Entry>> list(const fs::path& folder) {
    Walk w;
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (ec) return err(ec.message());
    w.root = real.native();
    w.walked.insert(w.root);
    if (Status s = walk(folder, "", w); !s) return err(s.error());
    return std::move(w.out);
}

// ---------------------------------------------------------------- files

// A byte buffer reused from file to file that never zero-fills (every byte
// used is written first).
struct Scratch {
    std::unique_ptr<uint8_t[]> p;
    size_t cap = 0, len = 0;

    // Grows to at least `n` bytes keeping the first `len`.
    uint8_t* grow(size_t n) {
        if (n > cap) {
            std::unique_ptr<uint8_t[]> q(new uint8_t[n]);
            if (len) std::memcpy(q.get(), p.get(), len);
            p = std::move(q);
            cap = n;
        }
        return p.get();
    }
    std::span<const uint8_t> bytes() const { return {p.get(), len}; }
};

// The whole contents of a regular file, or the reason it could not be read
// (a FIFO or device is refused rather than read, so it can never block the
// export).
Status read_file(const fs::path& path, Scratch& out) {
    out.len = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return disk::failure_errno("reading", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = errno;
        const bool regular = S_ISREG(st.st_mode);
        ::close(fd);
        return regular ? disk::failure_errno("reading", path, e)
                       : disk::failure("reading", path, "not a regular file");
    }
    // note: one byte beyond the size stat gives, so that the end is seen
    // in the same pass; a file that grew meanwhile is read to its end.
    size_t& len = out.len;
    out.grow(std::max(st.st_size > 0 ? size_t(st.st_size) + 1 : 0, size_t(1) << 12));
    for (;;) {
        if (len == out.cap) out.grow(out.cap * 2);
        const ssize_t n = ::read(fd, out.p.get() + len, out.cap - len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return disk::failure_errno("reading", path, e);
        }
        if (n == 0) break;
        len += size_t(n);
    }
    ::close(fd);
    return {};
}

// 0, or the errno value of the failed write.
// How many temporary names a zip write tries before it gives up.
constexpr int kTempTries = 1000;

int write_all(int fd, std::span<const uint8_t> b) {
    while (!b.empty()) {
        const ssize_t n = ::write(fd, b.data(), b.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        b = b.subspan(size_t(n));
    }
    return 0;
}

// ---------------------------------------------------------------- compression

// Raw DEFLATE at level 6, one stream per thread reused for every block.
class Deflater {
public:
    Deflater() { ok_ = deflateInit2(&z_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The stream of in[from, to) into `out`: the up to 32 KiB before `from`
    // as its dictionary, ended on a byte boundary (an empty stored block)
    // or, when `last`, as the end of the stream. False when zlib fails.
    bool block(std::span<const uint8_t> in, size_t from, size_t to, bool last, std::vector<uint8_t>& out) {
        out.clear();
        if (!ok_ || deflateReset(&z_) != Z_OK) return false;
        const size_t dict = std::min(from, kWindow);
        if (dict > 0 && deflateSetDictionary(&z_, in.data() + from - dict, uInt(dict)) != Z_OK) return false;
        z_.next_in = const_cast<Bytef*>(in.data() + from);
        z_.avail_in = uInt(to - from);
        out.resize(deflateBound(&z_, uLong(to - from)) + 16);
        size_t made = 0;
        for (;;) {
            if (made == out.size()) out.resize(out.size() * 2);
            z_.next_out = out.data() + made;
            z_.avail_out = uInt(out.size() - made);
            const int r = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
            made = out.size() - z_.avail_out;
            if (r == Z_STREAM_ERROR) return false;
            // note: a flush is complete once it leaves output room unused.
            if (last ? r == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out > 0) break;
        }
        out.resize(made);
        return true;
    }

private:
    static constexpr size_t kWindow = size_t(1) << 15;
    z_stream z_{};
    bool ok_ = false;
};

// note: kept by each thread, so that a stream's buffers are made once per
// thread rather than once per block.
Deflater& thread_deflater() {
    thread_local Deflater d;
    return d;
}

constexpr uint16_t kVersion = 20;
constexpr uint16_t kUtf8 = 0x0800;
constexpr uint16_t kDate = 33;  // 1 January 1980
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

Error too_large() {
    return err("the track is too large for a zip file (over 4 GB)");
}

}  // namespace

Result<std::vector<fs::path>> files(const fs::path& folder) {
    auto entries = list(folder);
    if (!entries) return err(entries.error());
    std::vector<fs::path> out;
    out.reserve(entries->size());
    for (Entry& e : *entries) out.push_back(std::move(e.full));
    return out;
}

Packed pack(std::span<const uint8_t> contents) {
    Packed out;
    const size_t size = contents.size();
    if (size == 0) return out;
    const size_t blocks = (size + kBlock - 1) / kBlock;
    std::vector<std::vector<uint8_t>> streams(blocks);
    std::vector<uint32_t> sums(blocks);
    std::vector<char> ok(blocks, 0);
    workers::for_each(blocks, workers::count(blocks), [&](size_t k, size_t) {
        const size_t from = k * kBlock, to = std::min(size, from + kBlock);
        sums[k] = uint32_t(crc32_z(0, contents.data() + from, to - from));
        ok[k] = thread_deflater().block(contents, from, to, k + 1 == blocks, streams[k]);
    });
    uint32_t crc = sums[0];
    for (size_t k = 1; k < blocks; ++k)
        crc = uint32_t(crc32_combine(crc, sums[k], z_off_t(std::min(kBlock, size - k * kBlock))));
    out.crc = crc;
    size_t packed = 0;
    for (size_t k = 0; k < blocks; ++k) packed += streams[k].size();
    // note: a stream no smaller than the contents (or none) is stored instead.
    if (std::find(ok.begin(), ok.end(), 0) != ok.end() || packed >= size) return out;
    out.deflated = true;
    out.stream.reserve(packed);
    for (const std::vector<uint8_t>& b : streams) out.stream.insert(out.stream.end(), b.begin(), b.end());
    return out;
}

Status fits(size_t files) {
    if (files > kMaxFiles) return err("too many files to zip (" + std::to_string(files) + ")");
    return {};
}

Status Archive::add(std::string_view name, std::span<const uint8_t> contents, const Packed& packed) {
    if (name.size() > 0xFFFF) return err("a file name is too long for a zip file");
    const std::span<const uint8_t> data =
        packed.deflated ? std::span<const uint8_t>(packed.stream) : contents;
    const uint64_t offset = zip_.size();
    if (offset + 30 + name.size() + data.size() > kMax32) return too_large();
    const uint16_t method = packed.deflated ? 8 : 0;

    zip_.u32(0x04034B50);
    zip_.u16(kVersion);
    zip_.u16(kUtf8);
    zip_.u16(method);
    zip_.u16(0);
    zip_.u16(kDate);
    zip_.u32(packed.crc);
    zip_.u32(uint32_t(data.size()));
    zip_.u32(uint32_t(contents.size()));
    zip_.u16(uint16_t(name.size()));
    zip_.u16(0);
    zip_.raw(name);
    zip_.raw(data);

    dir_.u32(0x02014B50);
    dir_.u16(kVersion);
    dir_.u16(kVersion);
    dir_.u16(kUtf8);
    dir_.u16(method);
    dir_.u16(0);
    dir_.u16(kDate);
    dir_.u32(packed.crc);
    dir_.u32(uint32_t(data.size()));
    dir_.u32(uint32_t(contents.size()));
    dir_.u16(uint16_t(name.size()));
    dir_.u16(0);  // extra field
    dir_.u16(0);  // comment
    dir_.u16(0);  // disk
    dir_.u16(0);  // internal attributes
    dir_.u32(0);  // external attributes
    dir_.u32(uint32_t(offset));
    dir_.raw(name);
    ++entries_;
    return {};
}

Status Archive::write(const fs::path& target) {
    const uint64_t dir_at = zip_.size();
    if (dir_.size() > kMax32 || dir_at + dir_.size() + 22 > kMax32) return too_large();
    zip_.raw(dir_.out);
    zip_.u32(0x06054B50);
    zip_.u16(0);
    zip_.u16(0);
    zip_.u16(uint16_t(entries_));
    zip_.u16(uint16_t(entries_));
    zip_.u32(uint32_t(dir_.size()));
    zip_.u32(uint32_t(dir_at));
    zip_.u16(0);

    fs::path first = target;
    first.replace_extension("zip.tmp");
    // note: created exclusively and never through a link, so a user's file or
    // a planted link at that name is neither written nor removed. A name in
    // use (say, left by an export that was killed) is skipped for the next
    // free "{}-{n}", so it never stops later exports.
    fs::path tmp = first;
    int fd = -1;
    for (int n = 1; n <= kTempTries; ++n) {
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) break;
        tmp = first.string() + "-" + std::to_string(n);
    }
    if (fd < 0) return disk::failure_errno("writing", tmp, errno);
    int error = write_all(fd, zip_.out);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(tmp.c_str());
        return disk::failure_errno("writing", tmp, error);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return err(std::strerror(e));
    }
    return {};
}

Status zip_dir(const fs::path& folder, std::string_view root, const fs::path& target) {
    auto entries = list(folder);
    if (!entries) return err(entries.error());
    if (Status s = fits(entries->size()); !s) return s;

    Archive zip;
    Scratch file;
    const std::string base = utf8_lossy(root) + "/";
    for (const Entry& e : *entries) {
        const std::string name = base + e.name;
        if (name.size() > 0xFFFF) return err("a file name is too long for a zip file");
        if (Status read = read_file(e.full, file); !read) return err(read.error());
        if (Status s = zip.add(name, file.bytes(), pack(file.bytes())); !s) return s;
    }
    return zip.write(target);
}

}  // namespace export_::zip
