// Reading a regular file without blocking, within a bound.
#include "regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace regular_file {
namespace {

template <class Bytes>
Result<Bytes> read(const std::filesystem::path& path, uint64_t max_bytes) {
    // note: O_NONBLOCK keeps the open of a FIFO without a writer from
    // waiting for one; a regular file ignores it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return err(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return err("not a regular file");
    const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
    if (st.st_size < 0 || uint64_t(st.st_size) > max_bytes) return err(too_large);
    Bytes out(size_t(st.st_size), 0);
    size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            // The file may be longer than fstat said (it grew, or it is a
            // file such as those of /proc that report no size): read on,
            // within the bound.
            if (out.size() >= max_bytes) {
                char probe;
                const ssize_t n = ::read(fd, &probe, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return err(std::strerror(errno));
                if (n > 0) return err(too_large);
                break;
            }
            out.resize(size_t(std::min<uint64_t>(max_bytes, out.size() + 65536)));
        }
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(std::strerror(errno));
        if (n == 0) break;
        got += size_t(n);
    }
    out.resize(got);
    return out;
}

}  // namespace

Result<std::string> read_text(const std::filesystem::path& path, uint64_t max_bytes) {
    return read<std::string>(path, max_bytes);
}

Result<std::vector<uint8_t>> read_bytes(const std::filesystem::path& path, uint64_t max_bytes) {
    return read<std::vector<uint8_t>>(path, max_bytes);
}

}  // namespace regular_file
