#include "byte_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

SharedBytes bytes(size_t n, uint8_t v) {
    return std::make_shared<const Bytes>(n, v);
}

TEST(ByteCache, KeepsMadeBytesWithinTheBudgetAndTheRound) {
    ByteCache<int> cache(10);
    int made = 0;
    auto get = [&](int key, size_t n) {
        auto r = cache.get(key, [&]() -> Result<SharedBytes> { return ++made, bytes(n, uint8_t(key)); });
        EXPECT_TRUE(r);
        return r ? *r : nullptr;
    };
    const SharedBytes a = get(1, 4);
    EXPECT_EQ(get(1, 4), a) << "a kept key is not made again";
    get(2, 4);
    EXPECT_EQ(made, 2);
    get(1, 4);  // 1 is now used after 2
    get(3, 4);  // over the budget: 2, the least recently used, goes
    EXPECT_EQ(cache.find(2), nullptr);
    EXPECT_EQ(cache.find(1), a);
    EXPECT_EQ(cache.held(), (std::pair<size_t, size_t>{8, 2}));
    get(4, 11);  // larger than the whole budget: given, never kept
    EXPECT_EQ(cache.find(4), nullptr);

    // A round keeps only what was used in it.
    cache.end_round();
    EXPECT_NE(cache.find(3), nullptr);
    cache.end_round();
    EXPECT_NE(cache.find(3), nullptr);
    EXPECT_EQ(cache.find(1), nullptr);
    cache.clear();
    EXPECT_EQ(cache.held(), (std::pair<size_t, size_t>{0, 0}));
}

TEST(ByteCache, FailuresAreNotKept) {
    ByteCache<int> cache(100);
    int calls = 0;
    for (int i = 0; i < 2; ++i) {
        auto r = cache.get(7, [&]() -> Result<SharedBytes> { return ++calls, err("no bytes"); });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "no bytes");
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(cache.find(7), nullptr);
}

TEST(ByteCache, ManyThreadsAskingForOneKeyMakeItOnce) {
    // Whether the requests overlap or not, the key is made once and every
    // request gets those very bytes.
    ByteCache<int> cache(1000);
    std::atomic<int> made{0};
    std::vector<SharedBytes> got(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            auto r = cache.get(5, [&]() -> Result<SharedBytes> {
                ++made;
                std::this_thread::yield();
                return bytes(16, 5);
            });
            if (r) got[t] = *r;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(made.load(), 1);
    for (const SharedBytes& g : got) EXPECT_EQ(g, got[0]);
    ASSERT_NE(got[0], nullptr);
}

}  // namespace
