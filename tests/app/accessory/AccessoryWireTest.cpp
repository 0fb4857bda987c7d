/*
 * Checks the accessory wire format: frames built by AccessoryWire::frame, the helpers that fill
 * command payloads, the CRC, raw frame codes, status and announce parsing, and the FrameScanner
 * that splits a byte stream into frames and text lines. As the expected bytes spell it, a frame is
 * the magic bytes A5 5A, a frame code, a 16-bit payload length low byte first, the payload, and a
 * CRC-8 over code, length and payload. Scan gives the scanner two callbacks that record each frame
 * and line, so each scanner test feeds bytes and then inspects what was recorded.
 */
#include "app/accessory/AccessoryWire.h"
#include "app/accessory/AccessoryStatus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vvx::accessory {
namespace {

using Bytes = std::vector<std::uint8_t>;
using AccessoryWire::Command;
using AccessoryWire::Frame;

// Puts the command byte in front of its arguments, so brightness 80 becomes a two-byte payload
// (command code, then 0x50) and the length field reads 02 00.
Bytes commandFrame(Command c, Bytes payload) {
    payload.insert(payload.begin(), static_cast<std::uint8_t>(c));
    return AccessoryWire::frame(Frame::command, payload);
}

// An empty frame is six bytes: five of header with length 00 00, then the CRC, which differs per
// frame code.
TEST(AccessoryWire, FramesMatchTheStickByteForByte) {
    EXPECT_EQ(AccessoryWire::frame(Frame::heartbeat, {}), (Bytes{0xA5, 0x5A, 0x04, 0, 0, 0xAB}));
    EXPECT_EQ(AccessoryWire::frame(Frame::updateScreen, {}), (Bytes{0xA5, 0x5A, 0x0A, 0, 0, 0x87}));
    EXPECT_EQ(AccessoryWire::frame(Frame::unpair, {}), (Bytes{0xA5, 0x5A, 0x09, 0, 0, 0x3A}));
    EXPECT_EQ(commandFrame(Command::brightness, {80}),
              (Bytes{0xA5, 0x5A, 0x03, 0x02, 0x00, 0x42, 0x50, 0x4C}));
    EXPECT_EQ(commandFrame(Command::macState, {2, 1}),
              (Bytes{0xA5, 0x5A, 0x03, 0x03, 0x00, 0x40, 0x02, 0x01, 0x76}));
}

// Precedence is protecting over starting over passing through, and off only when all three are
// false.
TEST(AccessoryWire, MacStateAndBrightnessPayloads) {
    using AccessoryWire::MacState;
    struct Case {
        bool protecting, starting, passingThrough;
        MacState state;
    };
    const Case cases[] = {
        {true, false, true, MacState::protecting}, {true, true, false, MacState::protecting},
        {false, true, true, MacState::starting},   {false, false, true, MacState::passingThrough},
        {false, false, false, MacState::off},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccessoryWire::macState(c.protecting, c.starting, c.passingThrough), c.state);

    EXPECT_EQ(AccessoryWire::brightnessPercent(0.8), 80);
    // 55.5 rounds up to 56, so the helper rounds to the nearest percent rather than truncating.
    EXPECT_EQ(AccessoryWire::brightnessPercent(0.555), 56);
    EXPECT_EQ(AccessoryWire::brightnessPercent(0.0), 0);
    EXPECT_EQ(AccessoryWire::brightnessPercent(1.0), 100);
    // Inputs outside 0..1 clamp to 0 or 100, and NaN yields 0 instead of an undefined cast.
    EXPECT_EQ(AccessoryWire::brightnessPercent(1.7), 100);
    EXPECT_EQ(AccessoryWire::brightnessPercent(-0.2), 0);
    EXPECT_EQ(AccessoryWire::brightnessPercent(std::nan("")), 0);
}

TEST(AccessoryWire, Crc8IsTheSmbusVariant) {
    // The digits one to nine are the usual CRC check input; the empty span returns 0, the starting
    // value.
    const std::string check = "123456789";
    EXPECT_EQ(AccessoryWire::crc8(
                  std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
              0xF4);
    EXPECT_EQ(AccessoryWire::crc8({}), 0);
}

TEST(AccessoryWire, LongPayloadCarriesItsLengthLowByteFirst) {
    // 1000 bytes need both length bytes, and i * 7 keeps the payload from being uniform.
    Bytes payload(1000);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7);
    Bytes f = AccessoryWire::frame(Frame::audio, payload);
    ASSERT_EQ(f.size(), 1006u);
    // 1000 is 0x03E8, stored low byte first.
    EXPECT_EQ(f[3], 0xE8);
    EXPECT_EQ(f[4], 0x03);
    // The CRC starts at the frame code (index 2) and covers 1 + 2 + 1000 = 1003 bytes, excluding
    // the magic.
    EXPECT_EQ(f.back(), AccessoryWire::crc8(std::span(f).subspan(2, 1003)));
}

// Only raw codes 1 to 11 name a frame; 0 and anything above 11 give an empty optional.
TEST(AccessoryWire, FrameCodesOutsideTheTableMapToNothing) {
    EXPECT_FALSE(AccessoryWire::frameFromRaw(0));
    EXPECT_EQ(AccessoryWire::frameFromRaw(1), Frame::audio);
    EXPECT_EQ(AccessoryWire::frameFromRaw(11), Frame::updateScreenReady);
    EXPECT_FALSE(AccessoryWire::frameFromRaw(12));
    EXPECT_FALSE(AccessoryWire::frameFromRaw(255));
}

// A zeroed status of the given size whose first byte is 2, the kind parse requires.
Bytes statusBytes(std::size_t size) {
    Bytes b(size, 0);
    b[0] = 2;
    return b;
}

TEST(AccessoryStatus, ParsesEveryFieldAtItsOffset) {
    // Offsets: kind, phone, sco, call at 3 (0x80), callSetup, volume, then flags at 7, then
    // little-endian pairs for bufferedMs, underruns, millivolts (0x0F6E = 3950) and lost, then
    // presses, battery percent, firmware, and the name from offset 20; the 0xEE bytes sit in no
    // checked field.
    Bytes b{2,    2,    1,    0x80, 3,    9, 0xEE, 0x21, 0x34, 0x12, 5,   0,  0x6E,
            0x0F, 0xFF, 0xFF, 200,  0xFF, 7, 0xEE, 'P',  'i',  'x',  'e', 'l'};
    auto s = AccessoryStatus::parse(b);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->phone, AccessoryStatus::Phone::connected);
    EXPECT_EQ(s->sco, 1);
    EXPECT_TRUE(s->call);
    EXPECT_EQ(s->callSetup, 3);
    EXPECT_EQ(s->speakerVolume, 9);
    EXPECT_EQ(s->flags, 0x21);
    EXPECT_TRUE(s->charging());
    EXPECT_EQ(s->bufferedMs, 0x1234);
    EXPECT_EQ(s->underruns, 5);
    EXPECT_EQ(s->batteryMillivolts, 3950);
    EXPECT_EQ(s->lost, 65535);
    EXPECT_EQ(s->buttonPresses, 200);
    // 0xFF at the battery-percent offset reads as -1.
    EXPECT_EQ(s->batteryPercent, -1);
    EXPECT_EQ(s->firmware, 7);
    EXPECT_EQ(s->phoneName, "Pixel");
}

TEST(AccessoryStatus, LengthKindAndOddValues) {
    // 19 bytes is one short; 20 is the minimum and leaves the name empty.
    EXPECT_FALSE(AccessoryStatus::parse(statusBytes(19)));
    auto exact = AccessoryStatus::parse(statusBytes(20));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->phoneName, "");
    Bytes wrongKind = statusBytes(20);
    wrongKind[0] = 3;
    EXPECT_FALSE(AccessoryStatus::parse(wrongKind));
    Bytes odd = statusBytes(20);
    odd[1] = 7;
    // A phone byte outside the known values falls back to none instead of failing the parse.
    EXPECT_EQ(AccessoryStatus::parse(odd)->phone, AccessoryStatus::Phone::none);
    Bytes badName = statusBytes(20);
    // The lone 0xFF and the truncated sequence E2 82 at the end each become one U+FFFD.
    badName.insert(badName.end(), {'a', 0xFF, 'b', 0xE2, 0x82});
    EXPECT_EQ(AccessoryStatus::parse(badName)->phoneName, "a\xEF\xBF\xBD"
                                                          "b\xEF\xBF\xBD");
}

TEST(AccessoryStatus, DefaultBeforeAnyStatus) {
    AccessoryStatus s;
    // Before any status arrives, volume defaults to 15 and battery percent to 0.
    EXPECT_EQ(s.speakerVolume, 15);
    EXPECT_EQ(s.phone, AccessoryStatus::Phone::none);
    EXPECT_FALSE(s.call);
    EXPECT_EQ(s.phoneName, "");
    EXPECT_EQ(s.batteryPercent, 0);
}

TEST(AccessoryWireAnnounce, ParsesKeyIdAndSerial) {
    // Layout: the magic BLS1, protocol version, firmware, paired flag, keyID as four bytes low
    // first, four serial bytes rendered as upper-case hex, and one trailing byte.
    Bytes b{'B', 'L', 'S', '1', 3, 6, 1, 0x78, 0x56, 0x34, 0x12, 0x0A, 0x0B, 0x0C, 0x0D, 0x99};
    auto a = AccessoryWire::Announce::parse(b);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->protocolVersion, 3);
    EXPECT_EQ(a->firmware, 6);
    EXPECT_TRUE(a->paired);
    EXPECT_EQ(a->keyID, 0x12345678u);
    EXPECT_EQ(a->serial, "0A0B0C0D");

    // Fourteen bytes is too short to hold the layout.
    EXPECT_FALSE(AccessoryWire::Announce::parse(std::span(b).first(14)));
    b[3] = '2';
    EXPECT_FALSE(AccessoryWire::Announce::parse(b));
}

// Feeds chunks to a scanner and records what comes out.
struct Scan {
    // Each frame is kept as its code plus an owned copy of its payload.
    std::vector<std::pair<std::uint8_t, Bytes>> frames;
    std::vector<std::string> lines;
    AccessoryWire::FrameScanner scanner{[this](std::uint8_t c, std::span<const std::uint8_t> p) {
                                            frames.emplace_back(c, Bytes(p.begin(), p.end()));
                                        },
                                        [this](std::string_view l) { lines.emplace_back(l); }};
    void feed(const Bytes& b) { scanner.feed(b); }
};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(FrameScanner, FrameSplitAcrossReadsArrivesAfterTheSecond) {
    Scan scan;
    Bytes f = AccessoryWire::frame(Frame::status, statusBytes(20));
    // Ten bytes hold no whole frame, so nothing may be reported until the rest arrives.
    scan.feed(Bytes(f.begin(), f.begin() + 10));
    EXPECT_TRUE(scan.frames.empty());
    scan.feed(Bytes(f.begin() + 10, f.end()));
    ASSERT_EQ(scan.frames.size(), 1u);
    EXPECT_EQ(scan.frames[0].first, 2);
    EXPECT_EQ(scan.frames[0].second, statusBytes(20));
}

TEST(FrameScanner, BadCrcIsSkippedAndItsSecondMagicByteBecomesText) {
    Scan scan;
    Bytes bad = AccessoryWire::frame(Frame::log, text("hi"));
    // Flipping the CRC's low bit makes the frame fail its check.
    bad.back() ^= 1;
    scan.feed(concat({bad, text("\n"), AccessoryWire::frame(Frame::heartbeat, {})}));
    ASSERT_EQ(scan.frames.size(), 1u);
    EXPECT_EQ(scan.frames[0].first, 4);
    ASSERT_EQ(scan.lines.size(), 1u);
    // After a bad CRC only the first magic byte is dropped, so 0x5A starts the text line that
    // carries the frame's other bytes.
    EXPECT_EQ(scan.lines[0].substr(0, 1), "Z"); // 0x5A
    EXPECT_NE(scan.lines[0].find("hi"), std::string::npos);
}

TEST(FrameScanner, DeclaredLengthAbove1024IsNoiseAndTheNextFrameIsFound) {
    Scan scan;
    // Code 1 with a length over 1024 is rejected at once, so the scanner goes on to find the
    // announce frame behind it.
    Bytes noise{0xA5, 0x5A, 0x01, 0xD0, 0x07}; // length 2000
    scan.feed(concat({noise, AccessoryWire::frame(Frame::announce, text("BLS1")), text("\n")}));
    ASSERT_EQ(scan.frames.size(), 1u);
    EXPECT_EQ(scan.frames[0].first, 6);
}

// A line is only released once five bytes follow its newline; six is also the size of the smallest
// frame.
TEST(FrameScanner, TextLineWaitsForFiveMoreBytes) {
    Scan scan;
    scan.feed(text("vvx: button\n"));
    EXPECT_TRUE(scan.lines.empty()) << "fewer than six unexamined bytes hold the newline back";
    scan.feed(text("abcd"));
    EXPECT_TRUE(scan.lines.empty());
    scan.feed(text("e"));
    ASSERT_EQ(scan.lines.size(), 1u);
    EXPECT_EQ(scan.lines[0], "vvx: button");
}

// The stick sends frames whole: once the line is quiet, a frame still incomplete is a stray
// header, and what came after it is read at once instead of after its claimed length.
TEST(FrameScanner, AStrayHeaderCostsOnlyAQuietMoment) {
    Scan scan;
    const Bytes stray{0xA5, 0x5A, 0x02, 0x00, 0x02}; // a status claiming 512 bytes
    scan.feed(concat({stray, AccessoryWire::frame(Frame::heartbeat, {}),
                      AccessoryWire::frame(Frame::announce, text("BLS1")), text("vvx: up\n")}));
    EXPECT_TRUE(scan.frames.empty()) << "held behind the header while more may come";
    // The quiet signal gives up on the stray header, releasing the two frames and the text held
    // behind it.
    scan.scanner.lineWentQuiet();
    ASSERT_EQ(scan.frames.size(), 2u);
    EXPECT_EQ(scan.frames[0].first, 4);
    EXPECT_EQ(scan.frames[1].first, 6);
    ASSERT_EQ(scan.lines.size(), 1u);
    EXPECT_NE(scan.lines[0].find("vvx: up"), std::string::npos);
    EXPECT_EQ(scan.scanner.buffered(), 0u);

    // A frame split by a pause shorter than the quiet moment still arrives whole.
    const Bytes f = AccessoryWire::frame(Frame::status, statusBytes(20));
    scan.feed(Bytes(f.begin(), f.begin() + 10));
    scan.feed(Bytes(f.begin() + 10, f.end()));
    ASSERT_EQ(scan.frames.size(), 3u);
    EXPECT_EQ(scan.frames[2].second, statusBytes(20));
}

TEST(FrameScanner, LinesAreCappedAndTheBufferIsBounded) {
    Scan scan;
    // 300 characters exceed kMaxLine, and the five spaces after the newline satisfy the five-byte
    // wait.
    scan.feed(concat({Bytes(300, 'x'), text("\n"), Bytes(5, ' ')}));
    ASSERT_EQ(scan.lines.size(), 1u);
    EXPECT_EQ(scan.lines[0].size(), AccessoryWire::FrameScanner::kMaxLine);

    // A frame that claims 1000 bytes and never completes holds the rest back, up to the bound.
    Scan stuck;
    // 0x03E8 is 1000, within the 1024 limit, so the header is accepted and waits for a payload
    // that never matches.
    stuck.feed(Bytes{0xA5, 0x5A, 0x01, 0xE8, 0x03});
    for (int i = 0; i < 20; ++i)
        stuck.feed(Bytes(1000, 0x00));
    EXPECT_LE(stuck.scanner.buffered(), AccessoryWire::FrameScanner::kMaxBuffered);
}

} // namespace
} // namespace vvx::accessory
