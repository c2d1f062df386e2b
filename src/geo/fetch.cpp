// Downloads of real-world data, the cache root, atomic writes and the worker
// pool of the parallel fetch.
#include "geo/fetch.hpp"

#include "num.hpp"
#include "workers.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

namespace geo {

namespace {

constexpr const char* kUserAgent = "vorbell/0.1";
constexpr long kMaxRedirects = 5;
constexpr size_t kMaxWorkers = 6;

// Process-wide counter that makes every temporary file name unique.
std::atomic<uint64_t> g_write_counter{0};

bool has_web_scheme(const std::string& url) {
    auto starts = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    return starts("http://") || starts("https://");
}

// Shared by attempt() and on_data for one transfer. The flag is needed because an aborted write
// reaches attempt() only as a general curl write error.
struct Body {
    std::vector<uint8_t> bytes;
    bool too_big = false;
};

// curl calls this once per chunk, on the thread running the transfer; returning any number other
// than the chunk's length makes curl stop.
size_t on_data(char* data, size_t size, size_t count, void* ctx) {
    auto* body = static_cast<Body*>(ctx);
    const size_t len = size * count;
    // The held size never exceeds kMaxBody, so this subtraction cannot wrap, while adding `len` to
    // the size could. With 33554000 of 33554432 bytes held, a chunk of 432 is taken and one of 433
    // refused.
    if (len > kMaxBody - body->bytes.size()) {
        body->too_big = true;
        return 0;  // aborts the transfer
    }
    body->bytes.insert(body->bytes.end(), data, data + len);
    return len;
}

// Global initialisation has to finish before a handle is created; call_once makes workers that
// arrive together wait for the first.
void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One GET with a fresh client: the body, or the client's message.
Result<std::vector<uint8_t>> attempt(const std::string& url, double timeout_s) {
    init_curl();
    CURL* curl = curl_easy_init();
    if (!curl) return err("could not start the HTTP client");
    Body body;
    char message[CURL_ERROR_SIZE] = {};
    // curl reads a time-out of 0 as no limit, hence the floor of 1 ms; 90.0 s becomes 90000.
    const long timeout_ms = std::max(1L, num::sat<long>(timeout_s * 1000.0));
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name lookups
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);  // a status of 400 or above fails the attempt
    // Ends the transfer early when the server declares its length; on_data enforces the cap on
    // bodies of undeclared length or that grow when decompressed.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxBody));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // gzip/deflate undone; the cap counts decoded bytes
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code == CURLE_OK) return std::move(body.bytes);
    // Tested before the curl message, which would only speak of a failed write.
    if (body.too_big || code == CURLE_FILESIZE_EXCEEDED) return err("response body over 32 MiB");
    return err(message[0] ? std::string(message) : std::string(curl_easy_strerror(code)));
}

}  // namespace

void DownloadPolicy::sleep_for(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

namespace proj {
std::filesystem::path cache_dir() {
    std::filesystem::path base;
#ifdef __APPLE__
    if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / "Library/Caches";
#else
    // A relative XDG_CACHE_HOME is ignored and the choice falls through to HOME, so the cache does
    // not depend on the working directory.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".cache";
#endif
    if (base.empty()) {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
    }
    return base / "vorbell";
}
}  // namespace proj

// Every failed attempt is retried alike, a 404 as much as a time-out. With the default pauses the
// first attempt starts at once and four failures add 3.5 s of waiting.
Result<std::vector<uint8_t>> download(const std::string& url, const DownloadPolicy& policy) {
    if (!has_web_scheme(url)) return err("only http and https addresses can be downloaded: " + url);
    std::string last = "no attempt made";
    for (double pause : policy.pauses_s) {
        if (policy.sleep) policy.sleep(pause);
        auto body = attempt(url, policy.timeout_s);
        if (body.ok()) return body;
        last = body.error();
    }
    return err(last);
}

Status write_atomic(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
    const std::filesystem::path parent = target.parent_path();
    if (parent.empty()) return err("cache path has no parent");
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return err(ec.message());
    // The process id separates programs sharing the cache and the counter separates threads, as in
    // ".4120-7.tmp"; the same folder keeps the rename within one file system.
    const std::string name = fmt::format(".{}-{}.tmp", uint32_t(getpid()), g_write_counter.fetch_add(1));
    const std::filesystem::path tmp = parent / name;
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return err(std::error_code(errno, std::generic_category()).message());
    // Cleared so that an old errno is not reported for a short write that sets none; EIO stands in
    // then.
    errno = 0;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int failure = written ? 0 : (errno ? errno : EIO);
    // Buffered bytes may reach the disk only on closing, so a full disk can first show here. An
    // earlier write error keeps precedence.
    if (std::fclose(f) != 0 && failure == 0) failure = errno ? errno : EIO;
    if (failure) return err(std::error_code(failure, std::generic_category()).message());
    // Reached only after a complete write and close, so a partial file never replaces the target.
    std::filesystem::rename(tmp, target, ec);
    if (ec) return err(ec.message());
    return {};
}

std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure. The cap is tested before the buffer is allocated.
    if (size < 0 || uint64_t(size) > kMaxBody) return std::nullopt;
    in.seekg(0, std::ios::beg);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    return bytes;
}

namespace detail {

// A false from `work` is not an error here: the status stays good and fetch_all finds the failure
// in its outcomes. After a stop, the remaining indices are still handed out but return at once.
Status run_workers(size_t n, const std::function<bool(size_t)>& work) {
    std::atomic<bool> stop{false};
    try {
        workers::for_each(n, kMaxWorkers, [&](size_t i, size_t) {
            if (stop.load()) return;
            if (!work(i)) stop.store(true);
        });
    } catch (...) {
        return err(kUnexpected);
    }
    return {};
}

}  // namespace detail

}  // namespace geo
