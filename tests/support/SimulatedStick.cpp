/*
 * Plays the stick on a pseudo-terminal's master end: every read goes through the frame scanner
 * into handle(), which records each frame and drives the replies, and every outgoing byte passes
 * through write(). Replies and periodic status run as timers on the shared reactor, so they fire
 * only as that reactor advances. Status starts on the first heartbeat or audio frame and then
 * re-arms itself until cancelled by unplugMidFrame() or the destructor.
 */
#include "tests/support/SimulatedStick.h"

#include "app/accessory/AccessorySession.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>

namespace vvx::testing {

using accessory::AccessoryWire::Frame;

namespace {
// Same unit as statusPeriodNanos, so a tenth of a second between a request and its answer.
constexpr std::int64_t kReplyDelay = 100'000'000;
}

// Twenty fixed bytes: a leading 2, the fields in order, and two zero bytes where nothing is
// carried, followed by the phone name with no terminator. Each 16-bit value goes low byte first,
// so bufferedMs 300 (0x012C) becomes 0x2C, 0x01.
std::vector<std::uint8_t> encodeStatus(const accessory::AccessoryStatus& s) {
    auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
    std::vector<std::uint8_t> b{2,
                                static_cast<std::uint8_t>(s.phone),
                                s.sco,
                                s.call ? std::uint8_t{1} : std::uint8_t{0},
                                s.callSetup,
                                s.speakerVolume,
                                0,
                                s.flags,
                                lo(s.bufferedMs),
                                hi(s.bufferedMs),
                                lo(s.underruns),
                                hi(s.underruns),
                                lo(s.batteryMillivolts),
                                hi(s.batteryMillivolts),
                                lo(s.lost),
                                hi(s.lost),
                                s.buttonPresses,
                                static_cast<std::uint8_t>(s.batteryPercent),
                                s.firmware,
                                0};
    for (char c : s.phoneName)
        b.push_back(static_cast<std::uint8_t>(c));
    return b;
}

// The scanner's text callback discards text lines, so only whole frames reach handle().
SimulatedStick::SimulatedStick(accessory::LinkReactor& reactor, Options options)
    : reactor_(reactor), options_(options),
      scanner_([this](std::uint8_t code, std::span<const std::uint8_t> p) { handle(code, p); },
               [](std::string_view) {}) {
    status.firmware = options_.firmware;
    status.batteryPercent = 80;
    status.batteryMillivolts = 3950;
}

// Both timers capture this, so they are cancelled before the object goes away, and the descriptor
// stops being watched for the same reason.
SimulatedStick::~SimulatedStick() {
    statusTimer_.cancel();
    replyTimer_.cancel();
    if (watching_) reactor_.unwatch(pty_.master());
}

void SimulatedStick::start() {
    stallReading(false);
    sendText("rst:0x1 (POWERON_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n");
    if (options_.announce) {
        std::vector<std::uint8_t> a{'B',
                                    'L',
                                    'S',
                                    '1',
                                    options_.protocolVersion,
                                    options_.firmware,
                                    options_.paired ? std::uint8_t{1} : std::uint8_t{0}};
        for (int shift = 0; shift < 32; shift += 8)
            a.push_back(static_cast<std::uint8_t>(options_.storedKeyID >> shift));
        a.insert(a.end(), options_.serial.begin(), options_.serial.end());
        sendFrame(Frame::announce, a);
    }
}

void SimulatedStick::stallReading(bool stalled) {
    // After hangUp() there is no master to watch; watch and unwatch are called only when the state
    // actually changes.
    if (pty_.master() < 0) return;
    if (stalled && watching_) reactor_.unwatch(pty_.master());
    if (!stalled && !watching_)
        reactor_.watch(pty_.master(), EPOLLIN, [this](std::uint32_t) { onReadable(); });
    watching_ = !stalled;
}

void SimulatedStick::onReadable() {
    std::uint8_t buf[4096];
    ssize_t n = ::read(pty_.master(), buf, sizeof buf);
    // End of file or a read error is ignored here; only bytes actually read are counted.
    if (n <= 0) return;
    bytesRead_ += static_cast<std::size_t>(n);
    scanner_.feed(std::span(buf, static_cast<std::size_t>(n)));
}

// For example, 30 bytes read with one 10-byte-payload frame counted and 5 bytes still held by the
// scanner leaves 15 minus the frame overhead.
std::size_t SimulatedStick::strayBytes() const noexcept {
    return bytesRead_ - frameBytes_ - scanner_.buffered();
}

std::size_t SimulatedStick::count(Frame code) const {
    return static_cast<std::size_t>(std::count_if(
        received_.begin(), received_.end(), [&](const Received& r) { return r.code == code; }));
}

void SimulatedStick::handle(std::uint8_t raw, std::span<const std::uint8_t> payload) {
    // Counted before the code is checked, so a well-formed frame with an unknown code is not
    // reported as stray, though it is not recorded.
    frameBytes_ += payload.size() + accessory::AccessoryWire::kFrameOverhead;
    auto code = accessory::AccessoryWire::frameFromRaw(raw);
    if (!code) return;
    received_.push_back({*code, {payload.begin(), payload.end()}});
    switch (*code) {
    case Frame::heartbeat:
    case Frame::audio:
        // Only the first heartbeat or audio frame starts the status timer; later ones would
        // otherwise stack up extra timers.
        if (!macPresent_) {
            macPresent_ = true;
            scheduleStatus();
        }
        break;
    case Frame::pairKey: {
        // A key of any other length is still recorded in received_ but gets no answer.
        if (payload.size() != 16) break;
        std::uint8_t result = options_.declinePairing ? 1 : 0;
        if (result == 0) {
            options_.paired = true;
            // The stick keeps the key it accepted and reports that key's ID from now on.
            if (!options_.wrongKeyID)
                options_.storedKeyID = accessory::AccessorySession::keyID(payload).value_or(0);
        }
        // With wrongKeyID the stored ID is left alone and one more is reported: stored 7 goes out
        // as 8.
        std::uint32_t id = options_.storedKeyID + (options_.wrongKeyID ? 1 : 0);
        replyTimer_ = reactor_.postAfter(kReplyDelay, [this, result, id] {
            std::vector<std::uint8_t> r{result};
            for (int shift = 0; shift < 32; shift += 8)
                r.push_back(static_cast<std::uint8_t>(id >> shift));
            sendFrame(Frame::pairResult, r);
            sendText("vvx: pair result " + std::to_string(result) + "\n");
        });
        break;
    }
    case Frame::unpair:
        options_.paired = false;
        break;
    case Frame::updateScreen:
        // Firmware 4 or lower never answers, whatever answerUpdateScreen says.
        if (options_.firmware > 4 && options_.answerUpdateScreen)
            replyTimer_ = reactor_.postAfter(kReplyDelay, [this] {
                std::uint8_t ready = 1;
                sendFrame(Frame::updateScreenReady, std::span(&ready, 1));
            });
        break;
    default:
        break;
    }
}

void SimulatedStick::scheduleStatus() {
    // Each firing sends one status and arms the next, so statusTimer_ always holds the pending
    // one.
    statusTimer_ = reactor_.postAfter(options_.statusPeriodNanos, [this] {
        sendStatus();
        scheduleStatus();
    });
}

void SimulatedStick::sendStatus() {
    sendFrame(Frame::status, encodeStatus(status));
}

void SimulatedStick::sendFrame(Frame code, std::span<const std::uint8_t> payload) {
    if (options_.garbage) {
        // A frame with a broken CRC, a length that is noise, then stray bytes.
        auto broken = accessory::AccessoryWire::frame(code, payload);
        // Flipping the frame's last byte is enough to make the receiver reject it.
        broken.back() ^= 0xFF;
        write(broken);
        const std::uint8_t noise[] = {0xA5, 0x5A, 0x02, 0xD0, 0x07, 0x00, 0xA5, 0x13};
        write(noise);
        for (int i = 0; i < 5; ++i) {
            // A fixed-seed generator, so the noise is the same on every run; a byte equal to 0x0A
            // is skipped, so fewer than five may go out.
            noise_ = noise_ * 1103515245u + 12345u;
            std::uint8_t b = static_cast<std::uint8_t>(noise_ >> 16);
            if (b != 0x0A) write(std::span(&b, 1));
        }
    }
    write(accessory::AccessoryWire::frame(code, payload));
}

void SimulatedStick::sendText(const std::string& text) {
    write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void SimulatedStick::sendRaw(std::span<const std::uint8_t> bytes) {
    write(bytes);
}

void SimulatedStick::write(std::span<const std::uint8_t> bytes) {
    // Silently drops the bytes once the master is gone.
    if (pty_.master() >= 0) writeAll(pty_.master(), bytes.data(), bytes.size());
}

void SimulatedStick::unplugMidFrame() {
    auto f = accessory::AccessoryWire::frame(Frame::status, encodeStatus(status));
    // Only the first half of a whole status frame, so the peer is left holding an unfinished
    // frame.
    write(std::span(f).first(f.size() / 2));
    // Reading and timers stop before the hang-up so nothing touches the closed port afterwards.
    stallReading(true);
    statusTimer_.cancel();
    replyTimer_.cancel();
    pty_.hangUp();
}

} // namespace vvx::testing
