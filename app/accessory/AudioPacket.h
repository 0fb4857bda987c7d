#pragma once
// One 20 ms audio packet as both links carry it: sequence byte, format byte (codec in the high
// four bits, the 16 kHz flag in bit 0), then the codec's body.

#include "app/accessory/ImaAdpcm.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vvx::accessory {

enum class AudioCodec : std::uint8_t { adpcm = 0, opus = 1, pcm16 = 2 };

struct AudioPacket {
    AudioCodec codec = AudioCodec::adpcm;
    int sampleRate = 8000;
    std::span<const std::uint8_t> body; // for ADPCM: the 3-byte state header, then the codes

    // The samples PCM16 and ADPCM bodies hold (Opus bodies are the Opus decoder's business).
    std::size_t sampleCount() const noexcept;
    // Writes sampleCount() samples into out, which must have room for them.
    void decode(std::span<std::int16_t> out) const;
};

inline constexpr std::size_t kAdpcmHeader = 3;

// The packet's codec, rate and body, or none when it is too short or names a codec this side
// does not know (such a body would only decode to noise).
std::optional<AudioPacket> readAudioPacket(std::span<const std::uint8_t> bytes);

std::uint8_t audioFormatByte(AudioCodec codec, bool wide) noexcept;

// A packet of IMA ADPCM: the header holds state as it is before the first sample, and state is
// left after the last one, ready for the next packet.
std::vector<std::uint8_t> adpcmPacket(std::uint8_t seq, bool wide, ADPCMState& state,
                                      std::span<const std::int16_t> samples);

} // namespace vvx::accessory
