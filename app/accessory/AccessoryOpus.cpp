/*
 * Builds a libopus encoder and decoder pair and runs one packet at a time through them. make
 * creates the encoder, sets its bit rate, then creates the decoder, and gives up at the first
 * failure; the custom deleters free whatever was already created. encode and decode each fill a
 * scratch vector sized for the largest result and then trim it to the length libopus reports.
 */
#include "app/accessory/AccessoryOpus.h"

#include <opus.h>

namespace vvx::accessory {

void AccessoryOpus::EncoderDeleter::operator()(OpusEncoder* e) const noexcept {
    opus_encoder_destroy(e);
}

void AccessoryOpus::DecoderDeleter::operator()(OpusDecoder* d) const noexcept {
    opus_decoder_destroy(d);
}

AccessoryOpus::AccessoryOpus(int rate, std::unique_ptr<OpusEncoder, EncoderDeleter> encoder,
                             std::unique_ptr<OpusDecoder, DecoderDeleter> decoder)
    : rate_(rate), encoder_(std::move(encoder)), decoder_(std::move(decoder)) {}

AccessoryOpus::~AccessoryOpus() = default;

std::unique_ptr<AccessoryOpus> AccessoryOpus::make(int rate, int bitRate) {
    int error = OPUS_OK;
    std::unique_ptr<OpusEncoder, EncoderDeleter> encoder(
        opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &error));
    // Both the error code and the pointer are checked; either one alone counts as failure.
    if (error != OPUS_OK || !encoder) return nullptr;
    if (opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(bitRate)) != OPUS_OK) return nullptr;
    std::unique_ptr<OpusDecoder, DecoderDeleter> decoder(opus_decoder_create(rate, 1, &error));
    if (error != OPUS_OK || !decoder) return nullptr;
    return std::unique_ptr<AccessoryOpus>(
        new AccessoryOpus(rate, std::move(encoder), std::move(decoder)));
}

std::vector<std::uint8_t> AccessoryOpus::encode(std::span<const std::int16_t> samples) {
    // At 16 kHz frameSize is 320, so a 160-sample span is refused and returns an empty packet.
    if (samples.size() != frameSize()) return {};
    std::vector<std::uint8_t> packet(kMaxPacket);
    const int bytes = opus_encode(encoder_.get(), samples.data(), static_cast<int>(samples.size()),
                                  packet.data(), static_cast<opus_int32>(packet.size()));
    if (bytes <= 0) return {};
    packet.resize(static_cast<std::size_t>(bytes));
    return packet;
}

std::vector<std::int16_t> AccessoryOpus::decode(std::span<const std::uint8_t> packet) {
    if (packet.empty()) return {};
    // Room for three 20 ms frames, which is 60 ms: 1440 samples at 24 kHz, 480 at 8 kHz.
    std::vector<std::int16_t> samples(3 * frameSize());
    const int frames =
        opus_decode(decoder_.get(), packet.data(), static_cast<opus_int32>(packet.size()),
                    samples.data(), static_cast<int>(samples.size()), 0);
    // A negative libopus error code and a zero-sample result both give an empty vector.
    if (frames <= 0) return {};
    samples.resize(static_cast<std::size_t>(frames));
    return samples;
}

} // namespace vvx::accessory
