/*
 * Builds and reads the stick's wire format. frame wraps a payload in magic, code, little-endian
 * length and a CRC-8 over code through payload. FrameScanner takes the received stream apart
 * again: each frame whose CRC matches goes to its frame handler, and every newline-ended run of
 * other bytes, decoded by utf8WithReplacement, goes to its line handler. The scanner keeps its
 * unconsumed bytes and the partial text line between feed and lineWentQuiet calls. The small
 * helpers turn app state into the one-byte payloads of the macState and brightness commands.
 */
#include "app/accessory/AccessoryWire.h"

#include <cassert>
#include <cmath>
#include <cstdio>

namespace vvx::accessory::AccessoryWire {

std::optional<Frame> frameFromRaw(std::uint8_t raw) {
    // The codes are the enum's contiguous values, so a range check is the whole validation; 0 and
    // anything from 12 up give none.
    if (raw < 1 || raw > 11) return std::nullopt;
    return static_cast<Frame>(raw);
}

MacState macState(bool protecting, bool starting, bool passingThrough) noexcept {
    if (protecting) return MacState::protecting;
    if (starting) return MacState::starting;
    return passingThrough ? MacState::passingThrough : MacState::off;
}

std::uint8_t brightnessPercent(double brightness) noexcept {
    // Rounds half away from zero: 0.456 gives 46, 0.005 gives 1, 1.2 clamps to 100 and any
    // negative value gives 0.
    double percent = std::round(brightness * 100.0);
    // NaN fails both comparisons and lands on 0.
    if (!(percent > 0.0)) return 0;
    return percent >= 100.0 ? 100 : static_cast<std::uint8_t>(percent);
}

std::uint8_t crc8(std::span<const std::uint8_t> bytes) noexcept {
    std::uint8_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// A heartbeat with no payload comes out as A5 5A 04 00 00 and then the CRC of 04 00 00; a 300-byte
// payload gets the length bytes 2C 01.
std::vector<std::uint8_t> frame(Frame code, std::span<const std::uint8_t> payload) {
    assert(payload.size() < 65536);
    std::vector<std::uint8_t> out;
    out.reserve(payload.size() + kFrameOverhead);
    out.push_back(kMagic1);
    out.push_back(kMagic2);
    out.push_back(static_cast<std::uint8_t>(code));
    out.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(crc8(std::span(out).subspan(2)));
    return out;
}

std::optional<Announce> Announce::parse(std::span<const std::uint8_t> bytes) {
    // The layout is four tag bytes, protocol version, firmware, paired flag, the key ID as a
    // little-endian value, then four serial bytes; anything after the fifteenth byte is ignored.
    if (bytes.size() < 15) return std::nullopt;
    if (bytes[0] != 'B' || bytes[1] != 'L' || bytes[2] != 'S' || bytes[3] != '1')
        return std::nullopt;
    Announce a;
    a.protocolVersion = bytes[4];
    a.firmware = bytes[5];
    a.paired = bytes[6] != 0;
    a.keyID = static_cast<std::uint32_t>(bytes[7]) | static_cast<std::uint32_t>(bytes[8]) << 8 |
              static_cast<std::uint32_t>(bytes[9]) << 16 |
              static_cast<std::uint32_t>(bytes[10]) << 24;
    char hex[9];
    // Serial bytes 0A BC 01 FF become "0ABC01FF"; the eight digits plus the terminator fill hex
    // exactly.
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", bytes[11], bytes[12], bytes[13], bytes[14]);
    a.serial = hex;
    return a;
}

FrameScanner::FrameScanner(FrameHandler onFrame, LineHandler onLine)
    : onFrame_(std::move(onFrame)), onLine_(std::move(onLine)) {}

void FrameScanner::feed(std::span<const std::uint8_t> bytes) {
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    scan(false);
}

void FrameScanner::lineWentQuiet() {
    scan(true);
}

void FrameScanner::scan(bool quiet) {
    std::size_t i = 0;
    // Fewer than six unexamined bytes wait for the next read, whatever they are, unless the line
    // has gone quiet: then no more of them is coming.
    while (i < rx_.size() && (quiet || rx_.size() - i >= kFrameOverhead)) {
        std::uint8_t b = rx_[i];
        // A newline is checked before the magic, so it ends the current text line wherever it
        // appears outside a recognised frame.
        if (b == 0x0A) {
            std::string line = utf8WithReplacement(std::span(
                reinterpret_cast<const std::uint8_t*>(textLine_.data()), textLine_.size()));
            textLine_.clear();
            ++i;
            onLine_(line);
            continue;
        }
        // The magic is only recognised when a whole empty frame fits from i; in quiet mode the
        // last five or fewer bytes fall through to the text line, even if they begin A5 5A.
        if (rx_.size() - i >= kFrameOverhead && b == kMagic1 && rx_[i + 1] == kMagic2) {
            std::size_t n =
                static_cast<std::size_t>(rx_[i + 3]) | static_cast<std::size_t>(rx_[i + 4]) << 8;
            // A declared length over 1024 marks a false magic: only the A5 is dropped, and the
            // next byte is then read as ordinary input.
            if (n > kMaxPayload) {
                ++i;
                continue;
            }
            // For an incomplete frame, normal mode stops and keeps everything from i for the next
            // feed; quiet mode drops the A5 and reads on.
            if (rx_.size() - i < n + kFrameOverhead) {
                if (!quiet) break;
                ++i;
                continue;
            }
            // body runs from the code through the payload, n+3 bytes, the same range frame()
            // passed to crc8; the CRC byte follows it at i+5+n.
            auto body = std::span(rx_).subspan(i + 2, n + 3);
            if (crc8(body) == rx_[i + 5 + n]) {
                std::uint8_t code = rx_[i + 2];
                // The handler may feed nothing back into this scanner, so the span stays valid.
                onFrame_(code, std::span(rx_).subspan(i + 5, n));
                i += n + kFrameOverhead;
            } else {
                // A mismatch skips only the first magic byte, so a real frame that starts inside
                // the corrupt one is still found.
                ++i;
            }
            continue;
        }
        // Bytes past 200 on one line are dropped; the line still ends at the next newline.
        if (textLine_.size() < kMaxLine) textLine_.push_back(static_cast<char>(b));
        ++i;
    }
    // Consumed bytes are erased only after the loop, which keeps the span handed to onFrame_
    // pointing at live data during the call.
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(i));
    if (rx_.size() > kMaxBuffered) rx_.clear();
}

namespace {

// Length of the valid UTF-8 sequence at the start of s, or of its longest valid prefix negated
// (at least 1) when the sequence is invalid.
int utf8Sequence(std::span<const std::uint8_t> s) {
    std::uint8_t b0 = s[0];
    if (b0 < 0x80) return 1;
    int need;
    std::uint8_t lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong two-byte forms, so lead bytes begin at C2; F5 and above,
    // and a lone continuation byte, reach the else branch as one invalid byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // These narrow the first continuation byte: after E0 it must be A0..BF, after ED 80..9F,
        // after F0 90..BF, and after F4 80..8F.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        // A sequence cut off by the end, or broken by a bad byte at position k, returns -k,
        // covering the lead and its good continuations; E2 82 41 gives -2, so E2 82 becomes one
        // U+FFFD and 41 is read next.
        if (static_cast<std::size_t>(k) >= s.size()) return -k;
        std::uint8_t c = s[static_cast<std::size_t>(k)];
        if (c < lo || c > hi) return -k;
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

} // namespace

// Valid sequences are copied unchanged, and each invalid one becomes a single replacement
// character; every step advances at least one byte.
std::string utf8WithReplacement(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        int len = utf8Sequence(bytes.subspan(i));
        if (len > 0) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i),
                       static_cast<std::size_t>(len));
            i += static_cast<std::size_t>(len);
        } else {
            out.append("\xEF\xBF\xBD");
            i += static_cast<std::size_t>(-len);
        }
    }
    return out;
}

} // namespace vvx::accessory::AccessoryWire
