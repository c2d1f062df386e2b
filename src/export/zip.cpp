// Zip writer: folder listing, per-file DEFLATE or store, the in-memory
// archive and its write through an unnamed file linked into place (or an
// exclusive temporary file where there are none).
#include "export/zip.hpp"

#include "export/bytes.hpp"
#include "export/deflate_join.hpp"
#include "export/disk.hpp"
#include "workers.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <libdeflate.h>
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

struct Listed {
    fs::path full;
    std::string name;  // relative, "/"-joined, valid UTF-8
};

struct Walk {
    std::string root;              // the real path of the folder
    std::set<std::string> walked;  // real paths of the folders walked so far
    std::vector<Listed> out;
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

Result<std::vector<Listed>> list(const fs::path& folder) {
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

// The whole contents of a regular file, or the reason it could not be read
// (a FIFO or device is refused rather than read, so it can never block the
// export).
Status read_file(const fs::path& path, Bytes& out) {
    out.clear();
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
    size_t len = 0;
    out.resize(std::max(st.st_size > 0 ? size_t(st.st_size) + 1 : 0, size_t(1) << 12));
    for (;;) {
        if (len == out.size()) out.resize(out.size() * 2);
        const ssize_t n = ::read(fd, out.data() + len, out.size() - len);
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
    out.resize(len);
    return {};
}

// The bytes a write hands to the system at a time.
constexpr size_t kStage = size_t(1) << 20;

// Writes all of `data` at the file's offset (the file `path`); 0, or the
// errno value of the failed write.
int write_full(int fd, const fs::path& path, const uint8_t* data, size_t size) {
    for (size_t at = 0; at < size;) {
        if (const int e = disk::changing("write", path)) return e;
        const ssize_t w = ::write(fd, data + at, size - at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        at += size_t(w);
    }
    return 0;
}

// A piece of the archive: bytes in memory, or a run of the spool's.
struct Part {
    std::span<const uint8_t> bytes;
    std::optional<Spooled> spooled;
};

// Writes every part in order (spooled ones read from `spool`); 0, or the
// errno value of the failed read or write.
// note: the parts go through one small buffer of the writer's own rather
// than straight from where they lie: the system reads memory it has not
// read before (fresh large streams) at several times the cost of copying it
// (0.10 s against 0.015 s for 64 MB measured), and it reads this buffer
// again and again.
int write_all(int fd, const fs::path& path, std::span<const Part> parts, int spool) {
    std::vector<uint8_t> stage(kStage);
    size_t held = 0;
    auto flush_if_full = [&] {
        if (held < kStage) return 0;
        held = 0;
        return write_full(fd, path, stage.data(), kStage);
    };
    for (const Part& part : parts) {
        if (part.spooled) {
            for (uint64_t at = part.spooled->at, left = part.spooled->size; left > 0;) {
                const size_t n = size_t(std::min<uint64_t>(left, kStage - held));
                const ssize_t got = ::pread(spool, stage.data() + held, n, off_t(at));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return got < 0 ? errno : EIO;
                held += size_t(got), at += uint64_t(got), left -= uint64_t(got);
                if (const int e = flush_if_full(); e != 0) return e;
            }
            continue;
        }
        for (std::span<const uint8_t> p = part.bytes; !p.empty();) {
            const size_t n = std::min(p.size(), kStage - held);
            std::memcpy(stage.data() + held, p.data(), n);
            held += n;
            p = p.subspan(n);
            if (const int e = flush_if_full(); e != 0) return e;
        }
    }
    return held > 0 ? write_full(fd, path, stage.data(), held) : 0;
}

// ---------------------------------------------------------------- compression

// DEFLATE at level 6 by libdeflate, one compressor per thread reused for
// every block.
class Deflater {
public:
    Deflater() : c_(libdeflate_alloc_compressor(6)) {}
    ~Deflater() {
        if (c_) libdeflate_free_compressor(c_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The stream of the `size` bytes at `in`, made on its own and ended on a
    // byte boundary (an empty stored block) or, when `last`, as the end of
    // the stream; none when it fails. It lies in room of the thread's own,
    // valid until the thread's next block.
    std::optional<std::span<const uint8_t>> block(const uint8_t* in, size_t size, bool last) {
        if (!c_) return std::nullopt;
        const size_t bound = libdeflate_deflate_compress_bound(c_, size) + deflate::kGoOnRoom;
        if (room_.size() < bound) room_.resize(bound);
        size_t made = libdeflate_deflate_compress(c_, in, size, room_.data(), room_.size());
        if (made == 0) return std::nullopt;
        if (!last) {
            const std::optional<size_t> flushed = deflate::go_on(room_, made);
            if (!flushed) return std::nullopt;
            made = *flushed;
        }
        return std::span<const uint8_t>(room_.data(), made);
    }

    // Room of the thread's own for `size` bytes of input.
    uint8_t* input(size_t size) {
        if (input_.size() < size) input_.resize(size);
        return input_.data();
    }

private:
    libdeflate_compressor* c_;
    Bytes room_, input_;
};

// note: kept by each thread, so that a stream's buffers are made once per
// thread rather than once per block.
Deflater& thread_deflater() {
    thread_local Deflater d;
    return d;
}

// The streams of a file's blocks joined in block order as they are made:
// the stream of the next block in turn is appended at once (with those
// after it that are waiting), any other waits in a copy of its own.
// note: so no block's stream is copied twice on its way into the file's,
// and no memory is touched for the first time but the file's stream.
class Joiner {
public:
    // `size`: the bytes of the contents; a joined stream of as many bytes
    // or more is given up, since the contents are then stored.
    Joiner(size_t blocks, size_t size) : waiting_(blocks), done_(blocks, 0), size_(size) {
        stream_.reserve(size);
    }

    void add(size_t k, std::span<const uint8_t> s) {
        std::lock_guard lock(mutex_);
        if (!fits_) return;
        if (k != next_) {
            waiting_[k].assign(s.begin(), s.end());
            done_[k] = 1;
            return;
        }
        append(s);
        for (++next_; next_ < done_.size() && done_[next_]; ++next_) {
            append(waiting_[next_]);
            Bytes().swap(waiting_[next_]);
        }
    }
    void fail() {
        std::lock_guard lock(mutex_);
        fits_ = false;
    }

    // The joined stream, or none when it failed or is no smaller than the contents.
    std::optional<Bytes> take() && {
        if (!fits_ || next_ != done_.size()) return std::nullopt;
        return std::move(stream_);
    }

private:
    void append(std::span<const uint8_t> s) {
        if (!fits_ || s.empty()) return;
        if (stream_.size() + s.size() >= size_) {
            fits_ = false;
            Bytes().swap(stream_);
            return;
        }
        const size_t had = stream_.size();
        stream_.resize(had + s.size());
        std::memcpy(stream_.data() + had, s.data(), s.size());
    }

    std::mutex mutex_;
    std::vector<Bytes> waiting_;
    std::vector<char> done_;
    size_t next_ = 0;
    const size_t size_;
    bool fits_ = true;
    Bytes stream_;
};

// Packs `size` bytes whose block [from, to) `bytes(from, to)` gives (a
// pointer to byte `from`).
template <class Source>
Packed pack_blocks(size_t size, const Source& bytes) {
    Packed out;
    out.size = size;
    if (size == 0) return out;
    const size_t blocks = (size + kBlock - 1) / kBlock;
    std::vector<uint32_t> sums(blocks);
    Joiner joiner(blocks, size);
    // note: in the background, so that packing while a model is built never
    // holds up the building.
    workers::for_each_in_background(blocks, workers::count(blocks), [&](size_t k, size_t) {
        const size_t from = k * kBlock, to = std::min(size, from + kBlock);
        const uint8_t* in = bytes(from, to);
        sums[k] = uint32_t(crc32_z(0, in, to - from));
        if (const auto made = thread_deflater().block(in, to - from, k + 1 == blocks))
            joiner.add(k, *made);
        else
            joiner.fail();
    });
    uint32_t crc = sums[0];
    for (size_t k = 1; k < blocks; ++k)
        crc = uint32_t(crc32_combine(crc, sums[k], z_off_t(std::min(kBlock, size - k * kBlock))));
    out.crc = crc;
    // note: a stream no smaller than the contents (or none) is stored instead.
    if (std::optional<Bytes> stream = std::move(joiner).take()) {
        out.deflated = true;
        out.stream = std::move(*stream);
    }
    return out;
}

constexpr uint16_t kVersion = 20;
constexpr uint16_t kUtf8 = 0x0800;
constexpr uint16_t kDate = 33;  // 1 January 1980
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

// The folder a file at `target` goes in.
fs::path folder_of(const fs::path& target) {
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

// A new file without a name in `folder`, opened with `flags` (O_RDWR or
// O_WRONLY), with the permissions `mode` should it be given a name: its
// descriptor, -1 with errno set when the system refuses, or -2 when the
// file system has no such files.
int open_unnamed(const fs::path& folder, int flags, mode_t mode) {
    if (const int e = disk::changing("open unnamed", folder)) {
        errno = e;
    } else {
        const int fd = ::open(folder.c_str(), flags | O_TMPFILE | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
    }
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? -2 : -1;
}

// The start of a spool's name where a file system has no unnamed files.
constexpr std::string_view kSpoolStem = "spool-";

// The failure of a spool for the archive `target`: the target's folder
// when it is not there, else what refused the spool.
Error cannot_spool(const fs::path& target, int error) {
    if (error == ENOENT || error == ENOTDIR)
        return disk::failure("writing", target, disk::reason(target, error));
    return err("cannot write in " + folder_of(target).string() +
               " (the zip's files wait there until it is made): " + std::strerror(error));
}

Error too_large() {
    return err("the track is too large for a zip file (over 4 GB)");
}

// Whether `p` is a file that an interrupted write left: a file of this
// user's (not a link, nor linked elsewhere) that is empty or, unless
// `empty_only`, begins as an archive does. note: opened without following
// a link and checked to be the entry looked at, so nothing else is ever
// taken for one.
bool left_by_a_write(const fs::path& p, bool empty_only) {
    struct stat named {};
    struct stat opened {};
    if (::lstat(p.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t head[4] = {};
    ssize_t got = -1;
    if (::fstat(fd, &opened) == 0) got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    if (got < 0 || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev ||
        !S_ISREG(opened.st_mode) || opened.st_nlink != 1 || opened.st_uid != ::geteuid())
        return false;
    // note: a write stopped before its first four bytes leaves fewer, or none.
    if (size_t(got) < sizeof head && opened.st_size != got) return false;
    if (empty_only || got == 0) return got == 0;
    for (const std::array<uint8_t, 4> sig : {std::array<uint8_t, 4>{'P', 'K', 3, 4}, {'P', 'K', 5, 6}})
        if (std::equal(head, head + got, sig.begin())) return true;
    return false;
}

// Removes what interrupted writes of an archive whose first temporary
// name is `first` left beside it: temporary archives ("{first}",
// "{first}-1", ...) and empty spools; anything else of those names stays.
void remove_leftovers(const fs::path& first) {
    const std::string name = first.filename().string();
    const std::string spool = std::string(disk::kTempPrefix) + std::string(kSpoolStem);
    std::error_code ec;
    std::vector<std::pair<fs::path, bool>> found;  // with whether it is a spool
    for (fs::directory_iterator it(folder_of(first), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        const bool numbered = n.size() > name.size() + 1 && n.starts_with(name) && n[name.size()] == '-' &&
                              std::all_of(n.begin() + long(name.size()) + 1, n.end(),
                                          [](char c) { return c >= '0' && c <= '9'; });
        if (n == name || numbered) found.push_back({it->path(), false});
        if (n.size() == spool.size() + 6 && n.starts_with(spool)) found.push_back({it->path(), true});
    }
    for (const auto& [p, spooled] : found)
        if (left_by_a_write(p, spooled) && disk::changing("unlink", p) == 0) ::unlink(p.c_str());
}

}  // namespace

Result<std::vector<fs::path>> files(const fs::path& folder) {
    auto entries = list(folder);
    if (!entries) return err(entries.error());
    std::vector<fs::path> out;
    out.reserve(entries->size());
    for (Listed& e : *entries) out.push_back(std::move(e.full));
    return out;
}

Result<std::unique_ptr<Spool>> Spool::make(const fs::path& target) {
    const fs::path folder = folder_of(target);
    // note: a file without a name where the file system offers one; else a
    // named one, unlinked at once (one that a killed export left there
    // between the two goes with the leftovers of the archive's write).
    int fd = open_unnamed(folder, O_RDWR, 0600);
    if (fd == -2) {
        std::string name =
            (folder / (std::string(disk::kTempPrefix) + std::string(kSpoolStem) + "XXXXXX")).string();
        if (const int e = disk::changing("open", name)) {
            errno = e;
        } else {
            fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd >= 0 && disk::changing("unlink", name) == 0) ::unlink(name.c_str());
        }
    }
    if (fd < 0) return cannot_spool(target, errno);
    return std::unique_ptr<Spool>(new Spool(fd, target));
}

Spool::~Spool() {
    if (fd_ >= 0) ::close(fd_);
}

Result<Spooled> Spool::add(std::span<const uint8_t> data) {
    Spooled s;
    {
        std::lock_guard lock(mutex_);
        s = {size_, data.size()};
        size_ += data.size();
    }
    for (size_t done = 0; done < data.size();) {
        if (const int e = disk::changing("write", folder_of(target_))) return cannot_spool(target_, e);
        const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, off_t(s.at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return cannot_spool(target_, n < 0 ? errno : EIO);
        done += size_t(n);
    }
    return s;
}

Packed pack(std::span<const uint8_t> contents) {
    return pack_blocks(contents.size(), [&](size_t from, size_t) { return contents.data() + from; });
}

Packed pack(size_t size, const Reader& read) {
    return pack_blocks(size, [&](size_t from, size_t to) {
        uint8_t* in = thread_deflater().input(to - from);
        read(from, to, in);
        return in;
    });
}

Status write(const std::vector<Entry>& entries, const fs::path& target, const Spool* spool) {
    if (entries.size() > kMaxFiles)
        return err("too many files to zip (" + std::to_string(entries.size()) + ")");
    // The archive: each local header with its name, then its data, where it
    // lies in memory (or in the spool) already; the central directory; the
    // end record.
    bytes::Writer heads, dir;
    std::vector<size_t> head_at;
    std::vector<Part> data;
    uint64_t offset = 0;
    for (const Entry& e : entries) {
        const Packed& p = *e.packed;
        if (e.name.size() > 0xFFFF) return err("a file name is too long for a zip file");
        Part d;
        if (e.spooled && spool)
            d.spooled = e.spooled;
        else
            d.bytes = p.deflated
                          ? std::span<const uint8_t>(p.stream)
                          : (e.contents ? std::span<const uint8_t>(*e.contents) : std::span<const uint8_t>());
        const uint64_t size = d.spooled ? d.spooled->size : d.bytes.size();
        if (offset + 30 + e.name.size() + size > kMax32) return too_large();
        const uint16_t method = p.deflated ? 8 : 0;
        head_at.push_back(heads.size());
        heads.u32(0x04034B50);
        heads.u16(kVersion);
        heads.u16(kUtf8);
        heads.u16(method);
        heads.u16(0);
        heads.u16(kDate);
        heads.u32(p.crc);
        heads.u32(uint32_t(size));
        heads.u32(uint32_t(p.size));
        heads.u16(uint16_t(e.name.size()));
        heads.u16(0);
        heads.raw(e.name);
        data.push_back(d);

        dir.u32(0x02014B50);
        dir.u16(kVersion);
        dir.u16(kVersion);
        dir.u16(kUtf8);
        dir.u16(method);
        dir.u16(0);
        dir.u16(kDate);
        dir.u32(p.crc);
        dir.u32(uint32_t(size));
        dir.u32(uint32_t(p.size));
        dir.u16(uint16_t(e.name.size()));
        dir.u16(0);  // extra field
        dir.u16(0);  // comment
        dir.u16(0);  // disk
        dir.u16(0);  // internal attributes
        dir.u32(0);  // external attributes
        dir.u32(uint32_t(offset));
        dir.raw(e.name);
        offset += 30 + e.name.size() + size;
    }
    const uint64_t dir_at = offset, dir_size = dir.size();
    if (dir_size > kMax32 || dir_at + dir_size + 22 > kMax32) return too_large();
    dir.u32(0x06054B50);
    dir.u16(0);
    dir.u16(0);
    dir.u16(uint16_t(entries.size()));
    dir.u16(uint16_t(entries.size()));
    dir.u32(uint32_t(dir_size));
    dir.u32(uint32_t(dir_at));
    dir.u16(0);
    head_at.push_back(heads.size());
    std::vector<Part> parts;
    parts.reserve(entries.size() * 2 + 1);
    for (size_t i = 0; i < entries.size(); ++i) {
        parts.push_back(
            {std::span<const uint8_t>(heads.out).subspan(head_at[i], head_at[i + 1] - head_at[i]), {}});
        if (data[i].spooled ? data[i].spooled->size > 0 : !data[i].bytes.empty()) parts.push_back(data[i]);
    }
    parts.push_back({dir.out, {}});

    fs::path first = target;
    first.replace_extension("zip.tmp");
    remove_leftovers(first);
    auto temp_name = [&](int n) {
        return n == 0 ? first : fs::path(first.string() + "-" + std::to_string(n));
    };
    auto fail = [&](const fs::path& path, int e) {
        return disk::failure("writing", path, disk::reason(path, e));
    };
    const int spooled = spool ? spool->fd() : -1;

    // note: the archive is written to a file without a name, which is given
    // one only once it is whole, so that an export stopped while it writes
    // leaves nothing: the target's own name when nothing is there, else a
    // temporary name that is then renamed over the target. Where the file
    // system has no unnamed files (or the file cannot be linked), a named
    // temporary file is written instead.
    std::optional<fs::path> tmp;  // the whole archive under a temporary name
    int error = 0;
    const int unnamed = open_unnamed(folder_of(target), O_WRONLY, 0666);
    if (unnamed == -1) return fail(target, errno);
    if (unnamed >= 0) {
        error = write_all(unnamed, target, parts, spooled);
        if (error != 0) {
            ::close(unnamed);
            return fail(target, error);
        }
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
        auto link = [&](const fs::path& p) {
            if (const int e = disk::changing("link", p)) return e;
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, p.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
            if (errno != ENOENT) return errno;
            // note: without /proc, the descriptor itself, which not every system allows.
            return ::linkat(unnamed, "", AT_FDCWD, p.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
        };
        error = link(target);
        if (error == 0) {
            if (::close(unnamed) == 0) return {};
            error = errno;
            if (disk::changing("unlink", target) == 0) ::unlink(target.c_str());
            return fail(target, error);
        }
        if (error == EEXIST) tmp = disk::first_free(temp_name, link, error);
        ::close(unnamed);
    }
    if (!tmp) {
        // note: created exclusively and never through a link, so a user's
        // file or a planted link at a temporary name is neither written nor
        // removed but skipped for the next free name.
        int fd = -1;
        fs::path tried = first;
        tmp = disk::first_free(
            temp_name,
            [&](const fs::path& p) {
                tried = p;
                if (const int e = disk::changing("open", p)) return e;
                fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
                return fd >= 0 ? 0 : errno;
            },
            error);
        if (!tmp) return fail(tried, error);
        error = write_all(fd, *tmp, parts, spooled);
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error != 0) {
            if (disk::changing("unlink", *tmp) == 0) ::unlink(tmp->c_str());
            return fail(*tmp, error);
        }
    }
    error = disk::changing("rename", target);
    if (error == 0 && ::rename(tmp->c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        if (disk::changing("unlink", *tmp) == 0) ::unlink(tmp->c_str());
        return fail(target, error);
    }
    return {};
}

Status zip_dir(const fs::path& folder, std::string_view root, const fs::path& target) {
    auto listed = list(folder);
    if (!listed) return err(listed.error());
    if (listed->size() > kMaxFiles)
        return err("too many files to zip (" + std::to_string(listed->size()) + ")");

    std::vector<Entry> entries;
    entries.reserve(listed->size());
    const std::string base = utf8_lossy(root) + "/";
    uint64_t offset = 0;
    for (const Listed& e : *listed) {
        std::string name = base + e.name;
        if (name.size() > 0xFFFF) return err("a file name is too long for a zip file");
        auto contents = std::make_shared<Bytes>();
        if (Status read = read_file(e.full, *contents); !read) return err(read.error());
        auto packed = std::make_shared<const Packed>(pack(*contents));
        // note: fails as soon as the archive cannot hold it, before reading on.
        offset += 30 + name.size() + (packed->deflated ? packed->stream.size() : contents->size());
        if (offset > kMax32) return too_large();
        // note: a deflated entry keeps only its stream.
        if (packed->deflated) contents.reset();
        entries.push_back({std::move(name), std::move(packed), std::move(contents), {}});
    }
    return write(entries, target);
}

}  // namespace export_::zip
