#pragma once
// The stick's side of the sealed session, written apart from the Mac's for tests: it checks the
// Mac's response, gives its own proof and seals frames in the stick's direction.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vvx::testing {

class StickSessionPeer {
  public:
    StickSessionPeer(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce);

    const std::vector<std::uint8_t>& nonce() const { return nonce_; }
    // The stick's proof when the Mac's 32-byte response holds, otherwise none.
    std::optional<std::vector<std::uint8_t>> answer(std::span<const std::uint8_t> macResponse);
    // A frame sealed by the stick under counter (after a successful answer).
    std::vector<std::uint8_t> seal(std::uint32_t counter, std::span<const std::uint8_t> payload);
    // A frame sealed by the Mac, opened without any replay rule; none when its tag is wrong.
    std::optional<std::vector<std::uint8_t>> openMacFrame(std::span<const std::uint8_t> frame);

  private:
    std::vector<std::uint8_t> key_;
    std::vector<std::uint8_t> nonce_;
    std::vector<std::uint8_t> sessionKey_;
};

} // namespace vvx::testing
