#pragma once
// Job runners: a new detached thread per job (the program), at once on the
// calling thread, or held until a test steps them.
#include "app/context.hpp"

#include <deque>
#include <functional>

namespace app {

// Each job on its own detached thread; the program ends without waiting for
// them. An exception a job lets escape ends that job only (its channel closes).
class ThreadJobs final : public Jobs {
public:
    void run(std::function<void()> work) override;
};

// Runs each job to its end inside `run`.
class InlineJobs final : public Jobs {
public:
    void run(std::function<void()> work) override;
};

// Holds jobs until `step` runs the oldest; tests decide when work finishes.
class StepJobs final : public Jobs {
public:
    void run(std::function<void()> work) override;
    // Runs the oldest held job; false when none is held.
    bool step();
    // Runs held jobs (and any they start) until none is left.
    void run_all();
    // Destroys the oldest held job unrun, as a runner that cannot start it.
    bool drop();
    size_t pending() const { return held_.size(); }
    size_t started() const { return started_; }

private:
    std::deque<std::function<void()>> held_;
    size_t started_ = 0;
};

}  // namespace app
