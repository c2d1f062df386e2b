// The export's file-system access through POSIX calls, so that no step
// follows a symbolic link it did not mean to.
#include "export/disk.hpp"

#include <cerrno>
#include <cstring>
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

Status make_folders(const fs::path& root, const fs::path& rel) {
    fs::path at = root;
    for (const fs::path& part : rel) {
        if (part.empty() || part == ".") continue;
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
        if (::mkdir(at.c_str(), 0777) != 0) return failure_errno("creating", at, errno);
    }
    return {};
}

Status write_file(const fs::path& path, std::span<const uint8_t> bytes) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path.c_str()) != 0)
        return failure_errno("writing", path, errno);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return failure_errno("writing", path, errno);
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
    if (error != 0) return failure_errno("writing", path, error);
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
