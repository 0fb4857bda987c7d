/*
 * Encodes and decodes the set-up socket's frames. encodeFrame writes one frame, and FrameReader
 * buffers arriving bytes until whole frames can be cut off, stopping for good at the first
 * unexpected type or oversized length.
 */
#include "app/setup/SetupFrames.h"

#include <algorithm>

namespace vvx::setup {

std::string encodeFrame(FrameType type, std::string_view payload) {
    payload = payload.substr(0, kMaxFramePayload);
    const auto size = static_cast<std::uint32_t>(payload.size());
    std::string bytes;
    bytes.reserve(kFrameHeader + payload.size());
    bytes.push_back(static_cast<char>(type));
    // The length is little-endian, low byte first: a payload of 300 bytes gives 0x2c, 0x01, 0x00,
    // 0x00.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<char>((size >> shift) & 0xffU));
    bytes.append(payload);
    return bytes;
}

FrameReader::FrameReader(std::initializer_list<FrameType> accepted) : accepted_(accepted) {}

std::vector<Frame> FrameReader::read(std::string_view bytes) {
    std::vector<Frame> frames;
    if (failed()) return frames;
    pending_.append(bytes);
    std::size_t at = 0;
    while (pending_.size() - at >= kFrameHeader) {
        const auto type = static_cast<FrameType>(static_cast<std::uint8_t>(pending_[at]));
        if (std::find(accepted_.begin(), accepted_.end(), type) == accepted_.end()) {
            error_ = "a frame of unexpected type " +
                     std::to_string(static_cast<std::uint8_t>(pending_[at]));
            break;
        }
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i)
            size |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(pending_[at + 1 + i]))
                    << (8 * i);
        if (size > kMaxFramePayload) {
            error_ = "a frame of " + std::to_string(size) + " bytes, more than the " +
                     std::to_string(kMaxFramePayload) + " allowed";
            break;
        }
        // A frame whose payload has not fully arrived stays in pending_ for the next read. For
        // example, with 6 bytes pending and a length of 3, nothing is returned yet.
        if (pending_.size() - at - kFrameHeader < size) break;
        frames.push_back({type, pending_.substr(at + kFrameHeader, size)});
        at += kFrameHeader + size;
    }
    // After a break the buffer is dropped, and the early return at the top keeps every later read
    // empty.
    if (failed())
        pending_.clear();
    else
        pending_.erase(0, at);
    return frames;
}

} // namespace vvx::setup
