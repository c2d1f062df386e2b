#include "app/runner.hpp"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace app {
namespace {

void guarded(const std::function<void()>& work) {
    // note: a job that throws must not end the program; its channel's sender
    // goes away with `work`, which the UI sees as a closed channel.
    try {
        work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorbell: a background job failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vorbell: a background job failed\n");
    }
}

}  // namespace

void ThreadJobs::run(std::function<void()> work) {
    try {
        std::thread([w = std::move(work)]() mutable {
            guarded(w);
            w = nullptr;  // release the job's captures (and senders) on the worker
        }).detach();
    } catch (const std::system_error& e) {
        // The thread could not start: the lambda and `work` are gone, so the
        // job's channel is closed and the UI reports it like a failed job.
        std::fprintf(stderr, "vorbell: could not start a background job: %s\n", e.what());
    }
}

void InlineJobs::run(std::function<void()> work) {
    guarded(work);
}

void StepJobs::run(std::function<void()> work) {
    ++started_;
    held_.push_back(std::move(work));
}

bool StepJobs::step() {
    if (held_.empty()) return false;
    std::function<void()> w = std::move(held_.front());
    held_.pop_front();
    guarded(w);
    return true;
}

void StepJobs::run_all() {
    while (step()) {
    }
}

bool StepJobs::drop() {
    if (held_.empty()) return false;
    held_.pop_front();
    return true;
}

}  // namespace app
