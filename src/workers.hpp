#pragma once
// Running independent jobs on a few threads at once: the caller's thread and
// short-lived helpers, all joined before the call returns.
#include <cstddef>
#include <functional>

namespace workers {

// The threads worth using for `jobs` independent jobs of similar size: the
// hardware threads, at most `jobs`, at least 1.
size_t count(size_t jobs);

// Calls job(i, worker) once for every i in 0 .. n-1, on up to `threads`
// threads (the calling thread is one of them), in no fixed order; `worker`
// (0 .. threads-1) names the thread, so a job may use scratch space of its
// own thread. Returns when every job has returned. Jobs must not throw. With
// n <= 1 or threads <= 1 everything runs on the calling thread, in order.
void for_each(size_t n, size_t threads, const std::function<void(size_t i, size_t worker)>& job);

}  // namespace workers
