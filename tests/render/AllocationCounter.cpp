#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

// The test binary's operator new, forwarding to malloc, so a test can see whether code it runs
// allocates. Kept in a file of its own: nothing inlines it into the callers.
namespace {
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
} // namespace

void* operator new(std::size_t size) {
    if (tCounting) ++tAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace rendertest {

void StartCountingAllocations() {
    tAllocations = 0;
    tCounting = true;
}

long StopCountingAllocations() {
    tCounting = false;
    return tAllocations;
}

} // namespace rendertest
