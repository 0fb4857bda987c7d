/*
 * Producer and consumer sides of the ring over a power-of-two float buffer. write and read load
 * their own counter relaxed and the other side's with acquire, copy what fits or is readable in at
 * most two pieces around the wrap, then store their grown counter with release so the other side
 * sees the samples before the count; discard only advances the consumer counter.
 */
#include "engine/io/SPSCRing.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vvx::engine {

// Rounding up to a power of two lets mask_ stand in for a modulo; e.g. a request of 1000 gives
// capacity 1024 and mask 1023.
SPSCRing::SPSCRing(std::int64_t requestedCapacity)
    : capacity_(static_cast<std::int64_t>(
          std::bit_ceil(static_cast<std::uint64_t>(std::max<std::int64_t>(requestedCapacity, 1))))),
      mask_(capacity_ - 1), storage_(new float[static_cast<std::size_t>(capacity_)]()) {}

std::int64_t SPSCRing::write(const float* source, std::int64_t count) noexcept {
    const std::int64_t w = written_.load(std::memory_order_relaxed);
    const std::int64_t r = consumed_.load(std::memory_order_acquire);
    // w - r is the unread count, so the free room is capacity minus it; a count of zero or less
    // returns 0 without touching written_.
    const std::int64_t k = std::min(count, capacity_ - (w - r));
    if (k <= 0) return 0;
    const std::int64_t slot = w & mask_;
    // first covers the slots up to the buffer's end; e.g. capacity 8, slot 6 and k 4 copy 2
    // samples there, then 2 from slot 0.
    const std::int64_t first = std::min(capacity_ - slot, k);
    std::memcpy(storage_.get() + slot, source, static_cast<std::size_t>(first) * sizeof(float));
    if (k > first)
        std::memcpy(storage_.get(), source + first,
                    static_cast<std::size_t>(k - first) * sizeof(float));
    written_.store(w + k, std::memory_order_release);
    return k;
}

std::int64_t SPSCRing::read(float* destination, std::int64_t count) noexcept {
    const std::int64_t r = consumed_.load(std::memory_order_relaxed);
    const std::int64_t w = written_.load(std::memory_order_acquire);
    const std::int64_t k = std::min(count, w - r);
    if (k <= 0) return 0;
    const std::int64_t slot = r & mask_;
    const std::int64_t first = std::min(capacity_ - slot, k);
    std::memcpy(destination, storage_.get() + slot,
                static_cast<std::size_t>(first) * sizeof(float));
    if (k > first)
        std::memcpy(destination + first, storage_.get(),
                    static_cast<std::size_t>(k - first) * sizeof(float));
    consumed_.store(r + k, std::memory_order_release);
    return k;
}

std::int64_t SPSCRing::discard(std::int64_t count) noexcept {
    const std::int64_t r = consumed_.load(std::memory_order_relaxed);
    const std::int64_t k = std::min(count, written_.load(std::memory_order_acquire) - r);
    if (k <= 0) return 0;
    consumed_.store(r + k, std::memory_order_release);
    return k;
}

std::int64_t SPSCRing::available() const noexcept {
    return written_.load(std::memory_order_acquire) - consumed_.load(std::memory_order_acquire);
}

} // namespace vvx::engine
