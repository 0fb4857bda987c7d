#include "engine/tensor/BufferPool.h"

#include <algorithm>
#include <map>

namespace vvx::engine::tensor {

namespace {

constexpr std::size_t kSmallest = 16 * 1024;         // floats
constexpr std::size_t kPoolBytes = 64 * 1024 * 1024; // per thread

// Cleared when the thread's pool is destroyed, so that arrays released later on that thread
// (static ones at exit) free their buffers instead of touching the pool. Trivially
// destructible, so it can still be read then.
thread_local bool poolAlive = true;

struct Pool {
    std::multimap<std::size_t, std::vector<float>> byCapacity;
    std::size_t bytes = 0;
    ~Pool() { poolAlive = false; }
};

Pool& pool() {
    thread_local Pool instance;
    return instance;
}

} // namespace

std::vector<float> takeBuffer(std::size_t count) {
    if (count >= kSmallest && poolAlive) {
        Pool& p = pool();
        // The smallest pooled buffer that holds count floats without wasting more than half.
        const auto found = p.byCapacity.lower_bound(count);
        if (found != p.byCapacity.end() && found->first <= 2 * count) {
            std::vector<float> buffer = std::move(found->second);
            p.bytes -= found->first * sizeof(float);
            p.byCapacity.erase(found);
            buffer.resize(count);
            return buffer;
        }
    }
    return std::vector<float>(count);
}

std::vector<float> takeBuffer(std::size_t count, float value) {
    std::vector<float> buffer = takeBuffer(count);
    std::fill(buffer.begin(), buffer.end(), value);
    return buffer;
}

void returnBuffer(std::vector<float>&& buffer) noexcept {
    const std::size_t capacity = buffer.capacity();
    if (capacity < kSmallest || !poolAlive) return;
    try {
        Pool& p = pool();
        if (p.bytes + capacity * sizeof(float) > kPoolBytes) return;
        p.bytes += capacity * sizeof(float);
        p.byCapacity.emplace(capacity, std::move(buffer));
    } catch (...) {
        // Out of memory for the pool's own node: the buffer is simply freed.
    }
}

} // namespace vvx::engine::tensor
