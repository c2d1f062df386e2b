#pragma once
// Work spread over the machine's cores: a loop over indices whose bodies run
// side by side, each worker taking the next index when it is done with one.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace parallel {

// Workers for `n` items: one per core (at least one), never more than `n`.
inline size_t workers(size_t n) {
    return std::max<size_t>(1, std::min<size_t>(n, std::thread::hardware_concurrency()));
}

// Calls `f(worker, i)` once for every i in [0, n) on `workers(n)` threads, the
// calling thread being worker 0; `worker` lies below `workers(n)`, so a body
// may keep scratch space per worker. Returns when every call has returned.
// Calls for different i run concurrently; nothing here is ordered.
template <class F>
void for_each(size_t n, F&& f) {
    if (n == 0) return;
    const size_t count = workers(n);
    std::atomic<size_t> next{0};
    auto work = [&](size_t worker) {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) f(worker, i);
    };
    std::vector<std::thread> threads;
    threads.reserve(count - 1);
    for (size_t w = 1; w < count; ++w) threads.emplace_back(work, w);
    work(0);
    for (std::thread& t : threads) t.join();
}

}  // namespace parallel
