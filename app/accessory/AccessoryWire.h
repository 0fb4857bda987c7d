#pragma once
// The bytes the Mac side and the stick exchange above the transport: the USB frame around every
// message, the frame codes, the command vocabulary and the stick's announce message. Every
// multi-byte integer on the wire is little-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vvx::accessory::AccessoryWire {

inline constexpr std::uint8_t kMagic1 = 0xA5;
inline constexpr std::uint8_t kMagic2 = 0x5A;
// Magic, code and the two length bytes in front of the payload, the CRC behind it.
inline constexpr std::size_t kFrameOverhead = 6;
// The largest payload a receiver accepts; a longer declared length is noise.
inline constexpr std::size_t kMaxPayload = 1024;

enum class Frame : std::uint8_t {
    audio = 1,
    status = 2,
    command = 3,
    heartbeat = 4,
    log = 5,
    announce = 6,
    pairKey = 7,
    pairResult = 8,
    unpair = 9,
    updateScreen = 10,
    updateScreenReady = 11,
};

// The case for a raw frame code, or none for a code outside 1..11.
std::optional<Frame> frameFromRaw(std::uint8_t raw);

enum class Command : std::uint8_t {
    audioConnect = 0x01,
    audioDisconnect = 0x02,
    answer = 0x03,
    hangup = 0x04,
    phonePairing = 0x05,
    reconnectPhone = 0x06,
    disconnectPhone = 0x07,
    downlinkCodec = 0x30,
    macState = 0x40,
    unpair = 0x41,
    brightness = 0x42,
};

// The Mac state byte of macState. The protection phase decides first; only while protection is
// off does an app taking audio from the virtual microphone make it passingThrough.
enum class MacState : std::uint8_t { off = 0, starting = 1, protecting = 2, passingThrough = 3 };
MacState macState(bool protecting, bool starting, bool passingThrough) noexcept;

// brightness's payload byte: the screen brightness (0..1) in percent, rounded, within 0..100.
std::uint8_t brightnessPercent(double brightness) noexcept;

// The payload of downlinkCodec, sent as it stands on every new connection.
inline constexpr std::array<std::uint8_t, 2> kDownlinkCodecPayload{0x00, 0x18};

// CRC-8, polynomial 0x07, initial 0, MSB first, no reflection, no final XOR.
std::uint8_t crc8(std::span<const std::uint8_t> bytes) noexcept;

// One USB frame around payload, which must be shorter than 65536 bytes.
std::vector<std::uint8_t> frame(Frame code, std::span<const std::uint8_t> payload);

// The stick's announce, sent over USB after the port opens.
struct Announce {
    std::uint8_t protocolVersion = 0;
    std::uint8_t firmware = 0;
    bool paired = false;
    std::uint32_t keyID = 0;
    std::string serial; // the four serial bytes as eight upper-case hex digits

    static std::optional<Announce> parse(std::span<const std::uint8_t> bytes);
    bool operator==(const Announce&) const = default;
};

// Splits the received byte stream into frames and text lines, skipping corrupt input one byte at
// a time. Unconsumed bytes stay buffered between feeds (at most 16384), text lines at most 200.
// The stick sends each frame whole, so once the line has been quiet for a moment (lineWentQuiet)
// a frame still incomplete is a stray header: it is skipped and what follows it is read.
class FrameScanner {
  public:
    using FrameHandler = std::function<void(std::uint8_t code, std::span<const std::uint8_t>)>;
    using LineHandler = std::function<void(std::string_view line)>;

    FrameScanner(FrameHandler onFrame, LineHandler onLine);
    void feed(std::span<const std::uint8_t> bytes);
    // Called when nothing has arrived for kQuietNanos while bytes were buffered.
    void lineWentQuiet();
    std::size_t buffered() const noexcept { return rx_.size(); }

    static constexpr std::size_t kMaxBuffered = 16384;
    static constexpr std::size_t kMaxLine = 200;
    // Far longer than any pause inside a frame from the stick, even through a serial adapter
    // that holds bytes back for its 16 ms latency timer.
    static constexpr std::int64_t kQuietNanos = 50'000'000;

  private:
    void scan(bool quiet);

    FrameHandler onFrame_;
    LineHandler onLine_;
    std::vector<std::uint8_t> rx_;
    std::string textLine_;
};

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD.
std::string utf8WithReplacement(std::span<const std::uint8_t> bytes);

} // namespace vvx::accessory::AccessoryWire
