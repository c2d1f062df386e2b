// Zip writer: folder listing, per-file DEFLATE or store, the in-memory
// archive and its write through an exclusive temporary file.
#include "export/zip.hpp"

#include "export/bytes.hpp"
#include "export/disk.hpp"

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
// used is written first): `room` keeps no old bytes, `grow` keeps `len`.
struct Scratch {
    std::unique_ptr<uint8_t[]> p;
    size_t cap = 0, len = 0;

    uint8_t* room(size_t n) {
        if (n > cap) {
            p.reset(new uint8_t[n]);
            cap = n;
        }
        return p.get();
    }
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

uint32_t crc(std::span<const uint8_t> b) {
    return uint32_t(crc32_z(0, b.data(), b.size()));
}

// Raw DEFLATE at level 6, one stream reused for every file.
class Deflater {
public:
    Deflater() { ok_ = deflateInit2(&z_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses `in` into `out` when that gives fewer bytes than `in`;
    // false (and `out` unspecified) when it does not or cannot.
    bool shrink(std::span<const uint8_t> in, Scratch& out) {
        if (!ok_ || in.empty() || deflateReset(&z_) != Z_OK) return false;
        // note: output room of one byte less than the input: a stream that
        // does not fit is no smaller, so it is stored without finishing.
        out.len = 0;
        // note: a stream cut short keeps its input pointers; never reuse them.
        z_.next_in = nullptr;
        z_.avail_in = 0;
        const size_t cap = in.size() - 1;
        if (cap == 0) return false;
        uint8_t* const dst = out.room(cap);
        constexpr size_t kChunk = size_t(1) << 30;
        size_t fed = 0, made = 0;
        for (;;) {
            if (z_.avail_in == 0 && fed < in.size()) {
                const size_t c = std::min(kChunk, in.size() - fed);
                z_.next_in = const_cast<Bytef*>(in.data() + fed);
                z_.avail_in = uInt(c);
                fed += c;
            }
            const size_t room = std::min(kChunk, cap - made);
            z_.next_out = dst + made;
            z_.avail_out = uInt(room);
            const int r = deflate(&z_, fed == in.size() ? Z_FINISH : Z_NO_FLUSH);
            made += room - z_.avail_out;
            if (r == Z_STREAM_END) break;
            if (r != Z_OK && r != Z_BUF_ERROR) return false;
            if (made == cap) return false;
        }
        out.len = made;
        return made < in.size();
    }

private:
    z_stream z_{};
    bool ok_ = false;
};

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

Status zip_dir(const fs::path& folder, std::string_view root, const fs::path& target) {
    auto entries = list(folder);
    if (!entries) return err(entries.error());
    if (entries->size() > kMaxFiles)
        return err("too many files to zip (" + std::to_string(entries->size()) + ")");

    bytes::Writer zip, dir;
    Deflater deflater;
    Scratch file, packed;
    const std::string base = utf8_lossy(root) + "/";
    for (const Entry& e : *entries) {
        const std::string name = base + e.name;
        if (name.size() > 0xFFFF) return err("a file name is too long for a zip file");
        if (Status read = read_file(e.full, file); !read) return err(read.error());
        const std::span<const uint8_t> contents = file.bytes();
        const uint32_t sum = crc(contents);
        const bool deflated = deflater.shrink(contents, packed);
        const std::span<const uint8_t> data = deflated ? packed.bytes() : contents;
        const uint64_t offset = zip.size();
        if (offset + 30 + name.size() + data.size() > kMax32) return too_large();
        const uint16_t method = deflated ? 8 : 0;

        zip.u32(0x04034B50);
        zip.u16(kVersion);
        zip.u16(kUtf8);
        zip.u16(method);
        zip.u16(0);
        zip.u16(kDate);
        zip.u32(sum);
        zip.u32(uint32_t(data.size()));
        zip.u32(uint32_t(contents.size()));
        zip.u16(uint16_t(name.size()));
        zip.u16(0);
        zip.raw(name);
        zip.raw(data);

        dir.u32(0x02014B50);
        dir.u16(kVersion);
        dir.u16(kVersion);
        dir.u16(kUtf8);
        dir.u16(method);
        dir.u16(0);
        dir.u16(kDate);
        dir.u32(sum);
        dir.u32(uint32_t(data.size()));
        dir.u32(uint32_t(contents.size()));
        dir.u16(uint16_t(name.size()));
        dir.u16(0);  // extra field
        dir.u16(0);  // comment
        dir.u16(0);  // disk
        dir.u16(0);  // internal attributes
        dir.u32(0);  // external attributes
        dir.u32(uint32_t(offset));
        dir.raw(name);
    }
    const uint64_t dir_at = zip.size();
    if (dir.size() > kMax32 || dir_at + dir.size() + 22 > kMax32) return too_large();
    zip.raw(dir.out);
    zip.u32(0x06054B50);
    zip.u16(0);
    zip.u16(0);
    zip.u16(uint16_t(entries->size()));
    zip.u16(uint16_t(entries->size()));
    zip.u32(uint32_t(dir.size()));
    zip.u32(uint32_t(dir_at));
    zip.u16(0);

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
    int error = write_all(fd, zip.out);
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

}  // namespace export_::zip
