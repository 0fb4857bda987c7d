#pragma once
// Counts the allocations of the calling thread while counting is on. Linking
// AllocationCounter.cpp replaces the program's operator new.

namespace vvx::testing {

// Counting is on while one of these exists on the thread.
class CountAllocations {
  public:
    CountAllocations();
    ~CountAllocations();
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;
};

long allocationsCounted();
void resetAllocationCount();

} // namespace vvx::testing
