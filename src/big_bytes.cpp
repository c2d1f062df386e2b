// Huge-page memory for large buffers.
#include "big_bytes.hpp"

#include <cstdlib>

#include <sys/mman.h>

namespace big {

namespace {

constexpr size_t kHuge = size_t(2) << 20;

size_t rounded(size_t bytes) {
    return (bytes + kHuge - 1) / kHuge * kHuge;
}

}  // namespace

void* allocate(size_t bytes) {
    if (bytes < kHuge) return ::operator new(bytes);
    if (bytes > size_t(-1) - kHuge) throw std::bad_alloc();
    void* p = std::aligned_alloc(kHuge, rounded(bytes));
    if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // note: only a hint; where it is refused the memory works all the same.
    (void)::madvise(p, rounded(bytes), MADV_HUGEPAGE);
#endif
    return p;
}

void deallocate(void* p, size_t bytes) noexcept {
    if (bytes < kHuge)
        ::operator delete(p);
    else
        std::free(p);
}

}  // namespace big
