// Huge-page memory for large buffers.
#include "big_bytes.hpp"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>

namespace big {

namespace {

constexpr size_t kHuge = size_t(2) << 20;

size_t rounded(size_t bytes) {
    return (bytes + kHuge - 1) / kHuge * kHuge;
}

}  // namespace

// note: under AddressSanitizer the heap serves large buffers too, so that
// an access past one is caught.
#if defined(__SANITIZE_ADDRESS__)
#define VORBELL_BIG_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORBELL_BIG_FROM_HEAP 1
#endif
#endif

void* allocate(size_t bytes) {
    if (bytes < kHuge) return ::operator new(bytes);
    if (bytes > size_t(-1) - 2 * kHuge) throw std::bad_alloc();
    const size_t size = rounded(bytes);
#ifdef VORBELL_BIG_FROM_HEAP
    void* p = std::aligned_alloc(kHuge, size);
    if (!p) throw std::bad_alloc();
#else
    // note: a mapping of its own, given back whole when freed: the heap
    // keeps what it once held (its threshold for mappings rises with the
    // sizes freed), so an export of many models would grow with each.
    void* raw = ::mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    // note: the mapping is one huge page longer than asked, so a start on a
    // 2 MiB bound lies inside it; what lies before and after goes back.
    const uintptr_t at = uintptr_t(raw), start = (at + kHuge - 1) / kHuge * kHuge;
    if (start > at) ::munmap(raw, start - at);
    if (const size_t tail = at + kHuge - start; tail > 0)
        ::munmap(reinterpret_cast<void*>(start + size), tail);
    void* p = reinterpret_cast<void*>(start);
#endif
#ifdef MADV_HUGEPAGE
    // note: only a hint; where it is refused the memory works all the same.
    (void)::madvise(p, size, MADV_HUGEPAGE);
#endif
    return p;
}

void deallocate(void* p, size_t bytes) noexcept {
    if (bytes < kHuge)
        ::operator delete(p);
    else
#ifdef VORBELL_BIG_FROM_HEAP
        std::free(p);
#else
        ::munmap(p, rounded(bytes));
#endif
}

}  // namespace big
