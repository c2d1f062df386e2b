#pragma once
// A process-wide store of costly byte strings (encoded textures, finished
// KN5 models) under a key that stands for everything they were made from, so
// that a later export takes them instead of making them again. Bounded in
// bytes; a request for bytes that another thread is making waits for them
// rather than making them twice. One mutex, held only for a look-up or a
// store, never while bytes are made.
#include "big_bytes.hpp"
#include "result.hpp"

#include <cstddef>
#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

template <class Key>
class ByteCache {
public:
    // Keeps at most `budget` bytes (the sum of the stored sizes).
    explicit ByteCache(size_t budget) : budget_(budget) {}

    // The bytes under `key`; when none are stored, those of `make()` (a
    // `Result<SharedBytes>`, made outside the lock), which are then stored.
    // While one thread makes the bytes of a key, other requests for it wait
    // and get the same result. A failure is returned to every waiting
    // request and nothing is stored. Counts as a use of the key this round.
    template <class Make>
    Result<SharedBytes> get(const Key& key, Make&& make) {
        std::promise<Result<SharedBytes>> promise;
        {
            std::unique_lock lock(mutex_);
            if (auto it = map_.find(key); it != map_.end()) {
                touch(it);
                return it->second.bytes;
            }
            if (auto it = pending_.find(key); it != pending_.end()) {
                std::shared_future<Result<SharedBytes>> wait = it->second;
                lock.unlock();
                return wait.get();
            }
            pending_.emplace(key, promise.get_future().share());
        }
        std::optional<Result<SharedBytes>> tried;
        try {
            tried.emplace(make());
        } catch (...) {
            // note: a throw (out of memory) reaches the waiting requests too,
            // and the key may be made again later.
            {
                std::lock_guard lock(mutex_);
                pending_.erase(key);
            }
            promise.set_exception(std::current_exception());
            throw;
        }
        Result<SharedBytes> made = std::move(*tried);
        {
            std::lock_guard lock(mutex_);
            if (made) put(key, *made);
            pending_.erase(key);
        }
        promise.set_value(made);
        return made;
    }

    // The bytes under `key`, or null; a hit counts as a use this round.
    SharedBytes find(const Key& key) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(key);
        if (it == map_.end()) return nullptr;
        touch(it);
        return it->second.bytes;
    }

    // Ends a round of use: drops every entry that was neither made nor found
    // since the previous call.
    void end_round() {
        std::lock_guard lock(mutex_);
        for (auto it = map_.begin(); it != map_.end();) {
            if (it->second.round == round_) {
                ++it;
                continue;
            }
            held_ -= it->second.bytes->size();
            lru_.erase(it->second.lru);
            it = map_.erase(it);
        }
        ++round_;
    }

    // Drops every entry (requests being made still store theirs).
    void clear() {
        std::lock_guard lock(mutex_);
        map_.clear();
        lru_.clear();
        held_ = 0;
    }

    // The bytes held and the number of entries.
    std::pair<size_t, size_t> held() const {
        std::lock_guard lock(mutex_);
        return {held_, map_.size()};
    }

private:
    struct Entry {
        SharedBytes bytes;
        uint64_t round = 0;
        typename std::list<Key>::iterator lru;  // its place in `lru_`
    };
    using Map = std::map<Key, Entry>;

    void touch(typename Map::iterator it) {
        it->second.round = round_;
        lru_.splice(lru_.end(), lru_, it->second.lru);
    }

    // Stores `bytes` as the most recently used entry, dropping the least
    // recently used ones beyond the budget; bytes larger than the whole
    // budget are not kept.
    void put(const Key& key, const SharedBytes& bytes) {
        if (auto it = map_.find(key); it != map_.end()) {
            held_ -= it->second.bytes->size();
            lru_.erase(it->second.lru);
            map_.erase(it);
        }
        if (!bytes || bytes->size() > budget_) return;
        while (held_ + bytes->size() > budget_) {
            auto old = map_.find(lru_.front());
            held_ -= old->second.bytes->size();
            map_.erase(old);
            lru_.pop_front();
        }
        lru_.push_back(key);
        map_.emplace(key, Entry{bytes, round_, std::prev(lru_.end())});
        held_ += bytes->size();
    }

    const size_t budget_;
    mutable std::mutex mutex_;
    Map map_;
    std::list<Key> lru_;  // least recently used first
    std::map<Key, std::shared_future<Result<SharedBytes>>> pending_;
    size_t held_ = 0;
    uint64_t round_ = 0;
};
