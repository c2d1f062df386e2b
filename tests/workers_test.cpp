/*
 * Drives workers::for_each and workers::for_each_in_background with small counting jobs and checks
 * the tallies once the call has returned. Jobs receive an index and a worker number; a per-number
 * busy counter, raised on entry and lowered on exit, reveals two threads sharing one number, which
 * would make them share scratch data too. The tests go from plain runs to background calls
 * competing with others, exceptions, nested calls and a forked process. Tallies touched by several
 * threads are atomic, while plain ones appear where the jobs are expected to run on one thread.
 */
#include "workers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Workers, EveryJobOnceWithItsThreadsScratch) {
    for (bool background : {false, true})
        for (size_t threads : {size_t(1), size_t(3), workers::count(1000)}) {
            SCOPED_TRACE(threads);
            SCOPED_TRACE(background ? "in the background" : "");
            std::vector<std::atomic<int>> runs(1000);
            std::vector<std::atomic<int>> busy(threads);
            std::atomic<bool> shared_scratch{false};
            const auto job = [&](size_t i, size_t worker) {
                // A failed ASSERT returns from this lambda alone, which is enough to keep busy
                // from being indexed out of range.
                ASSERT_LT(worker, threads);
                // fetch_add gives the value before the increment, so anything but 0 means another
                // job is still inside under this number.
                if (busy[worker].fetch_add(1) != 0) shared_scratch = true;
                ++runs[i];
                --busy[worker];
            };
            if (background)
                workers::for_each_in_background(runs.size(), threads, job);
            else
                workers::for_each(runs.size(), threads, job);
            EXPECT_FALSE(shared_scratch) << "two threads at once under one worker number";
            EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r.load() == 1; }));
        }
}

TEST(Workers, BackgroundJobsGiveWayAndKeepTheirWorkerNumbers) {
    // One thread packs in the background while another keeps starting
    // calls of its own: helpers leave the background call for those and come
    // back, and every background job still runs once, under a number no
    // other thread holds at the time.
    const size_t threads = workers::count(1000);
    std::vector<std::atomic<int>> runs(4000);
    std::vector<std::atomic<int>> busy(threads);
    std::atomic<bool> shared_scratch{false}, out_of_range{false};
    std::atomic<size_t> other_jobs{0};
    // Two outer jobs for two threads: side 0 issues the background call, side 1 the competing
    // ones.
    workers::for_each(2, 2, [&](size_t side, size_t) {
        if (side == 0) {
            workers::for_each_in_background(runs.size(), threads, [&](size_t i, size_t worker) {
                if (worker >= threads) return void(out_of_range = true);
                if (busy[worker].fetch_add(1) != 0) shared_scratch = true;
                // volatile keeps the arithmetic from being optimised away, so a job lasts long
                // enough to overlap with the other side's calls.
                volatile uint64_t x = i;
                for (int k = 0; k < 2000; ++k) x = x * 6364136223846793005u + 1;
                ++runs[i];
                --busy[worker];
            });
        } else {
            for (int round = 0; round < 200; ++round)
                workers::for_each(32, threads, [&](size_t, size_t) { ++other_jobs; });
        }
    });
    EXPECT_FALSE(out_of_range);
    EXPECT_FALSE(shared_scratch) << "two threads at once under one worker number";
    EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r.load() == 1; }));
    EXPECT_EQ(other_jobs.load(), 200u * 32u);
}

TEST(Workers, AThrowingJobReachesTheCallerAndTheRestAreNotStarted) {
    // One thread: in order, nothing after the throw.
    std::vector<size_t> ran;
    EXPECT_THROW(workers::for_each(100, 1,
                                   [&](size_t i, size_t) {
                                       // A plain vector will do, as a single thread runs these
                                       // jobs one after another.
                                       ran.push_back(i);
                                       if (i == 3) throw std::runtime_error("job 3");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(ran, (std::vector<size_t>{0, 1, 2, 3}));

    // Several threads: the first job started throws while the others wait
    // for it; of a hundred million jobs only a handful ever start.
    const size_t threads = std::max<size_t>(2, workers::count(64));
    constexpr size_t kJobs = 100'000'000;
    std::atomic<size_t> started{0}, finished{0};
    std::atomic<bool> thrown{false};
    try {
        workers::for_each(kJobs, threads, [&](size_t, size_t) {
            // Exactly one job sees 0 here. It sets thrown before throwing, since the others spin
            // on that flag and the call could not finish while they do.
            if (started.fetch_add(1) == 0) {
                thrown = true;
                throw std::out_of_range("the first job");
            }
            while (!thrown) std::this_thread::yield();
            ++finished;
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "the first job");
    }
    // The throwing job is counted in started but not in finished, hence the 1.
    EXPECT_EQ(finished.load() + 1, started.load()) << "every started job ended before the call returned";
    EXPECT_LT(started.load(), kJobs / 2);
}

TEST(Workers, NestedCallsShareTheSameThreads) {
    // Each thread counts once however deep it is in nested jobs.
    thread_local int depth = 0;
    std::atomic<size_t> live{0}, peak{0}, inner_jobs{0};
    auto enter = [&] {
        // depth belongs to the running thread, so a job entered from within another on the same
        // thread does not raise live again.
        if (depth++ > 0) return;
        const size_t now = ++live;
        size_t seen = peak.load();
        // A failed exchange reloads seen, so the loop ends once peak is at least now: with now 5
        // and peak raised from 3 to 6 meanwhile, it stops without writing.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    };
    auto leave = [&] {
        if (--depth == 0) --live;
    };
    const size_t threads = workers::count(64);
    workers::for_each(64, threads, [&](size_t, size_t) {
        enter();
        workers::for_each(64, threads, [&](size_t, size_t) {
            enter();
            workers::for_each(8, threads, [&](size_t, size_t) { ++inner_jobs; });
            leave();
        });
        leave();
    });
    EXPECT_EQ(inner_jobs.load(), 64u * 64u * 8u);
    EXPECT_LE(peak.load(), std::max<size_t>(threads, std::thread::hardware_concurrency()));

    // An exception deep inside reaches the outermost caller.
    EXPECT_THROW(workers::for_each(16, threads,
                                   [&](size_t i, size_t) {
                                       workers::for_each(16, threads, [&](size_t k, size_t) {
                                           if (i == 5 && k == 7) throw std::length_error("inner");
                                       });
                                   }),
                 std::length_error);
}

TEST(Workers, AForkedChildRunsItsJobsItself) {
    // The helpers wait in the parent; a child made then has none of them.
    std::atomic<size_t> ran{0};
    workers::for_each(64, workers::count(64), [&](size_t, size_t) { ++ran; });
    ASSERT_EQ(ran.load(), 64u);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // fork copies just the calling thread. The child leaves through _exit so that it does not
    // carry on with the test runner's remaining work.
    if (child == 0) {
        size_t in_order = 0;
        workers::for_each(64, workers::count(64), [&](size_t i, size_t worker) {
            // The count advances only when the next expected index arrives under number 0; one job
            // out of order leaves it short of 64, and the child then exits with 1.
            if (i == in_order && worker == 0) ++in_order;
        });
        ::_exit(in_order == 64 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
