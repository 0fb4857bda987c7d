// Fuzzes what the stick sends over USB: the frame scanner, and the status, announce and audio
// messages it hands on.
#include "app/accessory/AccessoryStatus.h"
#include "app/accessory/AccessoryWire.h"
#include "app/accessory/AudioPacket.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vvx::accessory;
    std::vector<std::int16_t> samples;
    AccessoryWire::FrameScanner scanner(
        [&](std::uint8_t code, std::span<const std::uint8_t> payload) {
            if (payload.size() > AccessoryWire::kMaxPayload) __builtin_trap();
            if (code == 2) AccessoryStatus::parse(payload);
            if (code == 6) AccessoryWire::Announce::parse(payload);
            if (code == 1) {
                if (auto packet = readAudioPacket(payload)) {
                    samples.resize(packet->sampleCount());
                    packet->decode(samples);
                }
            }
        },
        [](std::string_view line) {
            if (line.size() > 3 * AccessoryWire::FrameScanner::kMaxLine) __builtin_trap();
        });
    // Two reads, split where the input says, as the port delivers them.
    std::size_t split = size > 0 ? data[0] % (size + 1) : 0;
    scanner.feed({data, split});
    scanner.feed({data + split, size - split});
    if (scanner.buffered() > AccessoryWire::FrameScanner::kMaxBuffered) __builtin_trap();
    // Once the line is quiet, nothing waits any more.
    scanner.lineWentQuiet();
    if (scanner.buffered() != 0) __builtin_trap();
    return 0;
}
