#pragma once
// Large byte buffers that are written whole once made (model files, zip
// archives): growing one leaves the new bytes unset rather than zero-filled,
// and a large one lies on 2 MiB pages where the system offers them, since
// faulting fresh memory in page by page costs more than writing it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace big {

// Memory for `bytes` bytes: from the ordinary heap below 2 MiB, else a
// mapping of its own on 2 MiB bounds with a hint for huge pages, given back
// to the system when it is freed. Throws std::bad_alloc.
void* allocate(size_t bytes);
// Returns memory from `allocate` of the same size.
void deallocate(void* p, size_t bytes) noexcept;

// A standard allocator on `allocate`, whose default construction of an
// element leaves it unset (so `resize` does not zero-fill).
template <class T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(big::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { big::deallocate(p, n * sizeof(T)); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
    template <class U>
    bool operator==(const Allocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace big

// The bytes of a file made in memory.
using Bytes = std::vector<uint8_t, big::Allocator<uint8_t>>;
// Bytes shared read-only between threads and caches.
using SharedBytes = std::shared_ptr<const Bytes>;
