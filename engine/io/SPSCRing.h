#pragma once
// Lock-free single-producer single-consumer ring of float samples: the only way audio crosses
// threads. Never blocks, never allocates after construction, never overwrites unread samples.
// Both counters are stream indices that only grow; the slot of index i is i & mask.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace vvx::engine {

class SPSCRing {
  public:
    // Capacity is the smallest power of two >= requested (at least 1).
    explicit SPSCRing(std::int64_t requestedCapacity);
    SPSCRing(const SPSCRing&) = delete;
    SPSCRing& operator=(const SPSCRing&) = delete;

    std::int64_t capacity() const noexcept { return capacity_; }

    // Producer only: writes as many of the samples as fit, in order; returns how many.
    std::int64_t write(const float* source, std::int64_t count) noexcept;
    std::int64_t write(std::span<const float> source) noexcept {
        return write(source.data(), static_cast<std::int64_t>(source.size()));
    }
    // Consumer only: copies up to count of the oldest samples out and consumes them.
    std::int64_t read(float* destination, std::int64_t count) noexcept;
    // Consumer only: drops up to count of the oldest samples; returns how many.
    std::int64_t discard(std::int64_t count) noexcept;
    // Readable samples, a snapshot that either side may take.
    std::int64_t available() const noexcept;

    std::int64_t written() const noexcept { return written_.load(std::memory_order_acquire); }
    std::int64_t consumed() const noexcept { return consumed_.load(std::memory_order_acquire); }

  private:
    std::int64_t capacity_;
    std::int64_t mask_;
    std::unique_ptr<float[]> storage_;
    alignas(64) std::atomic<std::int64_t> written_{0};
    alignas(64) std::atomic<std::int64_t> consumed_{0};
};

} // namespace vvx::engine
