#pragma once
// Opus for the stick's Bluetooth audio: one 20 ms packet at a time, mono, 16-bit samples, at the
// call's rate (8 or 16 kHz). The encoder and the decoder are both made up front; a coder that
// cannot be made leaves no object, and the caller falls back to IMA ADPCM.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;

namespace vvx::accessory {

class AccessoryOpus {
  public:
    // Room for one packet; libopus never needs more at these rates and bit rates.
    static constexpr std::size_t kMaxPacket = 400;

    // None when the rate is not one Opus takes or a coder cannot be made.
    static std::unique_ptr<AccessoryOpus> make(int rate, int bitRate);
    ~AccessoryOpus();
    AccessoryOpus(const AccessoryOpus&) = delete;
    AccessoryOpus& operator=(const AccessoryOpus&) = delete;

    int rate() const noexcept { return rate_; }
    std::size_t frameSize() const noexcept { return static_cast<std::size_t>(rate_ / 50); }

    // One packet for exactly frameSize() samples; none for any other count or on failure.
    std::vector<std::uint8_t> encode(std::span<const std::int16_t> samples);
    // The samples of one packet (up to 60 ms); empty for an empty or undecodable packet.
    std::vector<std::int16_t> decode(std::span<const std::uint8_t> packet);

  private:
    struct EncoderDeleter {
        void operator()(OpusEncoder* e) const noexcept;
    };
    struct DecoderDeleter {
        void operator()(OpusDecoder* d) const noexcept;
    };

    AccessoryOpus(int rate, std::unique_ptr<OpusEncoder, EncoderDeleter> encoder,
                  std::unique_ptr<OpusDecoder, DecoderDeleter> decoder);

    int rate_;
    std::unique_ptr<OpusEncoder, EncoderDeleter> encoder_;
    std::unique_ptr<OpusDecoder, DecoderDeleter> decoder_;
};

} // namespace vvx::accessory
