#pragma once
// Running independent jobs on a few threads at once: the caller's thread and
// the process's helper threads, all done with the call's jobs before it
// returns.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>

namespace workers {

// The threads worth using for `jobs` independent jobs of similar size: the
// hardware threads, at most `jobs`, at least 1.
size_t count(size_t jobs);

// Calls job(i, worker) once for every i in 0 .. n-1, on up to `threads`
// threads (the calling thread is one of them), in no fixed order; `worker`
// (0 .. threads-1) names the thread, so a job may use scratch space of its
// own thread. Returns when every started job has returned. With n <= 1 or
// threads <= 1 everything runs on the calling thread, in order.
//
// The helpers are one process-wide set of threads, one fewer than the
// hardware threads: a job may call `for_each` again (its thread then takes
// the inner jobs itself, with whichever helpers are free), and nesting
// never adds threads. The caller takes jobs itself until none are left, so
// a call never waits for a helper to start.
//
// A job that throws: the jobs not yet started are not started, those running
// finish, and the first exception caught is rethrown to the caller. In a
// child process made by fork() every job runs on the calling thread.
void for_each(size_t n, size_t threads, const std::function<void(size_t i, size_t worker)>& job);

// `for_each` for work that may wait (packing, say): a helper takes these
// jobs only when no other call has jobs for it, and leaves after its job
// when another call wants one, so that they fill threads that would sit
// idle without holding up other work. The calling thread takes them too,
// but before each it lends a hand to any other call that wants one, so it
// must not be holding a lock or a result that other jobs wait for. A
// worker number is never held by two threads at once, whoever comes back.
void for_each_in_background(size_t n, size_t threads,
                            const std::function<void(size_t i, size_t worker)>& job);

// Calls job(first, last) for blocks [first, last) of `block` indices (the
// last one shorter) covering 0 .. n-1, side by side through `for_each` on
// the threads worth using for that many blocks. For work where every index
// is worked out alone, so that neither the blocks nor the threads they run
// on change a value. n == 0 calls nothing; `block` must be at least 1.
// With `alone_below`, fewer indices than that run on the calling thread:
// for work that costs less than waking a helper does.
template <class Job>
void for_blocks(size_t n, size_t block, size_t alone_below, Job&& job) {
    const size_t count = n / block + (n % block != 0);
    for_each(count, n < alone_below ? 1 : workers::count(count), [&](size_t b, size_t) {
        const size_t first = b * block;
        job(first, std::min(n, first + block));
    });
}
template <class Job>
void for_blocks(size_t n, size_t block, Job&& job) {
    for_blocks(n, block, 0, std::forward<Job>(job));
}

}  // namespace workers
