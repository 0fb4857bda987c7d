#pragma once
// Key material kept where a crash leaves no copy: on pages locked in memory (never swapped out)
// and excluded from core dumps, and wiped when released. SecretBytes<N> is a fixed-size array of
// bytes in such a page; copies take a place of their own there. Thread-safe.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace vvx::platform {

// A place for up to kSecretSlot bytes on a protected page; wiped and given back by release.
std::uint8_t* takeSecretSlot();
void releaseSecretSlot(std::uint8_t* slot) noexcept;
inline constexpr std::size_t kSecretSlot = 64;

template <std::size_t N> class SecretBytes {
    static_assert(N > 0 && N <= kSecretSlot);

  public:
    SecretBytes() : bytes_(takeSecretSlot()) {}
    SecretBytes(std::initializer_list<std::uint8_t> values) : SecretBytes() {
        std::copy_n(values.begin(), std::min(N, values.size()), bytes_);
    }
    SecretBytes(const SecretBytes& other) : SecretBytes() { std::copy_n(other.bytes_, N, bytes_); }
    SecretBytes& operator=(const SecretBytes& other) {
        std::copy_n(other.bytes_, N, bytes_);
        return *this;
    }
    ~SecretBytes() { releaseSecretSlot(bytes_); }

    static constexpr std::size_t size() noexcept { return N; }
    std::uint8_t* data() noexcept { return bytes_; }
    const std::uint8_t* data() const noexcept { return bytes_; }
    std::uint8_t* begin() noexcept { return bytes_; }
    std::uint8_t* end() noexcept { return bytes_ + N; }
    const std::uint8_t* begin() const noexcept { return bytes_; }
    const std::uint8_t* end() const noexcept { return bytes_ + N; }
    std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }
    void fill(std::uint8_t value) noexcept { std::fill_n(bytes_, N, value); }
    // For interfaces that take exactly N bytes; anything that takes a range takes these too.
    operator std::span<const std::uint8_t, N>() const noexcept {
        return std::span<const std::uint8_t, N>(bytes_, N);
    }

    // Whole keys compared without an early exit.
    friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
        std::uint8_t difference = 0;
        for (std::size_t i = 0; i < N; ++i)
            difference = static_cast<std::uint8_t>(difference | (a.bytes_[i] ^ b.bytes_[i]));
        return difference == 0;
    }

  private:
    std::uint8_t* bytes_;
};

} // namespace vvx::platform
