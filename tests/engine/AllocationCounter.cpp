#include "tests/engine/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
} // namespace

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace vvx::testing {

CountAllocations::CountAllocations() {
    counting = true;
}
CountAllocations::~CountAllocations() {
    counting = false;
}
long allocationsCounted() {
    return allocations;
}
void resetAllocationCount() {
    allocations = 0;
}

} // namespace vvx::testing
