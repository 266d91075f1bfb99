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
// Every form that the deletes below may free is replaced too: a library's nothrow new (a stable
// sort's temporary buffer) freed here must have come from malloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (tCounting) ++tAllocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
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
