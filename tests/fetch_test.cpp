/*
 * Tests downloading, caching and tile selection without outside network access: replies come from
 * a loopback server that runs beside the tests. A server test registers a reply under a path,
 * calls the geo function with a policy, then checks the result against the server's request count
 * and the list of recorded pauses, which together show how many attempts were made and when. The
 * cache tests also compare the file on disk before and after a fetch. The tile-key and
 * parallel-fetch tests need no server, as they pass plain values or lambdas.
 */
#include "geo/fetch.hpp"

#include "geo/dem.hpp"
#include "loopback_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
using loopback::Reply;

std::string text_of(const std::vector<uint8_t>& b) {
    return {b.begin(), b.end()};
}

// Reads in binary mode so that no line ending is translated. A missing file reads as an empty
// string, so comparing with non-empty text also proves that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the caller's next step reads it.
    std::ofstream(p, std::ios::binary) << text;
}

// A decode step that accepts bytes starting with "OK".
Result<std::string> decode_ok(std::span<const uint8_t> b) {
    std::string s(b.begin(), b.end());
    // rfind with position 0 can match only at the start, which makes it a prefix test. The message
    // keeps eight characters of the input: "garbage from the server" gives "not OK: garbage ",
    // trailing space included.
    if (s.rfind("OK", 0) != 0) return err("not OK: " + s.substr(0, 8));
    return s;
}

// GoogleTest builds a new fixture for each test, so request counts, pauses and the cache folder
// never carry over. The sources are declared last and therefore destroyed first, before the
// server, folder and pause list they were set up from.
struct Offline : ::testing::Test {
    loopback::Server server;
    loopback::TempDir tmp;
    loopback::Pauses pauses;
    geo::Sources sources;
    void SetUp() override {
        // A fatal failure here keeps the test body from running. With an empty temporary path,
        // "cache" would become a folder relative to the working directory.
        ASSERT_TRUE(server.listening());
        ASSERT_FALSE(tmp.path.empty());
        sources = loopback::offline_sources(server, tmp.path / "cache", pauses);
    }
    // Reads the policy at the time of the call, so a test may change sources.policy between two
    // downloads.
    Result<std::vector<uint8_t>> get(const std::string& path) {
        return geo::download(server.url(path), sources.policy);
    }
};

// ---------------------------------------------------------------- download

TEST_F(Offline, DownloadRetriesOnTheFixedScheduleAndReturnsTheFirstBody) {
    Reply r;
    r.body = "third time";
    r.fail_first = 2;
    server.serve("/t", r);
    auto body = get("/t");
    ASSERT_TRUE(body.ok()) << body.error();
    EXPECT_EQ(text_of(*body), "third time");
    EXPECT_EQ(server.requests("/t"), 3u);
    // One pause is recorded before each attempt, the first of zero length: two failures and one
    // success give three entries.
    EXPECT_EQ(pauses.seen(), (std::vector<double>{0.0, 0.5, 1.0}));
    for (const auto& req : server.log()) EXPECT_EQ(req.user_agent, "vorbell/0.1");
}

TEST_F(Offline, DownloadFailuresAreRetriedFourTimesAndTheLastErrorReturned) {
    struct Case {
        const char* name;
        Reply reply;
        // Part of the expected error. An empty string is found in any text, so the truncated row
        // checks only the failure and its attempts. "imed out" leaves off the first letter to
        // match either case.
        const char* message_part;
        double timeout_s = 30;
    };
    Reply not_found;  // no route: 404
    Reply slow;
    slow.body = "late";
    slow.delay_s = 1.6;  // past the 1 s time-out
    Reply truncated;
    truncated.body = std::string(4000, 'x');
    truncated.truncate = true;
    Reply busy;
    busy.body = "x";
    // Far more failures than the four attempts, so the body is never served.
    busy.fail_first = 100;
    const Case cases[] = {
        {"404", not_found, "404"},
        {"time-out", slow, "imed out", 1.0},
        {"truncated body", truncated, ""},
        {"503 every time", busy, "503"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own path, which keeps its request count apart from the others.
        const std::string path = "/fail" + std::to_string(k++);
        if (std::string(c.name) != "404") server.serve(path, c.reply);
        // The pause list is shared by all the cases; without clearing it, the second case would
        // see eight entries instead of four.
        pauses.list.clear();
        sources.policy.timeout_s = c.timeout_s;
        auto body = get(path);
        ASSERT_FALSE(body.ok());
        EXPECT_NE(body.error().find(c.message_part), std::string::npos) << body.error();
        EXPECT_EQ(server.requests(path), 4u);
        EXPECT_EQ(pauses.seen(), (std::vector<double>{0.0, 0.5, 1.0, 2.0}));
    }
}

TEST_F(Offline, OnlyWebAddressesAndWebRedirectsAreFollowed) {
    auto local = geo::download("file:///etc/hostname", sources.policy);
    ASSERT_FALSE(local.ok());
    EXPECT_TRUE(pauses.seen().empty()) << "refused without an attempt";
    auto gopher = geo::download("gopher://127.0.0.1/", sources.policy);
    EXPECT_FALSE(gopher.ok());

    Reply to_file;
    to_file.status = 302;
    to_file.location = "file:///etc/hostname";
    server.serve("/to-file", to_file);
    auto redirected = get("/to-file");
    ASSERT_FALSE(redirected.ok());
    // A refused redirect counts as a failed attempt and is retried, whereas the file address given
    // directly above fails before any attempt.
    EXPECT_EQ(server.requests("/to-file"), 4u);

    // A chain of redirects /r0 -> /r1 -> ... -> /end.
    server.serve("/end", loopback::bytes_of("arrived"));
    // Starting at /rN takes 6 - N redirects, so /r1 needs five and /r0 six, one on each side of
    // the limit.
    for (int i = 0; i < 6; ++i) {
        Reply hop;
        hop.status = 302;
        hop.location = i == 5 ? "/end" : "/r" + std::to_string(i + 1);
        server.serve("/r" + std::to_string(i), hop);
    }
    auto five = get("/r1");  // five redirects
    ASSERT_TRUE(five.ok()) << five.error();
    EXPECT_EQ(text_of(*five), "arrived");
    auto six = get("/r0");  // six redirects
    ASSERT_FALSE(six.ok());
    EXPECT_NE(six.error().find("edirect"), std::string::npos) << six.error();
}

TEST_F(Offline, BodiesOverThirtyTwoMebibytesFail) {
    sources.policy.timeout_s = 30;  // 32 MiB take a while under the sanitizers
    Reply whole;
    whole.body = std::string(geo::kMaxBody, 'a');
    whole.chunked = true;  // no length announced: the reader itself must stop
    server.serve("/exact", whole);
    Reply over = whole;
    // One byte past the limit, while the body of exactly kMaxBody bytes must still be accepted.
    over.body.push_back('b');
    over.fail_first = 3;  // only the last attempt carries the big body
    server.serve("/over", over);
    Reply announced = over;
    announced.chunked = false;  // the length says too much before any byte
    server.serve("/announced", announced);

    auto exact = get("/exact");
    ASSERT_TRUE(exact.ok()) << exact.error();
    EXPECT_EQ(exact->size(), geo::kMaxBody);
    for (const char* path : {"/over", "/announced"}) {
        SCOPED_TRACE(path);
        auto body = get(path);
        ASSERT_FALSE(body.ok());
        EXPECT_EQ(body.error(), "response body over 32 MiB");
        // Three cheap failures come first, then the oversized body on the fourth attempt, so the
        // size error checked above is the last one.
        EXPECT_EQ(server.requests(path), 4u);
    }
}

TEST(Download, CertificatesAreChecked) {
    loopback::Server tls(true);
    ASSERT_TRUE(tls.listening());
    tls.serve("/secret", loopback::bytes_of("untrusted"));
    loopback::Pauses pauses;
    geo::DownloadPolicy policy;
    policy.timeout_s = 30;  // the handshake under the sanitizers on a busy machine
    // Only records the pause, so the retries cost no waiting time.
    policy.sleep = [&](double s) { pauses.list.push_back(s); };
    auto body = geo::download(tls.url("/secret"), policy);
    ASSERT_FALSE(body.ok());
    EXPECT_NE(body.error().find("certificate"), std::string::npos) << body.error();
    EXPECT_EQ(pauses.list.size(), 4u);
}

// ---------------------------------------------------------------- atomic writes and the cache

TEST_F(Offline, WriteAtomicCreatesFoldersAndReplacesWholeFiles) {
    const fs::path target = tmp.path / "a" / "b" / "c.bin";
    ASSERT_TRUE(geo::write_atomic(target, loopback::bytes_of("first")).ok());
    ASSERT_TRUE(geo::write_atomic(target, loopback::bytes_of("second")).ok());
    EXPECT_EQ(slurp(target), "second");
    // The distance to the default-constructed end iterator counts the folder's entries; one means
    // the target alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator{}), 1)
        << "no temporary file left";

    // A bare file name has an empty parent path.
    auto no_parent = geo::write_atomic("c.bin", loopback::bytes_of("x"));
    ASSERT_FALSE(no_parent.ok());
    EXPECT_EQ(no_parent.error(), "cache path has no parent");

    put(tmp.path / "file", "a regular file");
    // No folder can be created below a regular file, and that must come back as an error result.
    auto under_file = geo::write_atomic(tmp.path / "file" / "x" / "y.bin", loopback::bytes_of("x"));
    EXPECT_FALSE(under_file.ok());
}

TEST_F(Offline, CachedFileThatDecodesCostsNoRequest) {
    const fs::path path = tmp.path / "cache" / "t.bin";
    // The cached and served texts differ, so the value shows which source was used.
    put(path, "OK cached");
    server.serve("/t", loopback::bytes_of("OK served"));
    auto v = geo::fetch_cached(server.url("/t"), path, decode_ok, sources.policy);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(*v, "OK cached");
    EXPECT_EQ(server.requests(), 0u);
}

TEST_F(Offline, CacheMissesDownloadAndStoreOnlyWhatDecodes) {
    const fs::path path = tmp.path / "cache" / "t.bin";
    server.serve("/good", loopback::bytes_of("OK fresh"));
    server.serve("/bad", loopback::bytes_of("garbage from the server"));

    // No file: downloaded and stored.
    auto v = geo::fetch_cached(server.url("/good"), path, decode_ok, sources.policy);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(slurp(path), "OK fresh");

    // Garbage in the cache: downloaded again and replaced.
    put(path, "garbage");
    v = geo::fetch_cached(server.url("/good"), path, decode_ok, sources.policy);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(*v, "OK fresh");
    EXPECT_EQ(slurp(path), "OK fresh");
    // One request for the absent file and one for the garbage.
    EXPECT_EQ(server.requests("/good"), 2u);

    // An undecodable download: the decoder's error, the cache file untouched.
    put(path, "stale garbage");
    v = geo::fetch_cached(server.url("/bad"), path, decode_ok, sources.policy);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), "not OK: garbage ");
    EXPECT_EQ(slurp(path), "stale garbage");

    // A download error is returned as it is.
    v = geo::fetch_cached(server.url("/missing"), path, decode_ok, sources.policy);
    ASSERT_FALSE(v.ok());
    // The cache still holds "stale garbage", yet the caller gets the download's error and not the
    // decoder's complaint about the cached bytes.
    EXPECT_NE(v.error().find("404"), std::string::npos);
}

TEST_F(Offline, AnUnwritableCacheStillReturnsTheData) {
    // A regular file in the way blocks folder creation even for a user whom permission bits would
    // not stop.
    put(tmp.path / "plain", "a regular file where the cache folder would be");
    const fs::path path = tmp.path / "plain" / "cache" / "t.bin";
    server.serve("/t", loopback::bytes_of("OK data"));
    for (int i = 0; i < 2; ++i) {
        auto v = geo::fetch_cached(server.url("/t"), path, decode_ok, sources.policy);
        ASSERT_TRUE(v.ok()) << v.error();
        EXPECT_EQ(*v, "OK data");
    }
    EXPECT_EQ(server.requests("/t"), 2u) << "nothing was cached";
}

TEST_F(Offline, ConcurrentFetchesOfOneTileLeaveOneWholeFile) {
    const fs::path path = tmp.path / "cache" / "z" / "t.bin";
    const std::string body = "OK" + std::string(300000, 'q');
    server.serve("/t", loopback::bytes_of(body));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            auto v = geo::fetch_cached(server.url("/t"), path, decode_ok, sources.policy);
            // The threads only count successes; the checks run after the join, when nothing else
            // touches the file.
            if (v.ok() && *v == body) ++good;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 8);
    EXPECT_EQ(slurp(path), body);
    // Every writer's temporary file must be gone, whichever of them replaced the target last.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}), 1);
}

// ---------------------------------------------------------------- tile keys

TEST(TilesCovering, RangesWithOneTileOfMargin) {
    struct Case {
        const char* name;
        double lat, lon;
        float side;
        uint8_t zoom;
        // Both ends are inclusive. On the equator a zoom 15 tile is about 1223 m wide, so 750 m
        // either side of the corner at 16384 reaches tiles 16383 and 16384, and the margin widens
        // that to 16382..16385. At the map's corner the range stops at 0 and does not wrap round.
        uint32_t x0, x1, y0, y1;
    };
    const Case cases[] = {
        {"equator", 0, 0, 1500, 15, 16382, 16385, 16382, 16385},
        {"lake Como, zoom 15", 45.6156, 9.2811, 1500, 15, 17226, 17230, 11705, 11709},
        {"lake Como, zoom 14", 45.6156, 9.2811, 1500, 14, 8612, 8615, 5852, 5855},
        {"north-west corner of the map", 85.05, -180, 1500, 15, 0, 8, 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto keys = geo::dem::tiles_covering(c.lat, c.lon, c.side, c.zoom);
        ASSERT_TRUE(keys.ok()) << keys.error();
        std::vector<geo::TileKey> want;
        for (uint32_t y = c.y0; y <= c.y1; ++y)
            for (uint32_t x = c.x0; x <= c.x1; ++x) want.push_back({x, y});
        // front() and back() below need at least one key.
        ASSERT_FALSE(keys->empty());
        EXPECT_EQ(keys->front().x, c.x0);
        EXPECT_EQ(keys->front().y, c.y0);
        EXPECT_EQ(keys->back().x, c.x1);
        EXPECT_EQ(keys->back().y, c.y1);
        EXPECT_EQ(*keys, want) << "row by row from the north-west";
    }
}

TEST(TilesCovering, RefusesAreasThatCannotBeLoaded) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        double lat, lon;
        float side;
    };
    // In the last row latitude and side are each allowed; together they ask for too much. At 85
    // degrees a zoom 15 tile is only about 107 m wide, so 10000 m spans some 94 tiles each way,
    // more than 8000 in all.
    const Case cases[] = {
        {"NaN latitude", nan, 0, 1500},
        {"infinite longitude", 0, INFINITY, 1500},
        {"NaN side", 0, 0, float(nan)},
        {"zero side", 0, 0, 0},
        {"negative side", 0, 0, -5},
        {"side over 10000 m", 0, 0, 10000.5f},
        {"beyond the map's north", 85.06, 0, 1500},
        {"beyond the map's south", -89, 0, 1500},
        {"more than 2048 tiles", 85.0, 0, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto keys = geo::dem::tiles_covering(c.lat, c.lon, c.side, 15);
        ASSERT_FALSE(keys.ok());
        EXPECT_FALSE(keys.error().empty());
    }
    // The largest side is itself allowed, and so is a latitude just inside the map's southern
    // edge.
    EXPECT_TRUE(geo::dem::tiles_covering(0, 0, 10000, 15).ok());
    EXPECT_TRUE(geo::dem::tiles_covering(-85.0511, 179.99, 500, 15).ok());
}

// ---------------------------------------------------------------- parallel fetch

TEST(FetchAll, ValuesComeInItemOrderWithAtMostSixAtOnce) {
    std::vector<int> items(40);
    for (int i = 0; i < 40; ++i) items[i] = i;
    std::atomic<int> running{0}, peak{0};
    std::mutex mutex;
    std::condition_variable two;
    auto values = geo::fetch_all(items, [&](int i) -> Result<int> {
        const int now = ++running;
        int seen = peak.load();
        // Raises the peak to this thread's count. A failed exchange reloads seen, so the loop ends
        // once the value is stored or another thread has stored one at least as high.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        {
            // note: the first item waits for a second one to run beside it,
            // however late its thread starts (the bound only ends a fetch
            // that runs one item at a time).
            std::unique_lock lock(mutex);
            if (now >= 2) two.notify_all();
            if (i == 0) two.wait_for(lock, std::chrono::minutes(2), [&] { return peak.load() >= 2; });
        }
        // Sleeps of 0, 2, 4, 1 and 3 ms in turn make items finish out of order, so the order of
        // the values cannot come from finishing order.
        std::this_thread::sleep_for(std::chrono::milliseconds((i * 7) % 5));
        --running;
        return i * 10;
    });
    ASSERT_TRUE(values.ok());
    ASSERT_EQ(values->size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ((*values)[i], i * 10);
    EXPECT_LE(peak.load(), 6);
    EXPECT_GE(peak.load(), 2);
}

TEST(FetchAll, EmptyAndSingleItems) {
    std::atomic<int> calls{0};
    auto none = geo::fetch_all(std::vector<int>{}, [&](int) -> Result<int> { return ++calls; });
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(calls.load(), 0);

    auto one = geo::fetch_all(std::vector<int>{7}, [&](int i) -> Result<int> {
        ++calls;
        return i;
    });
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(*one, std::vector<int>{7});
    EXPECT_EQ(calls.load(), 1);
}

TEST(FetchAll, TheFirstFailingItemWinsAndStopsTheRest) {
    // Of three items one fails: its error, the other values dropped.
    auto three = geo::fetch_all(std::vector<int>{0, 1, 2}, [](int i) -> Result<int> {
        if (i == 1) return err("item 1 failed");
        return i;
    });
    ASSERT_FALSE(three.ok());
    EXPECT_EQ(three.error(), "item 1 failed");

    // Two failures: the earlier item's error, whichever finished first.
    auto two = geo::fetch_all(std::vector<int>{0, 1, 2, 3}, [](int i) -> Result<int> {
        if (i == 1) {
            // The delay lets item 3 normally fail first, and item 1's error must still win.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            return err("item 1 failed");
        }
        if (i == 3) return err("item 3 failed");
        return i;
    });
    ASSERT_FALSE(two.ok());
    EXPECT_EQ(two.error(), "item 1 failed");

    // A failure stops further items: only those already taken still run.
    std::vector<int> items(200);
    for (int i = 0; i < 200; ++i) items[i] = i;
    std::atomic<int> calls{0};
    auto stopped = geo::fetch_all(items, [&](int i) -> Result<int> {
        ++calls;
        if (i == 0) return err("first item failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return i;
    });
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), "first item failed");
    // Twice the six that may run at once, and far below 200. The 50 ms sleep keeps the other steps
    // busy while the first item fails.
    EXPECT_LE(calls.load(), 12);
}

TEST(FetchAll, AStepThatThrowsEndsTheFetchWithAMessage) {
    std::vector<int> items(20);
    for (int i = 0; i < 20; ++i) items[i] = i;
    auto thrown = geo::fetch_all(items, [](int i) -> Result<int> {
        if (i == 5) throw std::runtime_error("boom");
        return i;
    });
    ASSERT_FALSE(thrown.ok());
    // An exception leaving a thread's function would end the whole program, so it has to become an
    // error result. The text is fixed and does not carry "boom".
    EXPECT_EQ(thrown.error(), "Loading the area failed unexpectedly.");
}

}  // namespace
