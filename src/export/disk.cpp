// The export's file-system access through POSIX calls, so that no step
// follows a symbolic link it did not mean to.
#include "export/disk.hpp"

#include <cerrno>
#include <cstring>
#include <iterator>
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

std::optional<std::string_view> what_is_at(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISREG(st.st_mode)) return "a file";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISLNK(st.st_mode)) return "a link";
    return "something other than a file or folder";
}

std::string reason(const fs::path& path, int errno_value) {
    const std::optional<std::string_view> here = what_is_at(path);
    if (errno_value == ENOTDIR) {
        // note: the first entry on the way that is not a folder (a link to
        // one counts as one) is what stops the change.
        fs::path at;
        for (const fs::path& part : path) {
            at /= part;
            struct stat st {};
            if (::stat(at.c_str(), &st) != 0) break;
            if (S_ISDIR(st.st_mode)) continue;
            const std::string what(what_is_at(at).value_or("a file"));
            if (at == path) return what + " of that name is in the way";
            return at.string() + " is " + what + ", not a folder";
        }
    }
    if (errno_value == ENOENT) {
        // note: the first folder on the way that is missing.
        fs::path at;
        for (auto it = path.begin(); it != path.end() && std::next(it) != path.end(); ++it) {
            at /= *it;
            struct stat st {};
            if (::stat(at.c_str(), &st) != 0 && errno == ENOENT) return "there is no folder " + at.string();
        }
    }
    if (here && (errno_value == EEXIST || errno_value == EISDIR || errno_value == ENOTEMPTY))
        return std::string(*here) + " of that name is in the way";
    return std::strerror(errno_value);
}

namespace {

std::atomic<ChangeHook> change_hook{nullptr};

}  // namespace

void set_change_hook(ChangeHook hook) {
    change_hook = hook;
}

int changing(std::string_view what, const fs::path& path) {
    const ChangeHook hook = change_hook;
    return hook ? hook(what, path) : 0;
}

namespace {

// Makes an entry under the first free temporary name in `folder` with
// `make` (as `first_free` takes it).
template <class Make>
std::optional<fs::path> claim_temp(const fs::path& folder, const Make& make, int& error) {
    return first_free([&](int n) { return folder / (std::string(kTempPrefix) + std::to_string(n)); }, make,
                      error);
}

// The system's calls that change the disk, each announced to the hook
// first: as the call itself, but 0 or the errno value of its failure.
int make_folder(const fs::path& p) {
    if (const int e = changing("mkdir", p)) return e;
    return ::mkdir(p.c_str(), 0777) == 0 ? 0 : errno;
}
// A new file at `p`, opened for writing, never through a link; its
// descriptor in `fd`.
int open_new(const fs::path& p, int& fd) {
    fd = -1;
    if (const int e = changing("open", p)) return e;
    fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd >= 0 ? 0 : errno;
}
int rename_entry(const fs::path& from, const fs::path& to) {
    if (const int e = changing("rename", to)) return e;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
int unlink_entry(const fs::path& p) {
    if (const int e = changing("unlink", p)) return e;
    return ::unlink(p.c_str()) == 0 ? 0 : errno;
}
int remove_tree(const fs::path& p) {
    if (const int e = changing("remove", p)) return e;
    std::error_code ec;
    fs::remove_all(p, ec);
    return ec.value();
}

// Writes `bytes` to the open file `fd` (the file `path`) and closes it; 0
// or the system's error.
int fill(int fd, const fs::path& path, std::span<const uint8_t> bytes) {
    int error = 0;
    while (!bytes.empty()) {
        if (const int e = changing("write", path)) {
            error = e;
            break;
        }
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
    const int moved = rename_entry(staged, path);
    if (moved != EXDEV) return moved;
    auto bytes = read_regular(staged);
    if (!bytes || !*bytes) return EIO;
    int fd = -1;
    if (const int e = open_new(path, fd); e != 0) return e;
    if (const int e = fill(fd, path, **bytes); e != 0) return e;
    unlink_entry(staged);
    return 0;
}

// Writes the file `path` in an existing folder: a temporary file beside it
// (or the staged file itself), renamed over whatever file or link is there.
Status replace_file(const fs::path& path, const Source& src) {
    auto fail = [&](int e) { return failure("writing", path, reason(path, e)); };
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(EEXIST);
    if (src.staged) {
        // note: a rename replaces the link itself, never what it points to.
        const int moved = rename_entry(*src.staged, path);
        if (moved == 0) return {};
        if (moved != EXDEV) return fail(moved);
    }
    std::optional<std::vector<uint8_t>> moved;
    std::span<const uint8_t> bytes = src.bytes;
    if (src.staged) {
        auto read = read_regular(*src.staged);
        if (!read || !*read) return fail(EIO);
        moved = std::move(**read);
        bytes = *moved;
    }
    int fd = -1, error = 0;
    const auto tmp = claim_temp(
        path.parent_path(), [&](const fs::path& p) { return open_new(p, fd); }, error);
    if (!tmp) return fail(error);
    error = fill(fd, *tmp, bytes);
    if (error == 0) error = rename_entry(*tmp, path);
    if (error != 0) {
        unlink_entry(*tmp);
        return fail(error);
    }
    if (src.staged) unlink_entry(*src.staged);
    return {};
}

// Makes the missing folder `folder`, the folders `below` inside it and the
// file `name` at the bottom under a temporary name, then renames it into place.
Status new_folder_with(const fs::path& folder, const fs::path& below, const fs::path& name,
                       const Source& src) {
    int error = 0;
    const auto tmp = claim_temp(folder.parent_path(), make_folder, error);
    if (!tmp) return failure("creating", folder, reason(folder, error));
    auto fail = [&](Error e) {
        remove_tree(*tmp);
        return e;
    };
    fs::path at = *tmp, shown = folder;
    for (const fs::path& part : below) {
        at /= part;
        shown /= part;
        if (const int e = make_folder(at); e != 0) return fail(failure_errno("creating", shown, e));
    }
    // note: the folder is new and not yet under its name, so the file goes
    // straight to its own name inside it.
    if (src.staged) {
        if (const int e = move_new(*src.staged, at / name); e != 0)
            return fail(failure_errno("writing", shown / name, e));
    } else {
        int fd = -1;
        if (const int e = open_new(at / name, fd); e != 0)
            return fail(failure_errno("writing", shown / name, e));
        if (const int e = fill(fd, at / name, src.bytes); e != 0)
            return fail(failure_errno("writing", shown / name, e));
    }
    if (const int e = rename_entry(*tmp, folder); e != 0)
        return fail(failure("creating", folder, reason(folder, e)));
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
            if (!S_ISLNK(st.st_mode)) return failure("creating", at, reason(at, ENOTDIR));
            // note: the link is replaced, so nothing is written where it points.
            if (const int e = unlink_entry(at); e != 0) return failure_errno("creating", at, e);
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

namespace {

Error cannot_stage(const fs::path& folder, const fs::path& failed, int error) {
    return err("cannot write in " + folder.string() +
               " (the export's files wait there until all are made): " + reason(failed, error));
}

}  // namespace

Result<std::unique_ptr<Staging>> Staging::make(const fs::path& folder) {
    int error = 0;
    const auto tmp = claim_temp(folder, make_folder, error);
    if (!tmp) return cannot_stage(folder, folder / kTempPrefix, error);
    return std::unique_ptr<Staging>(new Staging(*tmp, folder));
}

Staging::~Staging() {
    remove_tree(path_);
}

Result<fs::path> Staging::add(std::span<const uint8_t> bytes) {
    fs::path p = path_ / std::to_string(next_++);
    int fd = -1;
    if (const int e = open_new(p, fd); e != 0) return cannot_stage(in_, p, e);
    if (const int e = fill(fd, p, bytes); e != 0) {
        unlink_entry(p);
        return cannot_stage(in_, p, e);
    }
    return p;
}

Status remove_folder(const fs::path& path) {
    int error = 0;
    // note: renamed over a claimed empty folder, which the rename replaces.
    const auto tmp = claim_temp(path.parent_path(), make_folder, error);
    if (!tmp) return failure_errno("removing", path, error);
    if (error = rename_entry(path, *tmp); error != 0) {
        if (changing("rmdir", *tmp) == 0) ::rmdir(tmp->c_str());
        return failure_errno("removing", path, error);
    }
    if (const int e = remove_tree(*tmp); e != 0) return failure_errno("removing", path, e);
    return {};
}

Status remove_file(const fs::path& path) {
    if (const int e = unlink_entry(path); e != 0 && e != ENOENT) return failure_errno("removing", path, e);
    return {};
}

Status make_folders(const fs::path& folder) {
    std::vector<fs::path> missing;  // the outermost last
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0) break;
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (const int e = make_folder(*it); e != 0 && e != EEXIST)
            return failure("creating", *it, reason(*it, e));
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return failure("creating", folder, reason(folder, errno));
    if (!S_ISDIR(st.st_mode)) return failure("creating", folder, reason(folder, ENOTDIR));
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
        if (const int e = remove_tree(p); e != 0)
            return err("removing " + p.string() +
                       " (left by an export that was stopped): " + std::strerror(e));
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
