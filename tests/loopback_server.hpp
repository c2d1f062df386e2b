#pragma once
// A small HTTP (or HTTPS, with a self-signed certificate) server on
// 127.0.0.1 at an ephemeral port for the download tests, with scripted
// faults and a request log, and the settings that point the real-world
// import at it. Nothing here reaches beyond the loopback address.
#include "geo/fetch.hpp"
#include "tile_writers.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace loopback {

// How one path answers.
struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
    int fail_first = 0;     // the first N requests get 503
    double delay_s = 0;     // wait this long before answering
    bool truncate = false;  // announce the whole body, send half, close
    bool chunked = false;   // no length: the body in 1 MiB chunks
    std::string location;   // redirect target (with a 3xx status)
};

struct Request {
    std::string path;
    std::string user_agent;
};

class Server {
public:
    explicit Server(bool tls = false) {
        std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test
        if (tls) {
            make_certificate();
            server_ = std::make_unique<httplib::SSLServer>(cert_, key_);
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        scheme_ = tls ? "https" : "http";
        server_->Get(R"(/.*)",
                     [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        port_ = server_->bind_to_any_port("127.0.0.1");  // listening from here on
        if (port_ > 0) start();
    }
    ~Server() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        down();
        if (cert_) X509_free(cert_);
        if (key_) EVP_PKEY_free(key_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool listening() const { return port_ > 0; }

    // Stops listening: connections to the port are refused until up().
    void down() {
        if (!thread_.joinable()) return;
        server_->stop();
        thread_.join();
    }
    // Listens again on the same port; whether it could.
    bool up() {
        if (thread_.joinable()) return true;
        if (port_ <= 0 || !server_->bind_to_port("127.0.0.1", port_)) return false;
        start();
        return true;
    }

    // "http://127.0.0.1:PORT" without a trailing slash.
    std::string base() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base() + path; }

    void serve(const std::string& path, Reply reply) {
        std::lock_guard lock(mutex_);
        routes_[path] = Route{std::move(reply), 0};
    }
    void serve(const std::string& path, const std::vector<uint8_t>& body) {
        Reply r;
        r.body.assign(body.begin(), body.end());
        serve(path, std::move(r));
    }

    std::vector<Request> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    size_t requests(const std::string& path) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const Request& r : log_) n += r.path == path;
        return n;
    }
    size_t requests() const {
        std::lock_guard lock(mutex_);
        return log_.size();
    }

private:
    struct Route {
        Reply reply;
        int seen = 0;
    };

    void answer(const httplib::Request& req, httplib::Response& res) {
        Reply reply;
        bool fail = false, found = false;
        {
            std::unique_lock lock(mutex_);
            log_.push_back({req.path, req.get_header_value("User-Agent")});
            auto it = routes_.find(req.path);
            if (it != routes_.end()) {
                found = true;
                fail = it->second.seen++ < it->second.reply.fail_first;
                reply = it->second.reply;
            }
            if (found && reply.delay_s > 0)
                wake_.wait_for(lock, std::chrono::duration<double>(reply.delay_s),
                               [this] { return stopping_; });
        }
        if (!found) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        } else if (fail) {
            res.status = 503;
            res.set_content("busy", "text/plain");
        } else if (!reply.location.empty()) {
            res.status = reply.status;
            res.set_header("Location", reply.location);
        } else if (reply.truncate) {
            res.status = reply.status;
            auto body = std::make_shared<std::string>(std::move(reply.body));
            res.set_content_provider(body->size(), reply.content_type,
                                     [body](size_t, size_t, httplib::DataSink& sink) {
                                         sink.write(body->data(), body->size() / 2);
                                         return false;  // hang up before the rest
                                     });
        } else if (reply.chunked) {
            res.status = reply.status;
            auto body = std::make_shared<std::string>(std::move(reply.body));
            res.set_chunked_content_provider(
                reply.content_type, [body](size_t offset, httplib::DataSink& sink) {
                    const size_t n = std::min<size_t>(size_t(1) << 20, body->size() - offset);
                    if (n > 0) sink.write(body->data() + offset, n);
                    if (offset + n >= body->size()) sink.done();
                    return true;
                });
        } else {
            res.status = reply.status;
            res.set_content(std::move(reply.body), reply.content_type.c_str());
        }
    }

    // Runs the accept loop of a bound socket on the server's thread.
    void start() {
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() before the loop runs would be lost and the join would hang.
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // A fresh P-256 key and a self-signed certificate for 127.0.0.1.
    void make_certificate() {
        key_ = EVP_EC_gen("P-256");
        cert_ = X509_new();
        X509_set_version(cert_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
        X509_set_pubkey(cert_, key_);
        X509_NAME* name = X509_get_subject_name(cert_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert_, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
        if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
            X509_add_ext(cert_, ext, -1);
            X509_EXTENSION_free(ext);
        }
        X509_sign(cert_, key_, EVP_sha256());
    }

    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    int port_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::string, Route> routes_;
    std::vector<Request> log_;
    X509* cert_ = nullptr;
    EVP_PKEY* key_ = nullptr;
};

// ---------------------------------------------------------------- offline settings

// A fresh folder in the system's temporary directory, removed with its content.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vorbell-geo-XXXXXX").string();
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// The pauses a download asked for, in order; shared by every thread.
struct Pauses {
    mutable std::mutex mutex;
    std::vector<double> list;
    std::vector<double> seen() const {
        std::lock_guard lock(mutex);
        return list;
    }
};

// Settings for the tests: a 1 s time-out, pauses recorded instead of slept,
// both services on the loopback server and the cache in `cache`.
inline geo::Sources offline_sources(const Server& server, const std::filesystem::path& cache,
                                    Pauses& pauses) {
    geo::Sources s;
    s.elevation_base = server.url("/");
    s.road_index = server.url("/planet");
    s.cache_root = cache;
    // note: generous, since under the sanitizers on a busy machine a loopback
    // answer can take over a second; the tests of the time-out set their own.
    s.policy.timeout_s = 30;
    s.policy.sleep = [&pauses](double seconds) {
        std::lock_guard lock(pauses.mutex);
        pauses.list.push_back(seconds);
    };
    return s;
}

}  // namespace loopback
