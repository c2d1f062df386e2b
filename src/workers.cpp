// The process-wide helper threads and the calls that share them.
#include "workers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>

namespace workers {

namespace {

// note: read once: the C library reads it from a system file on every call,
// which costs more than a rebuild that finds everything in its memory.
size_t hardware() {
    static const size_t threads = std::max(1u, std::thread::hardware_concurrency());
    return threads;
}

// One `for_each` call in progress. The fields under "pool" are guarded by
// the pool's mutex.
struct Batch {
    const std::function<void(size_t, size_t)>& job;
    const size_t n;
    const bool background;
    std::atomic<size_t> next{0};
    std::mutex error_mutex;
    std::exception_ptr error;
    // pool
    size_t room = 0;             // helpers that may still join
    size_t joined = 0;           // helpers that joined
    size_t left = 0;             // helpers that are done with it
    size_t named = 0;            // worker numbers given to helpers so far
    std::vector<size_t> unused;  // of those, the numbers of helpers that left early
    std::condition_variable all_left;

    Batch(const std::function<void(size_t, size_t)>& j, size_t count, bool in_background)
        : job(j), n(count), background(in_background) {}

    bool has_work() const { return next.load(std::memory_order_relaxed) < n; }

    // Takes jobs until none are left, or until `stop()` after a job.
    template <class Stop>
    void run(size_t worker, const Stop& stop) {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
            try {
                job(i, worker);
            } catch (...) {
                {
                    std::lock_guard lock(error_mutex);
                    if (!error) error = std::current_exception();
                }
                next.store(n, std::memory_order_relaxed);
            }
            if (stop()) return;
        }
    }
};

class Pool {
public:
    // Runs `b` with up to `helpers` helpers besides the calling thread.
    void run(Batch& b, size_t helpers) {
        size_t wake = 0;
        {
            std::lock_guard lock(mutex_);
            start_threads();
            b.room = wake = std::min(helpers, threads_.size());
            if (b.room > 0) {
                batches_.push_back(&b);
                if (!b.background) ++foreground_;
            }
        }
        // note: the room as it was: helpers that joined meanwhile change it.
        for (size_t k = 0; k < wake; ++k) wake_.notify_one();
        if (b.background) {
            // note: the caller of a call in the background lends a hand to
            // other calls first, as its helpers do, so that a thread that
            // packs what it made never holds up the rest.
            for (;;) {
                if (foreground_.load(std::memory_order_relaxed) > 0) {
                    std::unique_lock lock(mutex_);
                    if (Batch* other = pick(false)) {
                        help(*other, lock);
                        continue;
                    }
                }
                if (!b.has_work()) break;
                b.run(0, [] { return true; });
            }
        } else {
            b.run(0, [] { return false; });
        }
        std::unique_lock lock(mutex_);
        if (auto it = std::find(batches_.begin(), batches_.end(), &b); it != batches_.end()) {
            batches_.erase(it);
            if (!b.background) --foreground_;
        }
        b.all_left.wait(lock, [&] { return b.left == b.joined; });
    }

private:
    // note: started on first use and never stopped: a helper may still be
    // finishing a job of a thread that outlives static destruction.
    void start_threads() {
        if (started_) return;
        started_ = true;
        try {
            for (size_t t = 1; t < hardware(); ++t) threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            // note: a helper that cannot be started leaves its share to the others.
        }
        for (std::thread& t : threads_) t.detach();
    }

    // The newest call with room for a helper and jobs left: the innermost
    // of nested calls first, so that started work ends soonest, and calls in
    // the background only when no other has jobs for a helper.
    Batch* pick(bool background = true) {
        for (auto it = batches_.rbegin(); it != batches_.rend(); ++it)
            if (!(*it)->background && (*it)->room > 0 && (*it)->has_work()) return *it;
        if (background)
            for (auto it = batches_.rbegin(); it != batches_.rend(); ++it)
                if ((*it)->room > 0 && (*it)->has_work()) return *it;
        return nullptr;
    }

    // Whether a helper in a call in the background should leave it after
    // its job, for another call that has jobs for it.
    bool wanted_elsewhere() {
        if (foreground_.load(std::memory_order_relaxed) == 0) return false;
        std::lock_guard lock(mutex_);
        return pick(false) != nullptr;
    }

    // Joins `b` as a helper, takes its jobs as `run` does and leaves it;
    // `lock` (held) is let go meanwhile.
    void help(Batch& b, std::unique_lock<std::mutex>& lock) {
        --b.room;
        ++b.joined;
        size_t worker = 0;
        if (b.unused.empty()) {
            worker = ++b.named;
        } else {
            worker = b.unused.back();
            b.unused.pop_back();
        }
        // note: a helper woken for one call may have taken a newer one
        // instead; another helper is woken for what is left, so that no
        // call with room waits for a helper while helpers sleep.
        if (pick()) wake_.notify_one();
        lock.unlock();
        if (b.background)
            b.run(worker, [this] { return wanted_elsewhere(); });
        else
            b.run(worker, [] { return false; });
        lock.lock();
        // note: a helper that left with jobs still to do makes room for
        // another, which takes its worker number.
        if (b.has_work()) {
            ++b.room;
            b.unused.push_back(worker);
        }
        if (++b.left == b.joined) b.all_left.notify_one();
    }

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (Batch* b = pick())
                help(*b, lock);
            else
                wake_.wait(lock);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Batch*> batches_;
    std::atomic<size_t> foreground_{0};  // calls in `batches_` not in the background
    std::vector<std::thread> threads_;
    bool started_ = false;
};

Pool& pool() {
    // note: never destroyed (see `start_threads`).
    static Pool* p = new Pool;
    return *p;
}

// note: a child made by fork() has none of the parent's helpers, the pool's
// locks may be left as they were in the middle of a wait, and threads it
// started could meet locks that other threads of the parent held; so a
// child runs every job on its calling thread.
std::atomic<bool> g_forked{false};
void note_fork_in_child() {
    g_forked.store(true, std::memory_order_relaxed);
}
const bool kWatchingForks = ::pthread_atfork(nullptr, nullptr, note_fork_in_child) == 0;

}  // namespace

size_t count(size_t jobs) {
    return std::max<size_t>(1, std::min(hardware(), jobs));
}

namespace {

void run(size_t n, size_t threads, const std::function<void(size_t i, size_t worker)>& job, bool background) {
    threads = std::min(threads, n);
    if (threads <= 1 || g_forked.load(std::memory_order_relaxed)) {
        for (size_t i = 0; i < n; ++i) job(i, 0);
        return;
    }
    Batch b(job, n, background);
    pool().run(b, threads - 1);
    if (b.error) std::rethrow_exception(b.error);
}

}  // namespace

void for_each(size_t n, size_t threads, const std::function<void(size_t i, size_t worker)>& job) {
    run(n, threads, job, false);
}

void for_each_in_background(size_t n, size_t threads,
                            const std::function<void(size_t i, size_t worker)>& job) {
    run(n, threads, job, true);
}

}  // namespace workers
