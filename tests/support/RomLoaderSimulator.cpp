/*
 * Plays the chip's ROM loader on the master end of a pseudo-terminal. A thread polls the master,
 * SLIP-decodes the incoming bytes, and passes each packet to handle. handle checks the header,
 * notes one line for the script, and then follows the fault options or answers. Flash is an
 * in-memory image that starts erased. A deflate BEGIN erases the target sectors and starts a new
 * zlib stream. DATA packets inflate into the image, and MD5 hashes it. flash_ and script_ are read
 * by the test thread, so mutex_ guards them; the write position, sequence and inflater are used
 * only on the loop thread.
 */
#include "tests/support/RomLoaderSimulator.h"

#include "app/accessory/FirmwareImage.h"
#include "app/accessory/RomLoaderProtocol.h"
#include "app/accessory/Slip.h"

#include <poll.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace vvx::testing {

namespace RL = accessory::RomLoader;

// Each BEGIN makes a new Inflater, so the previous stream's state is released through inflateEnd
// and the new image decompresses from a fresh start.
struct RomLoaderSimulator::Inflater {
    z_stream z{};
    Inflater() { inflateInit(&z); }
    ~Inflater() { inflateEnd(&z); }
};

namespace {

// Reads the little-endian word at position index after the header. Index 1 takes bytes kHeaderSize
// + 4 to + 7, and a packet too short for it gives 0 instead of reading past its end.
std::uint32_t word(const std::vector<std::uint8_t>& p, std::size_t index) {
    std::size_t at = RL::kHeaderSize + 4 * index;
    if (at + 4 > p.size()) return 0;
    return static_cast<std::uint32_t>(p[at]) | static_cast<std::uint32_t>(p[at + 1]) << 8 |
           static_cast<std::uint32_t>(p[at + 2]) << 16 |
           static_cast<std::uint32_t>(p[at + 3]) << 24;
}

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

} // namespace

std::map<std::uint32_t, std::uint32_t> RomLoaderSimulator::Options::defaultRegisters() {
    // The package number sits from bit 9 of word 3; all other registers read as zero except the
    // chip-detect one.
    return {{RL::kChipDetectRegister, RL::kEsp32ChipMagic},
            {RL::kEfuseWord0, 0},
            {RL::kEfuseWord3, RL::kPackagePicoD4 << 9},
            {RL::kEfuseWord5, 0},
            {RL::kEfuseWord6, 0},
            {RL::kApbDateRegister, 0}};
}

RomLoaderSimulator::RomLoaderSimulator(Options options)
    : options_(std::move(options)), flash_(kFlashSize, 0xFF) {
    thread_ = std::thread([this] { loop(); });
}

RomLoaderSimulator::~RomLoaderSimulator() {
    stop_ = true;
    thread_.join();
}

std::vector<std::string> RomLoaderSimulator::script() const {
    std::lock_guard lock(mutex_);
    return script_;
}

std::vector<std::uint8_t> RomLoaderSimulator::flash(std::uint32_t offset, std::size_t size) const {
    std::lock_guard lock(mutex_);
    return {flash_.begin() + offset, flash_.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}

void RomLoaderSimulator::writeFlash(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    std::copy(bytes.begin(), bytes.end(), flash_.begin() + offset);
}

void RomLoaderSimulator::note(std::string line) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(line));
}

void RomLoaderSimulator::loop() {
    // The loop ends on stop_ or after a hang-up. The 20 ms poll timeout bounds how long the
    // destructor waits, and a failed read gives a negative n, which skips the inner loop.
    accessory::SlipDecoder decoder(RL::kMaxPacket + 64);
    while (!stop_ && !hungUp_) {
        pollfd pfd{pty_.master(), POLLIN, 0};
        if (::poll(&pfd, 1, 20) <= 0 || !(pfd.revents & POLLIN)) continue;
        std::uint8_t buf[4096];
        ssize_t n = ::read(pty_.master(), buf, sizeof buf);
        // Bytes after a hang-up in the same read are dropped.
        for (ssize_t i = 0; i < n && !hungUp_; ++i)
            if (auto packet = decoder.push(buf[i])) handle(*packet);
    }
}

void RomLoaderSimulator::respond(std::uint8_t opcode, std::uint32_t value,
                                 std::span<const std::uint8_t> data, std::uint8_t status,
                                 std::uint8_t error) {
    // When the option is on, noise precedes every answer, so the reader under test must skip it
    // before each real response.
    if (options_.garbage) sendGarbage();
    // Layout: direction, opcode, two size bytes, a little-endian value, the data, then status,
    // error and two zero bytes. The size counts everything after the header and is filled in once
    // the packet is complete.
    std::vector<std::uint8_t> p{RL::kResponse, opcode, 0, 0};
    for (int shift = 0; shift < 32; shift += 8)
        p.push_back(static_cast<std::uint8_t>(value >> shift));
    p.insert(p.end(), data.begin(), data.end());
    p.insert(p.end(), {status, error, 0, 0});
    std::size_t size = p.size() - RL::kHeaderSize;
    p[2] = static_cast<std::uint8_t>(size & 0xFF);
    p[3] = static_cast<std::uint8_t>(size >> 8);
    auto framed = accessory::slipEncode(p);
    writeAll(pty_.master(), framed.data(), framed.size());
}

void RomLoaderSimulator::sendGarbage() {
    const std::uint8_t noise[] = {
        'b',  'o',  'o',  't',  '\n',                               // outside any packet
        0xC0, 0x01, 0x0A, 0xDB, 0x41, 0x00, 0xC0,                   // a bad escape
        0xC0, 0x01, 0x0A, 0x04, 0x00, 0,    0,    0, 0, 0, 0, 0xC0, // 11 bytes
        0xC0, 0x01, 0x0A, 0x09, 0x00, 0,    0,    0, 0, 0, 0, 0,
        0,    0xC0, // size field off by one
        0xC0, 0x01, 0x08, 0x04, 0x00, 0,    0,    0, 0, 0, 0, 0,
        0,    0xC0, // a stale SYNC answer
        0xC0, 0xC0, // empty
    };
    writeAll(pty_.master(), noise, sizeof noise);
}

void RomLoaderSimulator::handle(const std::vector<std::uint8_t>& p) {
    // Short packets and those not marked as requests get no answer at all.
    if (p.size() < RL::kHeaderSize || p[0] != RL::kRequest) return;
    std::uint8_t op = p[1];
    // Size and checksum are little-endian from bytes 2–3 and 4–7; only DATA packets check the
    // checksum.
    std::size_t dataLen = static_cast<std::size_t>(p[2] | p[3] << 8);
    std::uint32_t checksum = static_cast<std::uint32_t>(p[4] | p[5] << 8 | p[6] << 16) |
                             static_cast<std::uint32_t>(p[7]) << 24;
    // A packet whose declared size disagrees with its length is dropped without an answer.
    if (dataLen != p.size() - RL::kHeaderSize) return;
    std::string line;
    switch (op) {
    case RL::kSync:
        line = "SYNC";
        break;
    case RL::kReadReg:
        line = "READ_REG " + hex(word(p, 0));
        break;
    case RL::kSpiAttach:
        line = "SPI_ATTACH " + hex(word(p, 0));
        break;
    case RL::kSpiSetParams:
        line = "SPI_SET_PARAMS " + std::to_string(word(p, 1));
        break;
    case RL::kFlashDeflBegin:
        line = "BEGIN " + std::to_string(word(p, 0)) + " " + std::to_string(word(p, 1)) + " " +
               hex(word(p, 3));
        break;
    case RL::kFlashDeflData:
        line = "DATA " + std::to_string(word(p, 1)) + " " + std::to_string(word(p, 0));
        break;
    case RL::kSpiFlashMd5:
        line = "MD5 " + hex(word(p, 0)) + " " + std::to_string(word(p, 1));
        break;
    default:
        line = "UNKNOWN " + hex(op);
        break;
    }
    // Noted before the fault options act, so the script shows the request even when the simulator
    // then hangs up, stays silent or fails.
    note(line);

    // Closing the master ends the loop and shows the code under test a hang-up instead of any
    // answer.
    if (op == options_.hangUpOn) {
        hungUp_ = true;
        pty_.hangUp();
        return;
    }
    if (op == options_.silentOn) return;
    if (op == options_.failOpcode) {
        // The failure answer carries status 1 and the configured error code.
        respond(op, 0, {}, 1, options_.failCode);
        return;
    }

    switch (op) {
    case RL::kSync:
        // The loader answers one SYNC several times over.
        for (int i = 0; i < 8; ++i)
            respond(op, 0x20120707, {});
        return;
    case RL::kReadReg: {
        auto it = options_.registers.find(word(p, 0));
        // Registers missing from options_.registers read as 0.
        respond(op, it == options_.registers.end() ? 0 : it->second, {});
        return;
    }
    case RL::kFlashDeflBegin: {
        // Erase size is word 0 and offset word 3. The erased end is offset + erase rounded up to a
        // multiple of kSectorSize and capped at the flash size: were a sector 4096 bytes, offset
        // 4096 with erase 5000 would clear 4096 to 12288.
        std::uint32_t erase = word(p, 0), offset = word(p, 3);
        nextSeq_ = 0;
        writeAt_ = regionStart_ = offset;
        {
            std::lock_guard lock(mutex_);
            std::size_t end =
                std::min<std::size_t>(kFlashSize, (offset + erase + RL::kSectorSize - 1) /
                                                      RL::kSectorSize * RL::kSectorSize);
            std::fill(flash_.begin() + offset, flash_.begin() + static_cast<std::ptrdiff_t>(end),
                      0xFF);
        }
        inflater_ = std::make_unique<Inflater>();
        respond(op, 0, {});
        return;
    }
    case RL::kFlashDeflData: {
        std::uint32_t len = word(p, 0), seq = word(p, 1);
        // The data follows four words after the header; word 0 must equal its length and word 1 is
        // the sequence number.
        std::span<const std::uint8_t> block(p.data() + RL::kHeaderSize + 16,
                                            p.size() - RL::kHeaderSize - 16);
        // The checksum is the seed XORed with every data byte: data {0x01, 0x02} gives seed ^
        // 0x03.
        std::uint32_t sum = RL::kChecksumSeed;
        for (auto b : block)
            sum ^= b;
        // The packet is rejected when no BEGIN came first, or on a length mismatch, an
        // out-of-order sequence or a wrong checksum. nextSeq_ stays put, so the same block can be
        // resent.
        if (!inflater_ || len != block.size() || seq != nextSeq_ || sum != checksum) {
            respond(op, 0, {}, 1, 0xC1);
            return;
        }
        ++nextSeq_;
        std::vector<std::uint8_t> out(64 * 1024);
        z_stream& z = inflater_->z;
        z.next_in = const_cast<Bytef*>(block.data());
        z.avail_in = static_cast<uInt>(block.size());
        // Inflates in 64 KiB pieces until the block is used up. Output beyond the flash end is
        // dropped, and Z_STREAM_END or an error ends the loop.
        while (z.avail_in > 0) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            int rc = inflate(&z, Z_NO_FLUSH);
            std::size_t produced = out.size() - z.avail_out;
            // Locks per piece, so a test reading flash sees whole pieces written.
            std::lock_guard lock(mutex_);
            std::size_t room = kFlashSize - writeAt_;
            std::copy_n(out.begin(), std::min(produced, room), flash_.begin() + writeAt_);
            writeAt_ += static_cast<std::uint32_t>(std::min(produced, room));
            if (rc != Z_OK) break;
        }
        // Flips the lowest bit of the region's first byte after the first block, so a later MD5 of
        // that region no longer matches the image sent.
        if (options_.corruptWrites && seq == 0) {
            std::lock_guard lock(mutex_);
            flash_[regionStart_] ^= 0x01;
        }
        // Flips one bit at 0x9000 when the first block of a region starting at 0x10000 arrives.
        if (options_.clobberSettings && regionStart_ == 0x10000 && seq == 0) {
            std::lock_guard lock(mutex_);
            flash_[0x9000] ^= 0x80;
        }
        respond(op, 0, {});
        return;
    }
    case RL::kSpiFlashMd5: {
        std::uint32_t addr = word(p, 0), size = word(p, 1);
        std::string digest = "not a digest";
        if (!options_.invalidMd5) {
            // The hashed size is clipped to the flash end; with invalidMd5 the answer carries text
            // that is not a digest.
            auto bytes = flash(addr, std::min<std::size_t>(size, kFlashSize - addr));
            digest = accessory::StickFlasher::md5Hex(bytes);
        }
        respond(op, 0,
                std::span(reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size()));
        return;
    }
    default:
        // SPI_ATTACH, SPI_SET_PARAMS and unknown opcodes all get a plain success answer.
        respond(op, 0, {});
        return;
    }
}

} // namespace vvx::testing
