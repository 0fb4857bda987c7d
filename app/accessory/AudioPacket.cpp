/*
 * Parses and builds the audio packets the links carry. readAudioPacket splits the format byte into
 * codec and rate and leaves body as a view into the caller's bytes, so the packet must not outlive
 * them. decode turns PCM16 or ADPCM bodies into samples. adpcmPacket encodes with a caller-held
 * ADPCMState that carries over from one packet to the next.
 */
#include "app/accessory/AudioPacket.h"

#include <algorithm>
#include <cassert>

namespace vvx::accessory {

std::optional<AudioPacket> readAudioPacket(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 3) return std::nullopt;
    AudioPacket p;
    std::uint8_t format = bytes[1];
    // Format 0x21 gives PCM16 at 16 kHz, and 0x00 gives ADPCM at 8 kHz; bits 1 to 3 are not
    // examined.
    p.sampleRate = (format & 1) ? 16000 : 8000;
    p.body = bytes.subspan(2);
    switch (format >> 4) {
    case 0:
        // After the sequence and format bytes, ADPCM needs its three header bytes plus at least
        // one code byte.
        if (bytes.size() < 6) return std::nullopt;
        p.codec = AudioCodec::adpcm;
        break;
    case 1:
        p.codec = AudioCodec::opus;
        break;
    case 2:
        p.codec = AudioCodec::pcm16;
        break;
    default:
        return std::nullopt;
    }
    return p;
}

std::size_t AudioPacket::sampleCount() const noexcept {
    switch (codec) {
    case AudioCodec::pcm16:
        return body.size() / 2;
    case AudioCodec::adpcm:
        // Each code byte holds two 4-bit codes, so 80 code bytes give 160 samples.
        return 2 * (body.size() - kAdpcmHeader);
    case AudioCodec::opus:
        return 0;
    }
    return 0;
}

void AudioPacket::decode(std::span<std::int16_t> out) const {
    std::size_t n = sampleCount();
    assert(out.size() >= n);
    if (codec == AudioCodec::pcm16) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::int16_t>(body[2 * i] | body[2 * i + 1] << 8);
    } else if (codec == AudioCodec::adpcm) {
        // Every packet starts afresh from its own header.
        ADPCMState state;
        state.predictor = static_cast<std::int16_t>(body[0] | body[1] << 8);
        // Clamping keeps a header byte that is out of range from indexing past the step table.
        state.index = std::min(body[2], ADPCMState::kMaxIndex);
        state.decode(body.subspan(kAdpcmHeader), n, out.data());
    }
}

std::uint8_t audioFormatByte(AudioCodec codec, bool wide) noexcept {
    return static_cast<std::uint8_t>(static_cast<unsigned>(codec) << 4 | (wide ? 1u : 0u));
}

std::vector<std::uint8_t> adpcmPacket(std::uint8_t seq, bool wide, ADPCMState& state,
                                      std::span<const std::int16_t> samples) {
    std::vector<std::uint8_t> out{seq, audioFormatByte(AudioCodec::adpcm, wide),
                                  static_cast<std::uint8_t>(state.predictor & 0xFF),
                                  static_cast<std::uint8_t>((state.predictor >> 8) & 0xFF),
                                  state.index};
    // For example, 160 samples add 80 bytes to the five header bytes; with an odd count the last
    // byte's high nibble stays zero.
    out.reserve(out.size() + (samples.size() + 1) / 2);
    state.encode(samples, out);
    return out;
}

} // namespace vvx::accessory
