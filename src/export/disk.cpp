// The export's file-system access through POSIX calls, so that no step
// follows a symbolic link it did not mean to.
#include "export/disk.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace export_::disk {

namespace fs = std::filesystem;

Error failure(std::string_view context, const fs::path& path, std::string_view cause) {
    std::string m(context);
    m += ' ';
    m += path.string();
    m += ": ";
    m += cause;
    return err(std::move(m));
}

Error failure(std::string_view context, const fs::path& path, std::error_code ec) {
    return failure(context, path, ec.message());
}

Error failure_errno(std::string_view context, const fs::path& path, int errno_value) {
    return failure(context, path, std::string_view(std::strerror(errno_value)));
}

namespace {

// note: a name in use is skipped, never taken over; this many in use means
// something else is wrong there.
constexpr int kTempTries = 1000;

// Makes an entry under the first free temporary name in `folder` with
// `make`, which creates exclusively (a folder, or a file opened with
// O_EXCL) and reports success; the path, or none with the system's error
// in `error`.
template <class Make>
std::optional<fs::path> claim_temp(const fs::path& folder, Make make, int& error) {
    for (int n = 0; n < kTempTries; ++n) {
        fs::path p = folder / (std::string(kTempPrefix) + std::to_string(n));
        if (make(p)) return p;
        if (errno != EEXIST) break;
    }
    error = errno;
    return std::nullopt;
}

bool make_folder(const fs::path& p) {
    return ::mkdir(p.c_str(), 0777) == 0;
}

// Writes `bytes` to the open file `fd` and closes it; 0 or the system's error.
int fill(int fd, std::span<const uint8_t> bytes) {
    int error = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        bytes = bytes.subspan(size_t(n));
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// Where a file's bytes come from: memory, or a staged file that is moved.
struct Source {
    std::span<const uint8_t> bytes;
    const fs::path* staged = nullptr;
};

// Makes the file `path`, where nothing is, from a staged file: renamed, or
// copied when it lies on another file system; 0 or the system's error.
int move_new(const fs::path& staged, const fs::path& path) {
    if (::rename(staged.c_str(), path.c_str()) == 0) return 0;
    if (errno != EXDEV) return errno;
    auto bytes = read_regular(staged);
    if (!bytes || !*bytes) return EIO;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    if (const int e = fill(fd, **bytes); e != 0) return e;
    ::unlink(staged.c_str());
    return 0;
}

// Writes the file `path` in an existing folder: a temporary file beside it
// (or the staged file itself), renamed over whatever file or link is there.
Status replace_file(const fs::path& path, const Source& src) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return failure_errno("writing", path, EEXIST);
    if (src.staged) {
        // note: a rename replaces the link itself, never what it points to.
        if (::rename(src.staged->c_str(), path.c_str()) == 0) return {};
        if (errno != EXDEV) return failure_errno("writing", path, errno);
    }
    std::optional<std::vector<uint8_t>> moved;
    std::span<const uint8_t> bytes = src.bytes;
    if (src.staged) {
        auto read = read_regular(*src.staged);
        if (!read || !*read) return failure_errno("writing", path, EIO);
        moved = std::move(**read);
        bytes = *moved;
    }
    int fd = -1, error = 0;
    const auto tmp = claim_temp(
        path.parent_path(),
        [&](const fs::path& p) {
            fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            return fd >= 0;
        },
        error);
    if (!tmp) return failure_errno("writing", path, error);
    error = fill(fd, bytes);
    if (error == 0 && ::rename(tmp->c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(tmp->c_str());
        return failure_errno("writing", path, error);
    }
    if (src.staged) ::unlink(src.staged->c_str());
    return {};
}

// Makes the missing folder `folder`, the folders `below` inside it and the
// file `name` at the bottom under a temporary name, then renames it into place.
Status new_folder_with(const fs::path& folder, const fs::path& below, const fs::path& name,
                       const Source& src) {
    int error = 0;
    const auto tmp = claim_temp(folder.parent_path(), make_folder, error);
    if (!tmp) return failure_errno("creating", folder, error);
    auto fail = [&](Error e) {
        std::error_code ec;
        fs::remove_all(*tmp, ec);
        return e;
    };
    fs::path at = *tmp, shown = folder;
    for (const fs::path& part : below) {
        at /= part;
        shown /= part;
        if (!make_folder(at)) return fail(failure_errno("creating", shown, errno));
    }
    // note: the folder is new and not yet under its name, so the file goes
    // straight to its own name inside it.
    if (src.staged) {
        if (const int e = move_new(*src.staged, at / name); e != 0)
            return fail(failure_errno("writing", shown / name, e));
    } else {
        const int fd =
            ::open((at / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return fail(failure_errno("writing", shown / name, errno));
        if (int e = fill(fd, src.bytes); e != 0) return fail(failure_errno("writing", shown / name, e));
    }
    if (::rename(tmp->c_str(), folder.c_str()) != 0) return fail(failure_errno("creating", folder, errno));
    return {};
}

// `write_file` with the bytes of `src`.
Status place(const fs::path& root, const fs::path& rel, const Source& src) {
    fs::path at = root, missing, below;
    for (const fs::path& part : rel.parent_path()) {
        if (part.empty() || part == ".") continue;
        if (!missing.empty()) {
            below /= part;
            continue;
        }
        at /= part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            if (!S_ISLNK(st.st_mode)) return failure_errno("creating", at, ENOTDIR);
            // note: the link is replaced, so nothing is written where it points.
            if (::unlink(at.c_str()) != 0) return failure_errno("creating", at, errno);
        } else if (errno != ENOENT) {
            return failure_errno("creating", at, errno);
        }
        missing = at;
    }
    if (missing.empty()) return replace_file(root / rel, src);
    return new_folder_with(missing, below, rel.filename(), src);
}

}  // namespace

Status write_file(const fs::path& root, const fs::path& rel, std::span<const uint8_t> bytes) {
    return place(root, rel, {bytes, nullptr});
}

Status move_file(const fs::path& root, const fs::path& rel, const fs::path& staged) {
    return place(root, rel, {{}, &staged});
}

Result<std::unique_ptr<Staging>> Staging::make(const fs::path& folder) {
    int error = 0;
    const auto tmp = claim_temp(folder, make_folder, error);
    if (!tmp) return failure_errno("creating", folder, error);
    return std::unique_ptr<Staging>(new Staging(*tmp));
}

Staging::~Staging() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

Result<fs::path> Staging::add(std::span<const uint8_t> bytes, const fs::path& shown) {
    fs::path p = path_ / std::to_string(next_++);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return failure_errno("writing", shown, errno);
    if (const int e = fill(fd, bytes); e != 0) {
        ::unlink(p.c_str());
        return failure_errno("writing", shown, e);
    }
    return p;
}

Status remove_folder(const fs::path& path) {
    int error = 0;
    // note: renamed over a claimed empty folder, which the rename replaces.
    const auto tmp = claim_temp(path.parent_path(), make_folder, error);
    if (!tmp) return failure_errno("removing", path, error);
    if (::rename(path.c_str(), tmp->c_str()) != 0) {
        error = errno;
        ::rmdir(tmp->c_str());
        return failure_errno("removing", path, error);
    }
    std::error_code ec;
    fs::remove_all(*tmp, ec);
    if (ec) return failure("removing", path, ec);
    return {};
}

Status remove_leftovers(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    std::vector<fs::path> found;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (it->path().filename().string().starts_with(kTempPrefix)) found.push_back(it->path());
    }
    for (const fs::path& p : found) {
        // note: remove_all removes a link as the link and never follows links inside.
        fs::remove_all(p, ec);
        if (ec) return failure("removing", p, ec);
    }
    return {};
}

Result<std::optional<std::vector<uint8_t>>> read_regular(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::vector<uint8_t>>{};
        return failure_errno("reading", path, errno);
    }
    if (!S_ISREG(st.st_mode)) return std::optional<std::vector<uint8_t>>{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return failure_errno("reading", path, errno);
    std::vector<uint8_t> out;
    uint8_t buf[1 << 14];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return failure_errno("reading", path, e);
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return std::optional<std::vector<uint8_t>>(std::move(out));
}

}  // namespace export_::disk
