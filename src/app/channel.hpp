#pragma once
// A single-message channel between a worker and the UI thread: the worker
// sends at most one message, the UI polls without blocking and tells "no
// message yet" from "closed without a message". Dropping the receiver
// abandons the job: a later send finds no one and reports it.
#include <cassert>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace app {

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::optional<T> message;
    bool closed = false;  // every sender is gone
    bool receiver_gone = false;
};
// Closes the channel when the last copy of a sender goes away.
template <class T>
struct SenderToken {
    explicit SenderToken(std::shared_ptr<ChannelState<T>> s) : state(std::move(s)) {}
    SenderToken(const SenderToken&) = delete;
    SenderToken& operator=(const SenderToken&) = delete;
    ~SenderToken() {
        std::lock_guard lock(state->mutex);
        state->closed = true;
    }
    std::shared_ptr<ChannelState<T>> state;
};
}  // namespace detail

enum class Poll { Empty, Closed, Ready };

// What a poll found; `message` is set exactly when `state` is Ready.
template <class T>
struct Polled {
    Poll state = Poll::Empty;
    std::optional<T> message;
};

// The worker's end. Copyable (job functions are copied around); the channel
// closes when the last copy is destroyed.
template <class T>
class Sender {
public:
    // Delivers the message; false when the receiver is gone (the message is
    // dropped) or a message was already sent.
    bool send(T message) const {
        std::lock_guard lock(token_->state->mutex);
        auto& s = *token_->state;
        if (s.receiver_gone || s.message) return false;
        s.message = std::move(message);
        return true;
    }
    // True while the receiving end exists.
    bool receiver_alive() const {
        std::lock_guard lock(token_->state->mutex);
        return !token_->state->receiver_gone;
    }

private:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s)
        : token_(std::make_shared<detail::SenderToken<T>>(std::move(s))) {}
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    std::shared_ptr<detail::SenderToken<T>> token_;
};

// The UI thread's end: move-only; destroying it abandons the job.
template <class T>
class Receiver {
public:
    Receiver(Receiver&& o) noexcept : state_(std::move(o.state_)) {}
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            release();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Takes the message when one arrived; Closed when every sender is gone
    // without sending; Empty otherwise. Never blocks.
    Polled<T> poll() {
        assert(state_);
        std::lock_guard lock(state_->mutex);
        if (state_->message) {
            Polled<T> out{Poll::Ready, std::move(state_->message)};
            state_->message.reset();
            return out;
        }
        return {state_->closed ? Poll::Closed : Poll::Empty, std::nullopt};
    }

    // Whether two receivers are the same end (tests tell jobs apart by it).
    bool same(const Receiver& o) const { return state_ == o.state_; }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    void release() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        state_->message.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A fresh channel: the sending end for the worker, the receiving end for the UI.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace app
