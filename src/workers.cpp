#include "workers.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace workers {

size_t count(size_t jobs) {
    const size_t hw = std::max(1u, std::thread::hardware_concurrency());
    return std::max<size_t>(1, std::min(hw, jobs));
}

void for_each(size_t n, size_t threads, const std::function<void(size_t i, size_t worker)>& job) {
    threads = std::min(threads, n);
    if (threads <= 1) {
        for (size_t i = 0; i < n; ++i) job(i, 0);
        return;
    }
    std::atomic<size_t> next{0};
    auto work = [&](size_t worker) {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) job(i, worker);
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    // note: a helper that cannot be started leaves its share to the others.
    try {
        for (size_t t = 1; t < threads; ++t) pool.emplace_back(work, t);
    } catch (const std::system_error&) {
    }
    work(0);
    for (std::thread& t : pool) t.join();
}

}  // namespace workers
