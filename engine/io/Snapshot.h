#pragma once
// A value that one thread publishes and any thread reads whole: never a mix of two
// publications. The writer never waits; a reader retries while a publication is under way.
// The value is kept as atomic words, so no byte is ever read while it is written.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>

namespace vvx::engine {

template <typename T>
requires std::is_trivially_copyable_v<T>
class Snapshot {
  public:
    Snapshot() { publish(T{}); }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    // Writer only.
    void publish(const T& value) noexcept {
        Words raw{};
        std::memcpy(raw.data(), &value, sizeof(T));
        const std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
        sequence_.store(sequence + 1, std::memory_order_relaxed); // odd: under way
        // Release: a reader that sees any new word also sees the odd count before it.
        for (std::size_t i = 0; i < kWords; ++i)
            words_[i].store(raw[i], std::memory_order_release);
        sequence_.store(sequence + 2, std::memory_order_release);
    }

    // Any thread.
    T read() const noexcept {
        Words raw{};
        for (;;) {
            const std::uint64_t before = sequence_.load(std::memory_order_acquire);
            if (before & 1) {
                std::this_thread::yield();
                continue;
            }
            // Acquire: the second look at the count comes after every word.
            for (std::size_t i = 0; i < kWords; ++i)
                raw[i] = words_[i].load(std::memory_order_acquire);
            if (sequence_.load(std::memory_order_relaxed) == before) break;
        }
        T value;
        std::memcpy(static_cast<void*>(&value), raw.data(), sizeof(T));
        return value;
    }

  private:
    static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;
    using Words = std::array<std::uint64_t, kWords>;

    std::atomic<std::uint64_t> sequence_{0};
    std::array<std::atomic<std::uint64_t>, kWords> words_{};
};

} // namespace vvx::engine
