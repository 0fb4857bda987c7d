/*
 * Scrambling and unscrambling share one recipe. Each call builds a fresh key stream from the same
 * starting state, so byte i of any text is XORed with the same key byte every time, and a second
 * XOR restores it. Scrambling writes each resulting byte as two lower-case hex digits, high nibble
 * first. Unscrambling reads the pairs back and accepts either case.
 */
#include "engine/model/Tags.h"

#include "engine/EngineError.h"

#include <cstdint>

namespace vvx::engine::model::Tags {

namespace {

// SplitMix64 from a fixed seed, eight key bytes per step.
class KeyStream {
  public:
    // A new word is drawn only after all eight bytes of the previous one are used, and its bytes
    // are given out lowest first.
    std::uint8_t next() {
        if (left_ == 0) {
            state_ += 0x9E3779B97F4A7C15ULL;
            std::uint64_t z = state_;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            word_ = z ^ (z >> 31);
            left_ = 8;
        }
        --left_;
        const auto byte = static_cast<std::uint8_t>(word_ & 0xFFu);
        word_ >>= 8;
        return byte;
    }

  private:
    std::uint64_t state_ = 0x5645494C564F5854ULL;
    std::uint64_t word_ = 0;
    int left_ = 0;
};

// Returns the digit's value from 0 to 15, or -1 for any other character, which unscramble treats
// as bad input; for example, 'B' gives 11.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string scramble(std::string_view plain) {
    static constexpr char digits[] = "0123456789abcdef";
    KeyStream key;
    std::string out;
    out.reserve(plain.size() * 2);
    for (char c : plain) {
        const auto byte = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) ^ key.next());
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xFu]);
    }
    return out;
}

std::string unscramble(std::string_view scrambled) {
    // An odd length cannot hold whole bytes, so the call fails before producing any output; empty
    // input gives an empty string.
    if (scrambled.size() % 2 != 0) throw EngineError("bad scrambled text");
    KeyStream key;
    std::string out;
    out.reserve(scrambled.size() / 2);
    for (std::size_t i = 0; i < scrambled.size(); i += 2) {
        const int high = hexValue(scrambled[i]), low = hexValue(scrambled[i + 1]);
        if (high < 0 || low < 0) throw EngineError("bad scrambled text");
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(high * 16 + low) ^ key.next()));
    }
    return out;
}

} // namespace vvx::engine::model::Tags
